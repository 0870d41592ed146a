#!/usr/bin/env bash
# tavikctl ship against what a real PostgreSQL does, one private cluster for
# the cases named as arguments (all where none is), each case with hosts of
# its own (--host) in the one table:
#   old_schema   tables of the last version with its rows and position: brought
#                up to date (columns added, no row rewritten), nothing stored twice
# Environment: TAVIKCTL, LOG_HOST (tests/collector/log_host.c); KEEP (a folder:
# the work folder is copied there).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || skip "$pg_skip"
need_tool_library libpq.so.5

make_work ship_pg_faults
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }
pg_start "$work" || fail "the cluster did not start"
url="postgresql:///postgres"

# ship NAME [OPTION...]: a shipper of $work/NAME as host NAME in the background
# ($pid_NAME), its standard error in $work/NAME.err.
ship() {
    local name=$1
    shift
    "$TAVIKCTL" ship --to "${to:-$url}" --host "$name" "$@" "$work/$name" 2>>"$work/$name.err" &
    printf -v "pid_$name" %s $!
}
# stop NAME: SIGTERM and wait; the status in $stopped.
stop() {
    local p="pid_$1"
    kill -TERM "${!p}" 2>/dev/null || true
    stopped=0
    wait "${!p}" || stopped=$?
}
# write NAME RUN LINES: that many lines of one thread, written now.
write() { mkdir -p "$work/$1" && "$LOG_HOST" "$work/$1" 1 "$3" 100000000 20 200 "$2" >/dev/null; }
count() { sql "SELECT count(*) FROM tavik_log_lines WHERE host = '$1'"; }
# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
    local tries=$(($1 * 10))
    shift
    until "$@"; do ((--tries > 0)) || return 1; sleep 0.1; done
}
rows_are() { [[ $(count "$1") -eq $2 ]]; }
said() { grep -q "$2" "$work/$1.err"; }
# once NAME: each of the host's lines (by its thread and number) once.
once() {
    sql "SELECT count(*) - count(DISTINCT substring(message from '^r=\d+ t=\d+ n=\d+ '))
         FROM tavik_log_lines WHERE host = '$1'"
}

old_schema() {
    # The last version's tables, its rows and its position: made by this
    # shipper into other tables, then copied into those of the old shape.
    write old 1 3000
    ship old --cursor "$work/old.state"
    wait_for 60 rows_are old 3000 || fail "old: $(count old) rows of 3000 before the copy"
    stop old
    sql "CREATE TABLE old_lines AS SELECT line_id, host, log, thread, logged_at, message, raw
           FROM tavik_log_lines WHERE host = 'old';
         CREATE TABLE old_positions AS SELECT * FROM tavik_ship_positions WHERE host = 'old';
         DROP TABLE tavik_log_lines, tavik_ship_positions, tavik_log_gaps;
         ALTER TABLE old_lines RENAME TO tavik_log_lines;
         ALTER TABLE tavik_log_lines ADD CONSTRAINT tavik_log_lines_line_id UNIQUE (line_id);
         CREATE INDEX tavik_log_lines_host_time ON tavik_log_lines (host, logged_at);
         ALTER TABLE old_positions RENAME TO tavik_ship_positions;
         ALTER TABLE tavik_ship_positions ADD PRIMARY KEY (host, log)"
    local before
    before=$(sql "SELECT md5(string_agg(line_id || message, ',' ORDER BY line_id)) FROM tavik_log_lines")
    write old 2 2000
    ship old --cursor "$work/old.state"
    wait_for 60 rows_are old 5000 || fail "old: $(count old) rows of 5000 after the upgrade"
    stop old
    [[ $stopped -eq 0 ]] || fail "old: the shipper ended with $stopped"
    [[ $(once old) -eq 0 ]] || fail "old: a line stored twice"
    [[ $(sql "SELECT md5(string_agg(line_id || message, ',' ORDER BY line_id)) FROM tavik_log_lines
              WHERE seq IS NULL") == "$before" ]] || fail "old: the rows stored before were changed"
    [[ $(sql "SELECT count(*) FROM tavik_log_lines WHERE seq IS NULL AND file_offset IS NULL") -eq 3000 &&
       $(sql "SELECT min(seq) || ' ' || max(seq) || ' ' || count(DISTINCT seq) FROM tavik_log_lines
              WHERE message LIKE 'r=2 %'") == "3001 5000 2000" ]] ||
        fail "old: the new rows are not numbered on from the old ones"
    [[ $(sql "SELECT lines FROM tavik_ship_positions WHERE host = 'old'") -eq 5000 ]] ||
        fail "old: the position counts $(sql "SELECT lines FROM tavik_ship_positions WHERE host = 'old'") lines"
    "$TAVIKCTL" ship --schema | psql -X -q -v ON_ERROR_STOP=1 >/dev/null || fail "old: --schema does not run on its tables"
}

cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=(old_schema)
for c in "${cases[@]}"; do
    echo "--- $c"
    "$c"
done
echo "PASS"

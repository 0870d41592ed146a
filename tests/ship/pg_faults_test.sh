#!/usr/bin/env bash
# tavikctl ship against what a real PostgreSQL does, one private cluster for
# the cases named as arguments (all where none is), each case with hosts of
# its own (--host) in the one table:
#   old_schema   tables of the last version with its rows and position: brought
#                up to date (columns added, no row rewritten), nothing stored twice
#   clone        one log shipped as two hosts (one machine ID, as cloned hosts
#                have): other ids, every line of each; another host's rows with
#                this host's ids: told once, every line stored
#   refusals     read-only set and lifted, a right revoked and granted again (on
#                the lines, on the positions), a full tablespace: one line
#                away, one back, every line stored once with its position
#   start        a wrong password, no such database: status 3 with the server's words
#   stop         SIGTERM with the database away: told, a bounded wait, status 5
#                with the bytes left; a second signal ends at once; nothing lost
#   stalls       a stopped backend (SIGSTOP) and a path that stops forwarding
#                (stall_proxy): told within the deadline, a new connection, every line
#   timeout      a 20 ms statement timeout with a backlog of 60,000 lines
#   slots        10 shippers on 6 connection slots: every line within 90 s
#   cut          connections cut all the while: no line repeated, none lost
#   retention    the lines partitioned by day (--schema=partitioned): old days
#                dropped while a host ships, every line once, seq not reused
# Environment: TAVIKCTL, LOG_HOST (tests/collector/log_host.c), PROXY
# (stall_proxy.c); KEEP (a folder: the work folder is copied there).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || skip "$pg_skip"
need_tool_library libpq.so.5

make_work ship_pg_faults
export PGOPTIONS="-c client_min_messages=warning"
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
count() { sql "SELECT count(*) FROM tavik_log_lines WHERE host = '$1'" 2>/dev/null || echo 0; }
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
    "$TAVIKCTL" ship --schema | PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 >/dev/null || fail "old: --schema does not run on its tables"
}

# The shippers' role: no right to create, so that settings on it and its
# rights are the shippers' alone.
shipper_role() {
    [[ $(sql "SELECT count(*) FROM pg_roles WHERE rolname = 'shipper'") -eq 1 ]] && return
    sql "SELECT 1 FROM tavik_ship_positions LIMIT 0" 2>/dev/null || "$TAVIKCTL" ship --schema | PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 >/dev/null
    sql "CREATE ROLE shipper LOGIN;
         GRANT SELECT, INSERT ON tavik_log_lines, tavik_log_gaps TO shipper;
         GRANT SELECT, INSERT, UPDATE ON tavik_ship_positions TO shipper"
}
said_times() { grep -c "$2" "$work/$1.err" || true; }

# refusal NAME SET LIFT WORDS: a shipper stores 300 lines; SET (a command);
# 300 more are refused with WORDS; LIFT; all 600 stored, told as one away
# and one back.
refusal() {
    local name=$1
    write "$name" 1 300
    PGUSER=shipper ship "$name"
    wait_for 60 rows_are "$name" 300 || fail "$name: $(count "$name") rows of the first 300"
    eval "$2"
    # A session is made read-only only when it begins: a fail-over's new one.
    sql "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'shipper'" >/dev/null
    write "$name" 2 300
    # Told as away (the first reason: the session's end); the server's
    # refusal in its log.
    wait_for 60 said "$name" "is away" || fail "$name: the refusal was not told: $(cat "$work/$name.err")"
    wait_for 60 grep -q "$4" "$pg_dir/server.log" || fail "$name: the server did not refuse"
    eval "$3"
    wait_for 90 rows_are "$name" 600 || fail "$name: $(count "$name") rows of 600 after the refusal ended"
    wait_for 30 said "$name" "is back after" || fail "$name: not told back: $(cat "$work/$name.err")"
    stop "$name"
    [[ $stopped -eq 0 ]] || fail "$name: the shipper ended with $stopped"
    [[ $(once "$name") -eq 0 ]] || fail "$name: a line stored twice"
    # No line went in without the position past it.
    ! said "$name" "stored already" || fail "$name: lines stored without their position"
    [[ $(said_times "$name" "is away") -eq 1 && $(said_times "$name" "is back after") -eq 1 &&
       $(said_times "$name" "still away") -le 2 ]] || fail "$name: not one line a change: $(cat "$work/$name.err")"
}

refusals() {
    shipper_role
    refusal readonly 'sql "ALTER ROLE shipper SET default_transaction_read_only = on"' \
        'sql "ALTER ROLE shipper RESET default_transaction_read_only"' "read-only transaction"
    refusal revoked 'sql "REVOKE INSERT ON tavik_log_lines FROM shipper"' \
        'sql "GRANT INSERT ON tavik_log_lines TO shipper"' "permission denied for table tavik_log_lines"
    # The lines taken, their position refused: neither is stored.
    sql "CREATE FUNCTION refuse_position() RETURNS trigger LANGUAGE plpgsql AS
         \$\$BEGIN RAISE EXCEPTION 'positions refused for a while'; END\$\$"
    refusal position 'sql "CREATE TRIGGER refused BEFORE INSERT OR UPDATE ON tavik_ship_positions
                           FOR EACH ROW EXECUTE FUNCTION refuse_position()"' \
        'sql "DROP TRIGGER refused ON tavik_ship_positions"' "positions refused for a while"
    if [[ $(id -u) -ne 0 ]]; then
        echo "full tablespace: skipped (mounting a small file system needs root)"
        return
    fi
    # The lines' table on a small file system of its own, filled up.
    mkdir "$work/small"
    mount -t tmpfs -o size=48m tmpfs "$work/small" || { echo "full tablespace: skipped (no mount)"; return; }
    umounts+=("$work/small")
    chown "$pg_user" "$work/small"
    sql "CREATE TABLESPACE small LOCATION '$work/small'"
    sql "ALTER TABLE tavik_log_lines SET TABLESPACE small"
    refusal full 'dd if=/dev/zero of="$work/small/filler" bs=1M 2>/dev/null || true' \
        'rm "$work/small/filler"' "No space left on device"
    sql "ALTER TABLE tavik_log_lines SET TABLESPACE pg_default"
    sql "DROP TABLESPACE small"
}

clone() {
    write twin 1 100
    local h
    for h in aaa bbb; do
        "$TAVIKCTL" ship --to "$url" --host $h "$work/twin" 2>>"$work/twin.err" &
        printf -v "pid_$h" %s $!
    done
    wait_for 60 rows_are aaa 100 || fail "clone: $(count aaa) rows of aaa"
    wait_for 60 rows_are bbb 100 || fail "clone: $(count bbb) rows of bbb"
    stop aaa
    stop bbb
    [[ $(sql "SELECT count(DISTINCT line_id) FROM tavik_log_lines WHERE host IN ('aaa', 'bbb')") -eq 200 ]] ||
        fail "clone: two hosts of one machine ID share line ids"
    # Another host's rows with this host's ids: all of bbb's lines shipped
    # again after five of its rows became another host's.
    sql "UPDATE tavik_log_lines SET host = 'other' WHERE host = 'bbb' AND seq <= 5;
         DELETE FROM tavik_log_lines WHERE host = 'bbb'; DELETE FROM tavik_ship_positions WHERE host = 'bbb'"
    : >"$work/twin.err"
    "$TAVIKCTL" ship --to "$url" --host bbb "$work/twin" 2>>"$work/twin.err" &
    pid_twin=$!
    wait_for 60 rows_are bbb 100 || fail "clone: $(count bbb) rows of bbb beside another host's with its ids"
    stop twin
    [[ $(count other) -eq 5 && $(once bbb) -eq 0 ]] || fail "clone: $(count other) rows of the other host; or a line twice"
    [[ $(said_times twin "5 lines met ids stored for other lines") -eq 1 ]] ||
        fail "clone: the collision was not told once with its count: $(cat "$work/twin.err")"
    # The machine's id in the records is this tool's, not the machine ID.
    if [[ -s /etc/machine-id ]]; then
        "$TAVIKCTL" log -o json "$work/twin" | head -1 >"$work/twin.json"
        grep -q '"machine":"[0-9a-f]\{32\}"' "$work/twin.json" && ! grep -q "$(cat /etc/machine-id)" "$work/twin.json" ||
            fail "clone: the record's machine: $(cat "$work/twin.json")"
    fi
}

start() {
    # A role with a password; the shipper is given another.
    sql "CREATE ROLE keyed LOGIN PASSWORD 'right'"
    sed -i '1i local all keyed scram-sha-256' "$pg_dir/data/pg_hba.conf"
    sql "SELECT pg_reload_conf()" >/dev/null
    write start 1 10
    local rc=0
    PGUSER=keyed PGPASSWORD=wrong timeout 60 "$TAVIKCTL" ship --to "$url" --host start "$work/start" 2>"$work/start.err" || rc=$?
    [[ $rc -eq 3 ]] && grep -q 'password authentication failed for user "keyed"' "$work/start.err" ||
        fail "start: a wrong password ended with $rc: $(cat "$work/start.err")"
    rc=0
    timeout 60 "$TAVIKCTL" ship --to "postgresql:///nosuchdb" --host start "$work/start" 2>"$work/start.err" || rc=$?
    [[ $rc -eq 3 ]] && grep -q 'database "nosuchdb" does not exist' "$work/start.err" ||
        fail "start: no such database ended with $rc: $(cat "$work/start.err")"
    [[ $(count start) -eq 0 ]] || fail "start: lines stored by a shipper refused"
}

told_twice() { [[ $(said_times stop "shipping the rest") -ge 2 ]]; }
stop_case() {
    write stop 1 200
    ship stop --stop-wait 3
    wait_for 60 rows_are stop 200 || fail "stop: $(count stop) rows of 200"
    pg_stop immediate
    write stop 2 100
    kill -TERM "$pid_stop"
    wait_for 60 said stop "shipping the rest; signal again to stop" || fail "stop: the first signal was not answered: $(cat "$work/stop.err")"
    stopped=0
    wait "$pid_stop" || stopped=$?
    [[ $stopped -eq 5 ]] && said stop "stopped with [0-9]* bytes of the log not stored" ||
        fail "stop: ended with $stopped: $(cat "$work/stop.err")"
    # A second signal: at once, though the wait would last a day.
    ship stop --stop-wait 86400
    wait_for 60 said stop "is away.*No such file\|is away.*failed" || fail "stop: away not told: $(cat "$work/stop.err")"
    kill -TERM "$pid_stop"
    wait_for 60 told_twice || fail "stop: the first signal not answered"
    local began=$SECONDS
    kill -TERM "$pid_stop"
    stopped=0
    wait "$pid_stop" || stopped=$?
    [[ $stopped -eq 5 ]] || fail "stop: ended with $stopped after a second signal"
    ((SECONDS - began < 10)) || fail "stop: a second signal took $((SECONDS - began)) s to end it"
    pg_restart
    ship stop
    wait_for 60 rows_are stop 300 || fail "stop: $(count stop) rows of 300 once the database was back"
    stop stop
    [[ $stopped -eq 0 && $(once stop) -eq 0 ]] || fail "stop: ended with $stopped; or a line twice"
}

stalls() {
    # A backend stopped: told within the deadline; the lines stored once it runs.
    write stalled 1 200
    ship stalled --timeout 3
    wait_for 60 rows_are stalled 200 || fail "stalled: $(count stalled) rows of 200"
    local backend
    backend=$(sql "SELECT pid FROM pg_stat_activity WHERE application_name = 'tavikctl-ship'
                   AND backend_type = 'client backend'" | head -1)
    [[ -n $backend ]] || fail "stalled: no backend of the shipper"
    kill -STOP "$backend"
    write stalled 2 200
    wait_for 30 said stalled "no answer within 3 s" || { kill -CONT "$backend"; fail "stalled: not told: $(cat "$work/stalled.err")"; }
    kill -CONT "$backend"
    wait_for 90 rows_are stalled 400 || fail "stalled: $(count stalled) rows of 400"
    stop stalled
    [[ $stopped -eq 0 && $(once stalled) -eq 0 ]] || fail "stalled: ended with $stopped; or a line twice"
    # A path that stops forwarding: left for a new connection.
    port=$((20000 + RANDOM % 20000))
    "$PROXY" "$port" "$pg_dir/.s.PGSQL.5432" 2>>"$work/proxy.err" &
    local proxy=$!
    wait_for 30 listening || fail "the proxy does not listen"
    write path 1 200
    to="postgresql://127.0.0.1:$port/postgres" ship path --timeout 3
    wait_for 60 rows_are path 200 || fail "path: $(count path) rows of 200"
    kill -USR1 "$proxy"
    write path 2 200
    wait_for 30 said path "no answer within 3 s" || fail "path: not told: $(cat "$work/path.err")"
    wait_for 60 rows_are path 400 || fail "path: $(count path) rows of 400 through a new connection"
    kill -USR1 "$proxy"
    write path 3 100
    local began=$SECONDS
    stop path
    [[ $stopped -eq 0 || $stopped -eq 5 ]] || fail "path: ended with $stopped"
    ((SECONDS - began < 30)) || fail "path: a stop took $((SECONDS - began)) s on a dead path"
    kill "$proxy"
}

timeout_case() {
    shipper_role
    write backlog 1 60000
    sql "ALTER ROLE shipper SET statement_timeout = '20ms'"
    PGUSER=shipper ship backlog
    wait_for 120 rows_are backlog 60000 || fail "timeout: $(count backlog) rows of 60000"
    stop backlog
    [[ $stopped -eq 0 && $(once backlog) -eq 0 ]] || fail "timeout: ended with $stopped; or a line twice"
    # Split down to one line, a batch meets no limit on a quiet machine; on a
    # busy one a one-line statement may take 20 ms too, and the shipper waits
    # as for any refusal, told once a spell: never a line a try.
    [[ $(said_times backlog "is away") -le 5 ]] || fail "timeout: told away again and again: $(cat "$work/backlog.err")"
    grep -q "canceling statement due to statement timeout" "$pg_dir/server.log" ||
        fail "timeout: no statement met the timeout (the case did not happen)"
    sql "ALTER ROLE shipper RESET statement_timeout"
}

slots() {
    shipper_role
    sql "ALTER SYSTEM SET max_connections = 9"
    sql "ALTER SYSTEM SET superuser_reserved_connections = 3"
    pg_stop
    pg_restart
    local h
    for h in $(seq 10); do
        mkdir -p "$work/slot$h"
        "$LOG_HOST" "$work/slot$h" 1 400 20000 20 200 1 >/dev/null &
        printf -v "writer_$h" %s $!
        PGUSER=shipper ship "slot$h"
    done
    for h in $(seq 10); do
        local w="writer_$h"
        wait "${!w}"
    done
    local since=$SECONDS
    for h in $(seq 10); do
        wait_for $((90 - (SECONDS - since))) rows_are "slot$h" 400 ||
            fail "slots: host $h has $(count "slot$h") of 400 rows $((SECONDS - since)) s after its writer ended"
    done
    echo "slots: every host's lines $((SECONDS - since)) s after the writers ended"
    for h in $(seq 10); do stop "slot$h"; done
}

cut() {
    # Small batches, their connections cut all the while.
    mkdir -p "$work/cut"
    "$LOG_HOST" "$work/cut" 2 3000 100000 20 200 1 >/dev/null &
    local writer=$!
    ship cut --interval 0
    while kill -0 "$writer" 2>/dev/null; do
        sql "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'tavikctl-ship'" >/dev/null
        sleep 0.0$((RANDOM % 10))
    done
    wait "$writer"
    wait_for 90 rows_are cut 6000 || fail "cut: $(count cut) rows of 6000"
    stop cut
    [[ $(once cut) -eq 0 ]] || fail "cut: a line stored twice"
    ! said cut "stored already" || fail "cut: lines stored without their position: $(grep "stored already" "$work/cut.err" | head -2)"
}

retention() {
    "$TAVIKCTL" ship --schema=partitioned | PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 >/dev/null
    # Forty days ago: a day of rows of this host, numbered before the rest.
    sql "CREATE TABLE tavik_log_lines_old PARTITION OF tavik_log_lines
           FOR VALUES FROM (current_date - 40) TO (current_date - 39);
         ALTER TABLE tavik_log_lines_old RENAME TO tavik_log_lines_$(date -u -d '40 days ago' +%Y%m%d);
         INSERT INTO tavik_log_lines (line_id, host, log, logged_at, message, seq)
         SELECT 'old-' || n, 'kept', '$work/kept/zalmsnmp.log', current_date - 40, 'r=0 t=0 n=' || n || ' ', n
           FROM generate_series(1, 100) n"
    mkdir -p "$work/kept"
    "$LOG_HOST" "$work/kept" 2 2000 60000 20 200 1 >/dev/null &
    local writer=$!
    ship kept
    wait_for 60 eval '[[ $(count kept) -gt 300 ]]' || fail "retention: $(count kept) rows before the retention"
    sql "SELECT tavik_log_retention(30)" >/dev/null
    wait "$writer"
    wait_for 60 rows_are kept 4000 || fail "retention: $(count kept) rows of 4000 after the old day was dropped"
    stop kept
    [[ $stopped -eq 0 && $(once kept) -eq 0 ]] || fail "retention: ended with $stopped; or a line twice"
    [[ $(sql "SELECT count(*) FROM tavik_log_lines WHERE logged_at < current_date - 30") -eq 0 &&
       $(sql "SELECT count(*) FROM tavik_log_lines_undated") -eq 0 &&
       $(sql "SELECT min(seq) FROM tavik_log_lines WHERE host = 'kept'") -gt 100 ]] ||
        fail "retention: old rows left, lines in the undated partition, or a seq used again"
    # Positions lost: every line met again, none stored twice.
    sql "DELETE FROM tavik_ship_positions WHERE host = 'kept'"
    : >"$work/kept.err"
    ship kept
    wait_for 60 said kept "stored already" || fail "retention: the lines read again were not met: $(cat "$work/kept.err")"
    stop kept
    [[ $(count kept) -eq 4000 ]] || fail "retention: $(count kept) rows after the lines were read again"
}

umounts=()
cleanup_mounts() { local m; for m in "${umounts[@]}"; do umount -l "$m" 2>/dev/null || true; done; }
trap 'cleanup_mounts; cleanup' EXIT

cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=(old_schema clone refusals start stop stalls timeout slots cut retention)
for c in "${cases[@]}"; do
    echo "--- $c"
    case $c in
        stop | timeout) "${c}_case" ;;
        *) "$c" ;;
    esac
done
echo "PASS"

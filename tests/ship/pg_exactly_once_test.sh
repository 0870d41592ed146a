#!/usr/bin/env bash
# tavikctl ship into a private PostgreSQL: every line exactly once through
# what a host meets. A host writes numbered lines from 4 threads under a file
# size limit (ulimit -f, the library's rotation threshold), and meanwhile:
#   1. the shipper is killed with SIGKILL 20 times at random instants;
#   2. PostgreSQL is stopped with -m immediate for 20 s (the shipper waits);
#   3. the shipper is stopped across 3 rotations, then started again;
#   4. the restart in the documented order: the host (the agent) stops, the
#      shipper stops (it ships what is left first); then a power cut (host and
#      shipper killed mid-run), the shipper started first and caught up
#      before the host starts again (switching the log on empties it) and
#      writes a run of its own;
#   5. the positions are removed and the shipper reads every file again: each
#      batch meets lines already stored and keeps none of them;
#   6. a role without the right to create tables ships into those there;
#   7. two shippers of one log at once store every line once.
# The table must hold each (run, thread, number) once, and as many distinct
# line ids as rows.
#
# Environment: TAVIKCTL, LOG_HOST (tests/collector/log_host.c); optionally LINES (each thread, run 1),
# RATE (bytes/s), LIMIT_KIB, KEEP (a folder: the work folder is copied there).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || skip "$pg_skip"
need_tool_library libpq.so.5

# Enough that the host still writes when the third case begins, also on a
# machine whose other work makes the first two slow.
lines=${LINES:-60000}
rate=${RATE:-1500000}
limit_kib=${LIMIT_KIB:-8192}
threads=4

make_work ship_pg_test
started=$(date +%s)
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }

pg_start "$work" || fail "the cluster did not start"
mkdir "$work/log"
url="postgresql:///postgres"

start_shipper() {
    "$TAVIKCTL" ship --to "$url" --cursor "$work/state" --behind 5 "$work/log" \
        2>>"$work/shipper.err" &
    shipper_pid=$!
}
stop_shipper() {  # SIGTERM; it must end with 0 after shipping what the log holds
    kill -TERM "$shipper_pid"
    local rc=0
    wait "$shipper_pid" || rc=$?
    shipper_pid=
    [[ $rc -eq 0 ]] || fail "the shipper ended with $rc on SIGTERM"
}
start_host() {  # start_host RUN LINES
    (ulimit -f "$limit_kib"; exec "$LOG_HOST" "$work/log" "$threads" "$2" "$rate" 20 1500 "$1" >/dev/null) &
    host_pid=$!
}
inode() { stat -c %i "$work/log/zalmsnmp.log" 2>/dev/null || echo 0; }
rows() { sql "SELECT count(*) FROM tavik_log_lines" 2>/dev/null || echo 0; }
wait_rows() {  # wait_rows N SECONDS
    local tries=$(($2 * 10))
    until [[ $(rows) -ge $1 ]]; do ((--tries > 0)) || return 1; sleep 0.1; done
}

start_shipper
start_host 1 "$lines"

# 1. SIGKILL at random instants.
for _ in $(seq 20); do
    sleep "0.$((RANDOM % 8))$((RANDOM % 10))"
    kill -KILL "$shipper_pid"
    wait "$shipper_pid" 2>/dev/null || true
    start_shipper
done
echo "after the kills: $(rows) rows"

# 2. The database gone for 20 s without a clean stop.
sleep 1
pg_stop immediate
away_at=$SECONDS
tries=1200
until grep -q "is away" "$work/shipper.err"; do
    ((--tries > 0)) || fail "the shipper did not say the database was away"
    sleep 0.1
done
# The outage lasts 20 s at least, however soon it was told.
sleep $((20 - (SECONDS - away_at) > 0 ? 20 - (SECONDS - away_at) : 0))
kill -0 "$shipper_pid" 2>/dev/null || fail "the shipper ended while the database was away"
pg_restart || fail "the cluster did not start again"
tries=300
until grep -q "caught up" "$work/shipper.err"; do
    ((--tries > 0)) || fail "the shipper did not say it had caught up after the outage"
    sleep 0.1
done
grep -q "more than 5 seconds behind" "$work/shipper.err" ||
    fail "the shipper did not say it was behind after the outage"
echo "after the outage: $(rows) rows"

# 3. The shipper stopped across 3 rotations.
sleep 2
stop_shipper
for _ in 1 2 3; do
    was=$(inode)
    tries=600
    while [[ $(inode) == "$was" ]]; do
        kill -0 "$host_pid" 2>/dev/null || fail "the host ended before 3 rotations (raise LINES)"
        ((--tries > 0)) || fail "no rotation within 60 s"
        sleep 0.1
    done
done
start_shipper

# 4. The restart in the documented order, twice. A clean one: the host (the
#    agent) stops, then the shipper, which ships what is left first.
wait "$host_pid" || fail "the host failed"
host_pid=
stop_shipper
after_run1=$(rows)
"$TAVIKCTL" ship --status --cursor "$work/state" -o json >"$work/status.json"
grep -q '"bytes_behind":0,.*"lines_behind":0,' "$work/status.json" ||
    fail "the status after the first run's end: $(cat "$work/status.json")"
[[ $after_run1 -eq $((threads * lines)) ]] ||
    fail "after the first run and the shipper's stop: $after_run1 rows, not $((threads * lines))"
#    A power cut: host and shipper killed while the host writes. The shipper
#    starts first and has read the log to its end (its unit's READY, here its
#    status) before the host starts again and switches the log on.
start_shipper
start_host 2 100000
sleep 2
kill -KILL "$host_pid" "$shipper_pid"
wait "$host_pid" "$shipper_pid" 2>/dev/null || true
host_pid= shipper_pid=
grep -aho '^(T:[0-9A-F]*)\[[-0-9 :]*\] r=2 t=[0-9]* n=[0-9]* ' "$work"/log/zalmsnmp.log* |
    sed 's/.* r=2 t=\([0-9]*\) n=\([0-9]*\) $/\1 \2/' | sort -u >"$work/run2.disk"
run2=$(wc -l <"$work/run2.disk")
[[ $run2 -gt 0 ]] || fail "the second run wrote nothing before the cut"
start_shipper
tries=600
until "$TAVIKCTL" ship --status --cursor "$work/state" -o json | grep -q '"bytes_behind":0,'; do
    ((--tries > 0)) || fail "the shipper did not catch up after the cut"
    sleep 0.1
done
lines3=2000
start_host 3 "$lines3"
wait "$host_pid" || fail "the host failed"
host_pid=
total=$((threads * (lines + lines3) + run2))
wait_rows "$total" 60 || fail "$(rows) rows of $total after the third run"
stop_shipper
sql "SELECT m[1] || ' ' || m[2] FROM (SELECT regexp_match(message, '^r=2 t=(\d+) n=(\d+) ') AS m
     FROM tavik_log_lines) x WHERE m IS NOT NULL" | sort >"$work/run2.db"
cmp -s "$work/run2.disk" "$work/run2.db" ||
    fail "the lines of the run cut short differ from those on disk: $(diff "$work/run2.disk" "$work/run2.db" | head -3)"

# The positions count the rows stored; seq numbers them 1, 2, ... in the
# order of the file (one writer, one reader: commit order is file order);
# file_offset is the id's offset; logged_at is the line's own time.
read -r counted stored seqs first last offsets < <(psql -X -Atq -F ' ' -c "
SELECT (SELECT sum(lines) FROM tavik_ship_positions), count(*), count(DISTINCT seq), min(seq),
       max(seq), count(*) FILTER (WHERE file_offset::text = split_part(line_id, '-', 2))
FROM tavik_log_lines")
[[ $counted == "$stored" && $seqs == "$stored" && $first == 1 && $last == "$stored" && $offsets == "$stored" ]] ||
    fail "positions count $counted lines of $stored rows; $seqs seqs from $first to $last; $offsets offsets"
disorder=$(sql "SELECT count(*) FROM (SELECT m[1]::int AS r, m[2]::int AS t, m[3]::int AS n,
    lag(m[3]::int) OVER (PARTITION BY m[1], m[2] ORDER BY seq) AS before FROM
    (SELECT seq, regexp_match(message, '^r=(\d+) t=(\d+) n=(\d+) ') AS m FROM tavik_log_lines) x) y
    WHERE before >= n")
[[ $disorder -eq 0 ]] || fail "$disorder lines whose seq is not in the order a thread wrote them"
badtime=$(sql "SELECT count(*) FROM tavik_log_lines
    WHERE logged_at NOT BETWEEN to_timestamp($started - 86400) AND now() + interval '1 day'")
[[ $badtime -eq 0 ]] || fail "$badtime rows whose logged_at is not the time they were written"

# A lone shipper never finds its position moved.
! grep -q "moved the position" "$work/shipper.err" ||
    fail "a lone shipper found its position moved: $(grep -m1 "moved" "$work/shipper.err")"
# Until now no batch met a line stored already: each batch's rows went in
# with its position, or neither did.
! grep -q "stored already" "$work/shipper.err" ||
    fail "a batch met lines stored already: $(grep -m1 "stored already" "$work/shipper.err")"

# 5. Positions lost: every file read again, every line there already.
sql "DELETE FROM tavik_ship_positions"
start_shipper
tries=1200
until grep -q "stored already" "$work/shipper.err"; do
    ((--tries > 0)) || fail "reading the files again did not go through the staging table"
    sleep 0.1
done
stop_shipper

# 6. A role that may not create tables (PostgreSQL 15's public schema) ships
#    into the tables that are there.
sql "CREATE ROLE shipper LOGIN; REVOKE CREATE ON SCHEMA public FROM PUBLIC;
     GRANT SELECT, INSERT ON tavik_log_lines TO shipper;
     GRANT SELECT, INSERT, UPDATE ON tavik_ship_positions TO shipper"
mkdir "$work/log6"
"$LOG_HOST" "$work/log6" 1 10 1000000 20 1500 6 >/dev/null
PGUSER=shipper "$TAVIKCTL" ship --to "$url" "$work/log6" 2>>"$work/shipper6.err" &
shipper_pid=$!
tries=100
until [[ $(sql "SELECT count(*) FROM tavik_log_lines WHERE message LIKE 'r=6 %'") -eq 10 ]]; do
    ((--tries > 0)) || fail "a role without the right to create tables did not ship"
    sleep 0.1
done
stop_shipper
sql "DELETE FROM tavik_log_lines WHERE message LIKE 'r=6 %'"

# 7. Two shippers of one log at once (started by mistake): every line once.
mkdir "$work/log7"
"$LOG_HOST" "$work/log7" "$threads" 3000 3000000 20 1500 7 >/dev/null &
host_pid=$!
"$TAVIKCTL" ship --to "$url" "$work/log7" 2>>"$work/shipper7a.err" &
first=$!
"$TAVIKCTL" ship --to "$url" "$work/log7" 2>>"$work/shipper7b.err" &
second=$!
wait "$host_pid" || fail "the host failed"
tries=300
until [[ $(sql "SELECT count(*) FROM tavik_log_lines WHERE message LIKE 'r=7 %'") -ge $((threads * 3000)) ]]; do
    ((--tries > 0)) || fail "two shippers of one log left lines behind"
    sleep 0.1
done
kill -TERM "$first" "$second"
wait "$first" || fail "the first of two shippers ended with $?"
wait "$second" || fail "the second of two shippers ended with $?"
seven=$(sql "SELECT count(*), count(DISTINCT regexp_match(message, '^r=7 t=\d+ n=\d+ '))
             FROM tavik_log_lines WHERE message LIKE 'r=7 %'")
[[ $seven == "$((threads * 3000))|$((threads * 3000))" ]] || fail "two shippers of one log: $seven"
# Said once by a shipper that lost a race, not as a sink away and back; the
# loser finds the position moved before it copies anything.
! grep -q "is away" "$work"/shipper7?.err || fail "a race of two shippers told as a sink away"
grep -q "moved the position" "$work"/shipper7?.err || fail "two shippers of one log: no move reported"
! grep -q "stored already" "$work"/shipper7?.err ||
    fail "two shippers of one log copied the same lines: $(grep -h "stored already" "$work"/shipper7?.err | head -1)"
sql "DELETE FROM tavik_log_lines WHERE message LIKE 'r=7 %'"

read -r count ids repeated missing < <(psql -X -Atq -F ' ' -c "
WITH got AS (
    SELECT m[1]::int AS r, m[2]::int AS t, m[3]::int AS n
    FROM (SELECT regexp_match(message, '^r=(\d+) t=(\d+) n=(\d+) ') AS m FROM tavik_log_lines) x),
want AS (
    SELECT 1 AS r, t, n FROM generate_series(0, $threads - 1) t, generate_series(0, $lines - 1) n
    UNION ALL
    SELECT 3, t, n FROM generate_series(0, $threads - 1) t, generate_series(0, $lines3 - 1) n)
SELECT (SELECT count(*) FROM tavik_log_lines),
       (SELECT count(DISTINCT line_id) FROM tavik_log_lines),
       (SELECT count(*) FROM (SELECT r, t, n FROM got GROUP BY 1, 2, 3 HAVING count(*) > 1) d),
       (SELECT count(*) FROM (SELECT * FROM want EXCEPT SELECT * FROM got WHERE r <> 2) m)")
echo "rows $count, ids $ids, repeated $repeated, missing $missing (of $total)"
[[ $repeated -eq 0 && $missing -eq 0 && $count -eq $total && $ids -eq $total ]] ||
    fail "not every line exactly once"
bad=$(sql "SELECT count(*) FROM tavik_log_lines WHERE (message ~ '^r=\d+ t=\d+ n=\d+ ') IS NOT TRUE
    OR thread IS NULL OR logged_at IS NULL OR (raw IS NULL) = (message LIKE '%' || chr(65533) || '%')")
[[ $bad -eq 0 ]] || fail "$bad rows without their thread, time or raw bytes"
echo "PASS"

#!/usr/bin/env bash
# The shipped RELP receiver that stores into PostgreSQL (ompgsql), with a
# private cluster and the table of `tavikctl ship --schema`: a host writes
# numbered lines from 4 threads, the receiver is killed with SIGKILL while
# data is in flight; the repeats that RELP sends meet the unique line_id, so
# the table holds every line exactly once. Then a receiver whose role may
# not insert: it answers, the position moves, no row is stored, and the
# refusal is in the database's log (what an answer over RELP does not
# promise).
#
# Environment: TAVIKCTL, LOG_HOST, CONFIGS; optionally LINES, KEEP.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || skip "$pg_skip"
need_rsyslog imrelp mmjsonparse ompgsql
need_tool_library librelp.so.0

lines=${LINES:-3000}
threads=4

make_work ship_relp_pgsql_test
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }

pg_start "$work" || fail "the cluster did not start"
"$TAVIKCTL" ship --schema | psql -X -v ON_ERROR_STOP=1 -q >/dev/null || fail "the schema"
mkdir -p "$work"/{log,spool}
port=$((20000 + RANDOM % 40000))
sed -e "s|port=\"2515\"|port=\"$port\"|" \
    -e "s|conninfo=\"[^\"]*\"|conninfo=\"postgresql:///$PGDATABASE?host=$PGHOST\\&port=$PGPORT\\&user=$PGUSER\"|" \
    "$CONFIGS/tavik-relp-00-shared.conf" "$CONFIGS/tavik-relp-pgsql.conf" >"$work/receiver.conf"
echo "global(workDirectory=\"$work/spool\")" >>"$work/receiver.conf"

rows() { sql "SELECT count(*) FROM tavik_log_lines"; }

start_receiver "$work/receiver.conf"
"$LOG_HOST" "$work/log" "$threads" "$lines" 4000000 20 1500 1 >/dev/null &
host_pid=$!
"$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/state" "$work/log" \
    2>>"$work/shipper.err" &
shipper_pid=$!
killed=0
more_than() { [[ $(rows) -gt $1 ]]; }
for _ in 1 2; do
    wait_until 120 "no rows arrive" more_than $(((killed + 1) * lines / 2))
    kill_receiver
    killed=$((killed + 1))
    start_receiver "$work/receiver.conf"
done
wait "$host_pid" || fail "the host failed"
stop_shipper

total=$((threads * lines))
read -r count ids repeated < <(psql -X -Atq -F ' ' -c "
WITH got AS (SELECT regexp_match(message, '^r=(\d+) t=(\d+) n=(\d+) ') AS m FROM tavik_log_lines)
SELECT (SELECT count(*) FROM tavik_log_lines), (SELECT count(DISTINCT line_id) FROM tavik_log_lines),
       (SELECT count(*) FROM (SELECT m FROM got GROUP BY m HAVING count(*) > 1) d)")
echo "rows $count, ids $ids, repeated $repeated (of $total)"
[[ $count -eq $total && $ids -eq $total && $repeated -eq 0 ]] || fail "not every line exactly once"
raw=$(sql "SELECT count(*) FROM tavik_log_lines WHERE raw IS NOT NULL AND position('\xe9'::bytea in raw) > 0")
[[ $raw -eq $((threads * ((lines + 96) / 97))) ]] || fail "$raw rows keep the line's own bytes"
# A role that may not insert: the answers still come, nothing is stored.
kill_receiver
sql "CREATE ROLE tavik_refused LOGIN"
sed "s|user=$PGUSER\"|user=tavik_refused\"|" "$work/receiver.conf" >"$work/refused.conf"
grep -q 'user=tavik_refused"' "$work/refused.conf" || fail "the test's refused receiver configuration"
start_receiver "$work/refused.conf"
mkdir "$work/log2"
"$LOG_HOST" "$work/log2" 1 50 1000000 20 200 2 >/dev/null
"$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/state2" "$work/log2" \
    2>>"$work/shipper.err" &
shipper_pid=$!
shipped_50() { "$TAVIKCTL" ship --status --cursor "$work/state2" -o json 2>/dev/null | grep -q '"lines_shipped":50'; }
wait_until 120 "a receiver that may not insert did not answer" shipped_50
stop_shipper
kill_receiver
[[ $(sql "SELECT count(*) FROM tavik_log_lines WHERE message LIKE 'r=2 %'") -eq 0 ]] ||
    fail "a role that may not insert stored rows"
# ompgsql itself says no more than a notice of the COMMIT that follows; the
# database's log says why.
grep -q 'permission denied for table tavik_log_lines' "$pg_dir/server.log" ||
    fail "the database did not say that the INSERT was refused"
echo "refused INSERT: 50 lines acknowledged, 0 stored, the database's log says why"
echo "PASS"

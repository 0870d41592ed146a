#!/usr/bin/env bash
# The shipped RELP receiver that stores into PostgreSQL (ompgsql), with a
# private cluster and the table of `tavikctl ship --schema`: a host writes
# numbered lines from 4 threads, the receiver is killed with SIGKILL while
# data is in flight; the repeats that RELP sends meet the unique line_id, so
# the table holds every line exactly once.
#
# Environment: TAVIKCTL, SHIP_HOST, CONFIGS; optionally LINES, KEEP.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
source "$here/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || skip "$pg_skip"
command -v rsyslogd >/dev/null || skip "rsyslogd is not installed (scripts/deps.sh rsyslog)"
modules=$(ls -d /usr/lib/*/rsyslog 2>/dev/null | head -1)
[[ -e $modules/imrelp.so ]] || skip "rsyslog's imrelp is not installed (scripts/deps.sh rsyslog-relp)"
[[ -e $modules/ompgsql.so ]] || skip "rsyslog's ompgsql is not installed (scripts/deps.sh rsyslog-pgsql)"
bits=$(od -An -tx1 -j4 -N1 "$TAVIKCTL" | tr -d ' ')
libdir=$([[ $bits == 01 ]] && echo /usr/lib/i386-linux-gnu || echo /usr/lib/x86_64-linux-gnu)
[[ -e $libdir/librelp.so.0 ]] || skip "librelp.so.0 is not installed in $libdir (scripts/deps.sh)"

lines=${LINES:-3000}
threads=4

work=$(mktemp -d /tmp/ship_relp_pgsql_test.XXXXXX)
receiver_pid= shipper_pid=
cleanup() {
    local p
    for p in $shipper_pid $receiver_pid; do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null
    pg_stop immediate
    [[ -n ${KEEP:-} ]] && cp -r "$work" "$KEEP"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
    echo "FAIL: $*"
    for f in "$work"/shipper.err "$work"/receiver.err; do
        [[ -s $f ]] && { echo "--- $f"; tail -20 "$f"; }
    done
    exit 1
}
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }

pg_start "$work" || fail "the cluster did not start"
"$TAVIKCTL" ship --schema | psql -X -v ON_ERROR_STOP=1 -q >/dev/null || fail "the schema"
mkdir -p "$work"/{log,spool}
port=$((20000 + RANDOM % 40000))
sed -e "s|port=\"2515\"|port=\"$port\"|" \
    -e "s|conninfo=\"[^\"]*\"|conninfo=\"postgresql:///$PGDATABASE?host=$PGHOST\\&port=$PGPORT\\&user=$PGUSER\"|" \
    "$CONFIGS/tavik-relp-pgsql.conf" >"$work/receiver.conf"
echo "global(workDirectory=\"$work/spool\")" >>"$work/receiver.conf"

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
start_receiver() {
    rsyslogd -n -f "$work/receiver.conf" -i "$work/receiver.pid" 2>>"$work/receiver.err" &
    receiver_pid=$!
    local tries=100
    until listening; do ((--tries > 0)) || fail "the receiver does not listen"; sleep 0.05; done
}
rows() { sql "SELECT count(*) FROM tavik_log_lines"; }

start_receiver
"$SHIP_HOST" "$work/log" 1 "$threads" "$lines" 4000000 &
host_pid=$!
"$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/state" "$work/log" \
    2>>"$work/shipper.err" &
shipper_pid=$!
killed=0
for _ in 1 2; do
    tries=200
    until [[ $(rows) -gt $(((killed + 1) * lines / 2)) ]]; do
        ((--tries > 0)) || fail "no rows arrive"
        sleep 0.05
    done
    kill -KILL "$receiver_pid"
    wait "$receiver_pid" 2>/dev/null || true
    killed=$((killed + 1))
    start_receiver
done
wait "$host_pid" || fail "the host failed"
kill -TERM "$shipper_pid"
rc=0
wait "$shipper_pid" || rc=$?
shipper_pid=
[[ $rc -eq 0 ]] || fail "the shipper ended with $rc on SIGTERM"

total=$((threads * lines))
read -r count ids repeated < <(psql -X -Atq -F ' ' -c "
WITH got AS (SELECT regexp_match(message, '^r=(\d+) t=(\d+) n=(\d+) ') AS m FROM tavik_log_lines)
SELECT (SELECT count(*) FROM tavik_log_lines), (SELECT count(DISTINCT line_id) FROM tavik_log_lines),
       (SELECT count(*) FROM (SELECT m FROM got GROUP BY m HAVING count(*) > 1) d)")
echo "rows $count, ids $ids, repeated $repeated (of $total)"
[[ $count -eq $total && $ids -eq $total && $repeated -eq 0 ]] || fail "not every line exactly once"
raw=$(sql "SELECT count(*) FROM tavik_log_lines WHERE raw IS NOT NULL AND position('\xe9'::bytea in raw) > 0")
[[ $raw -eq $((threads * ((lines + 96) / 97))) ]] || fail "$raw rows keep the line's own bytes"
echo "PASS"

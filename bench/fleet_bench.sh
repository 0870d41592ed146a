#!/usr/bin/env bash
# A fleet on one machine: HOSTS simulated hosts (a log folder, a writing host
# and a `tavikctl ship` each) into one PostgreSQL cluster at its default
# durability, on a Unix socket. Not a test: it measures and prints.
#   1. steady: every host writes RATE bytes a second for SECONDS; the lag of
#      a line is the time its row was stored (a column the benchmark adds,
#      clock_timestamp()) less its logged time (whole seconds: +-1 s);
#   2. backlog: the shippers stopped, every host writes BACKLOG lines, then
#      all shippers start at once: rows a second in all until the last row.
# Then bytes on disk per million lines (table, indexes, the WAL the backlog
# wrote), transactions a second while steady, and each shipper's peak memory
# and CPU. POOLER=1 puts PgBouncer in transaction mode (20 server
# connections) between the shippers and the server.
#
# usage: bench/fleet_bench.sh [BUILD_DIR]   (default build/i386)
# Environment: HOSTS (100), RATE (bytes/s a host, 20000), SECONDS_STEADY (30),
# BACKLOG (lines a host, 5000), POOLER (0), KEEP (a folder for the work folder).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/i386}
case $build in -h | --help) sed -n '2,19p' "$0"; exit 0 ;; esac
tavikctl=$build/bin/tavikctl
host_bin=$build/bin/collector_log_host
[[ -x $tavikctl && -x $host_bin ]] || { echo "build $build first (scripts/build.sh i386)" >&2; exit 2; }
source "$root/tests/ship/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || { echo "fleet_bench: $pg_skip" >&2; exit 2; }

hosts=${HOSTS:-100}
rate=${RATE:-20000}
steady=${SECONDS_STEADY:-30}
backlog=${BACKLOG:-5000}
pooler=${POOLER:-0}

work=$(mktemp -d /tmp/fleet_bench.XXXXXX)
cleanup() {
    local p
    for p in $(jobs -p); do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null
    [[ -s $work/bouncer/pid ]] && kill -KILL "$(cat "$work/bouncer/pid")" 2>/dev/null
    pg_stop immediate
    [[ -n ${KEEP:-} ]] && cp -r "$work" "$KEEP"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }

pg_start "$work"
# Room for a hundred shippers and psql.
pg_stop fast
echo "max_connections = 250" >>"$pg_dir/data/postgresql.conf"
pg_restart
"$tavikctl" ship --schema | psql -X -q -v ON_ERROR_STOP=1
sql "ALTER TABLE tavik_log_lines ADD COLUMN stored_at timestamptz DEFAULT clock_timestamp()"
to=postgresql:///postgres
if [[ $pooler == 1 ]]; then
    port=$((20000 + RANDOM % 20000))
    mkdir "$work/bouncer"
    cat >"$work/bouncer/pgbouncer.ini" <<INI
[databases]
postgres = host=$pg_dir port=5432 dbname=postgres
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = trust
auth_file = $work/bouncer/userlist.txt
pool_mode = transaction
default_pool_size = 20
max_client_conn = 20000
logfile = $work/bouncer/log
pidfile = $work/bouncer/pid
log_connections = 0
log_disconnections = 0
INI
    echo '"tavik" ""' >"$work/bouncer/userlist.txt"
    [[ $(id -u) -eq 0 ]] && chown -R "$pg_user" "$work/bouncer"
    ulimit -n 65536 2>/dev/null || true
    pg_as sh -c "ulimit -n \$(ulimit -Hn); exec pgbouncer '$work/bouncer/pgbouncer.ini'" &
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.1; done
    to=postgresql://tavik@127.0.0.1:$port/postgres
fi
commits() { sql "SELECT xact_commit FROM pg_stat_database WHERE datname = 'postgres'"; }

declare -a shippers
start_shippers() {
    local i
    for ((i = 0; i < hosts; ++i)); do
        "$tavikctl" ship --to "$to" --host "host-$i" --cursor "$work/h$i/state" \
            "$work/h$i/log" 2>>"$work/h$i/shipper.err" &
        shippers[i]=$!
    done
}
# Peak memory (KiB) and CPU seconds of each shipper, then SIGTERM.
stop_shippers() {
    local i tck
    tck=$(getconf CLK_TCK)
    : >"$work/usage"
    for ((i = 0; i < hosts; ++i)); do
        local p=${shippers[i]}
        local hwm ticks
        hwm=$(awk '/VmHWM/ {print $2}' "/proc/$p/status")
        ticks=$(awk '{print $14 + $15}' "/proc/$p/stat")
        echo "$hwm $(echo "scale=3; $ticks / $tck" | bc)" >>"$work/usage"
    done
    for ((i = 0; i < hosts; ++i)); do kill -TERM "${shippers[i]}"; done
    for ((i = 0; i < hosts; ++i)); do wait "${shippers[i]}" || true; done
}
rows() { sql "SELECT count(*) FROM tavik_log_lines"; }

for ((i = 0; i < hosts; ++i)); do mkdir -p "$work/h$i/log"; done

# 1. Steady writing.
lines_steady=$((rate * steady / 800))
start_shippers
c0=$(commits)
s0=$(date +%s.%N)
writers=()
for ((i = 0; i < hosts; ++i)); do
    "$host_bin" "$work/h$i/log" 1 "$lines_steady" "$rate" 20 1500 1 >/dev/null &
    writers+=($!)
done
for p in "${writers[@]}"; do wait "$p"; done
steady_lines=$((hosts * lines_steady))
until [[ $(rows) -ge $steady_lines ]]; do sleep 0.2; done
xacts=$(echo "($(commits) - $c0) / ($(date +%s.%N) - $s0)" | bc)
stop_shippers
cp "$work/usage" "$work/usage.steady"
read -r p50 p99 worst < <(psql -X -Atq -F ' ' -c "
SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY l), percentile_cont(0.99) WITHIN GROUP (ORDER BY l), max(l)
FROM (SELECT extract(epoch FROM stored_at - logged_at) AS l FROM tavik_log_lines) x")

# 2. A backlog on every host, all shippers at once.
writers=()
for ((i = 0; i < hosts; ++i)); do
    "$host_bin" "$work/h$i/log" 1 "$backlog" 100000000 20 1500 2 >/dev/null &
    writers+=($!)
done
for p in "${writers[@]}"; do wait "$p"; done
before=$(rows)
want=$((before + hosts * backlog))
wal0=$(sql "SELECT pg_current_wal_lsn()")
t0=$(date +%s.%N)
start_shippers
until [[ $(rows) -ge $want ]]; do sleep 0.05; done
t1=$(date +%s.%N)
wal=$(sql "SELECT pg_current_wal_lsn() - '$wal0'::pg_lsn")
stop_shippers
total=$(rows)
bytes=$(sql "SELECT pg_total_relation_size('tavik_log_lines')")
table=$(sql "SELECT pg_relation_size('tavik_log_lines')")
avg_line=$(sql "SELECT round(avg(octet_length(message) + 33)) FROM tavik_log_lines")

seconds=$(echo "$t1 - $t0" | bc)
echo "fleet: $hosts hosts, one PostgreSQL ($(sql 'SHOW server_version'))$([[ $pooler == 1 ]] && echo ", through PgBouncer (transaction mode, 20 server connections)")"
echo "steady: $xacts transactions/s committed by the server"
echo "steady: $hosts x $rate bytes/s for ${steady} s, $steady_lines lines: lag p50 ${p50} s, p99 ${p99} s, max ${worst} s (stored less logged, whole seconds)"
awk '{m += $1; if ($1 > x) x = $1; c += $2} END {printf "steady: shipper peak memory mean %.1f MiB, max %.1f MiB; CPU %.3f s a host over the run\n", m / NR / 1024, x / 1024, c / NR}' "$work/usage.steady"
echo "backlog: $((hosts * backlog)) lines ($hosts x $backlog) in ${seconds} s: $(echo "$hosts * $backlog / $seconds" | bc) rows/s in all"
awk -v lines="$backlog" '{m += $1; if ($1 > x) x = $1; c += $2} END {printf "backlog: shipper peak memory mean %.1f MiB, max %.1f MiB; CPU %.3f s a host (%.1f s a million lines)\n", m / NR / 1024, x / 1024, c / NR, c / NR / lines * 1e6}' "$work/usage"
echo "disk: $total rows, $bytes bytes with indexes: $(echo "$bytes * 1000000 / $total / 1048576" | bc) MiB a million lines (table $(echo "$table * 1000000 / $total / 1048576" | bc) MiB, indexes $(echo "($bytes - $table) * 1000000 / $total / 1048576" | bc) MiB; lines of about $avg_line bytes)"
echo "wal: $(echo "$wal * 1000000 / ($hosts * $backlog) / 1048576" | bc) MiB a million lines (the backlog's)"

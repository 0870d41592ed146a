#!/usr/bin/env bash
# What following a busy host costs the reader. A host writes RATE_LINES lines
# a second (4 threads, through the library, rotating at LIMIT_KIB) for
# SECONDS; meanwhile `tavikctl log -f`, `tavikctl log -f -o json --cursor`
# and `tavikctl ship` into a private PostgreSQL (Unix socket) follow it. For
# each it prints the CPU it took (user and system seconds, and as a share of
# one core over the time the host wrote) and whether every line came once.
# Not a test.
#
# usage: bench/follow_bench.sh [BUILD_DIR]   (default build/i386)
# Environment: RATE_LINES (50000), SECONDS_WRITTEN (20), LIMIT_KIB (16384), KEEP.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/i386}
case $build in -h | --help) sed -n '2,11p' "$0"; exit 0 ;; esac
tavikctl=$build/bin/tavikctl
host_bin=$build/bin/collector_log_host
[[ -x $tavikctl && -x $host_bin ]] || { echo "build $build first (scripts/build.sh i386)" >&2; exit 2; }
source "$root/tests/ship/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || { echo "follow_bench: $pg_skip" >&2; exit 2; }

rate=${RATE_LINES:-50000}
seconds=${SECONDS_WRITTEN:-20}
limit_kib=${LIMIT_KIB:-16384}
threads=4
each=$((rate * seconds / threads))
total=$((each * threads))
# Messages of 20 to 100 bytes: with the prefix and "r=1 t=K n=N " about 110
# bytes a line, as the host counts them (message + 50).
bytes_rate=$((rate * (60 + 50)))

work=$(mktemp -d /tmp/follow_bench.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pg_stop immediate
    [[ -n ${KEEP:-} ]] && cp -r "$work" "$KEEP"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }
now() { date +%s.%N; }
tck=$(getconf CLK_TCK)
cpu_of() { awk -v t="$tck" '{ printf "%.2f %.2f", $14 / t, $15 / t }' "/proc/$1/stat"; }

pg_start "$work" >/dev/null
psql -X -q -v ON_ERROR_STOP=1 <<<"$("$tavikctl" ship --schema)"
mkdir -p "$work/log"

"$tavikctl" log -f "$work/log" >"$work/text.out" 2>"$work/text.err" &
text=$!
"$tavikctl" log -f -o json --cursor "$work/cursor" "$work/log" >"$work/json.out" 2>"$work/json.err" &
json=$!
"$tavikctl" ship --to postgresql:///postgres --cursor "$work/state" "$work/log" 2>"$work/ship.err" &
ship=$!
pids+=("$text" "$json" "$ship")

t0=$(now)
(ulimit -f "$limit_kib"; exec "$host_bin" "$work/log" "$threads" "$each" "$bytes_rate" 20 100 1 >/dev/null)
t1=$(now)
wrote=$(echo "$t1 - $t0" | bc)

# lines_of FILE: the distinct (thread, number) pairs of the host's lines in it.
lines_of() { grep -ao 'r=1 t=[0-9]* n=[0-9]* ' "$1" | sort -u | wc -l; }
shipped() { sql "SELECT coalesce(sum(lines), 0) FROM tavik_ship_positions"; }
tries=1200
until [[ $(grep -c 'r=1 t=' "$work/text.out") -ge $total && $(grep -c 'r=1 t=' "$work/json.out") -ge $total &&
    $(shipped) -ge $total ]]; do
    ((--tries > 0)) || { echo "follow_bench: not every line came within 2 minutes" >&2; break; }
    sleep 0.1
done
t2=$(now)

report() {  # report NAME PID GOT
    local user system
    read -r user system <<<"$(cpu_of "$2")"
    printf '%-22s user %6.2f s, system %6.2f s: %5.1f %% of a core over %.1f s of writing; %d of %d lines once\n' \
        "$1" "$user" "$system" "$(echo "($user + $system) * 100 / $wrote" | bc -l)" "$wrote" "$3" "$total"
}
echo "host: $total lines in $wrote s ($(echo "$total / $wrote" | bc) lines/s), $(cat "$work"/log/* | wc -c) bytes left on disk in $(ls "$work/log" | wc -l) files; all read $(echo "$t2 - $t1" | bc) s after"
report "log -f" "$text" "$(lines_of "$work/text.out")"
report "log -f -o json --cursor" "$json" "$(lines_of "$work/json.out")"
report "ship (PostgreSQL)" "$ship" "$(sql "SELECT count(DISTINCT substring(message from 'r=1 t=[0-9]+ n=[0-9]+ ')) FROM tavik_log_lines")"

#!/usr/bin/env bash
# The shipper against the database's own bulk load, in one run: a host writes
# LINES lines through the library (4 threads, over several files of the log);
# then, in alternating rounds, `tavikctl ship` carries the whole backlog into
# an empty tavik_log_lines on a private PostgreSQL (Unix socket, default
# durability), and psql's \copy loads the rows it made (exported once) into an
# empty copy of the table with the same indexes. Prints the medians: ship
# time over \copy time, lines a second, the shipper's CPU seconds a million
# lines and its peak memory. Not a test.
#
# usage: bench/ship_bench.sh [BUILD_DIR]   (default build/i386)
# Environment: LINES (1000000), ROUNDS (3), KEEP.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/i386}
case $build in -h | --help) sed -n '2,13p' "$0"; exit 0 ;; esac
tavikctl=$build/bin/tavikctl
host_bin=$build/bin/collector_log_host
[[ -x $tavikctl && -x $host_bin ]] || { echo "build $build first (scripts/build.sh i386)" >&2; exit 2; }
source "$root/tests/ship/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || { echo "ship_bench: $pg_skip" >&2; exit 2; }

lines=${LINES:-1000000}
rounds=${ROUNDS:-3}
work=$(mktemp -d /tmp/ship_bench.XXXXXX)
shipper=
cleanup() {
    [[ -n $shipper ]] && kill -KILL "$shipper" 2>/dev/null
    wait 2>/dev/null
    pg_stop immediate
    [[ -n ${KEEP:-} ]] && cp -r "$work" "$KEEP"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }
now() { date +%s.%N; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

pg_start "$work"
mkdir -p "$work/log"
# Files of 150 MiB, so the whole backlog stays within the eight generations.
(ulimit -f $((150 * 1024)); exec "$host_bin" "$work/log" 4 $((lines / 4)) 1000000000 20 1500 1 >/dev/null)
log_bytes=$(cat "$work"/log/* | wc -c)
files=$(ls "$work/log" | wc -l)
schema=$("$tavikctl" ship --schema)
tck=$(getconf CLK_TCK)

ship_round() {
    sql "DROP TABLE IF EXISTS tavik_log_lines, tavik_ship_positions"
    psql -X -q -v ON_ERROR_STOP=1 <<<"$schema"
    local t0 t1
    t0=$(now)
    "$tavikctl" ship --to postgresql:///postgres "$work/log" 2>>"$work/shipper.err" &
    shipper=$!
    until [[ $(sql "SELECT coalesce(sum(lines), 0) FROM tavik_ship_positions") -ge $lines ]]; do
        sleep 0.05
    done
    t1=$(now)
    echo "$(echo "$t1 - $t0" | bc)" >>"$work/ship.times"
    awk '/VmHWM/ {print $2}' "/proc/$shipper/status" >>"$work/ship.rss"
    awk -v t="$tck" '{print ($14 + $15) / t}' "/proc/$shipper/stat" >>"$work/ship.cpu"
    kill -TERM "$shipper"
    wait "$shipper" || true
    shipper=
}

copy_round() {
    sql "DROP TABLE IF EXISTS copy_lines"
    sql "CREATE TABLE copy_lines (LIKE tavik_log_lines INCLUDING ALL)"
    local t0 t1
    t0=$(now)
    psql -X -q -v ON_ERROR_STOP=1 -c "\\copy copy_lines FROM '$work/rows.copy'"
    t1=$(now)
    echo "$(echo "$t1 - $t0" | bc)" >>"$work/copy.times"
}

ship_round
psql -X -q -v ON_ERROR_STOP=1 -c "\\copy tavik_log_lines TO '$work/rows.copy'"
copy_round
for ((r = 1; r < rounds; ++r)); do
    ship_round
    copy_round
done

ship_s=$(median <"$work/ship.times")
copy_s=$(median <"$work/copy.times")
echo "backlog: $lines lines, $log_bytes bytes in $files files; $rounds rounds each, medians"
echo "ship:  $ship_s s ($(echo "$lines / $ship_s" | bc) lines/s), CPU $(median <"$work/ship.cpu") s ($(echo "scale=2; $(median <"$work/ship.cpu") * 1000000 / $lines" | bc) s a million lines), peak memory $(($(median <"$work/ship.rss") / 1024)) MiB"
echo "copy:  $copy_s s ($(echo "$lines / $copy_s" | bc) rows/s)"
echo "ratio: ship / \\copy = $(echo "scale=2; $ship_s / $copy_s" | bc)"
echo "ship times: $(tr '\n' ' ' <"$work/ship.times"); copy times: $(tr '\n' ' ' <"$work/copy.times")"

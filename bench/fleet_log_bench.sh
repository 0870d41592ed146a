#!/usr/bin/env bash
# `tavikctl log --from` on a large table: LINES rows of HOSTS hosts over one
# day (rows as the shipper stores them, made in SQL), in a private PostgreSQL
# on a Unix socket. Not a test: it measures and prints the median of RUNS
# runs of each, the whole command (start, libpq loaded, connection, output):
#   1. one host's hour (--host, --since, --until);
#   2. the whole fleet's last 10 lines (-n 10);
#   3. --grep over the day of every host, against psql running the same
#      SELECT (the statement the tool sends, with its values in place);
# and the tool's peak memory for that grep and for one host's whole day.
#
# usage: bench/fleet_log_bench.sh [BUILD_DIR]   (default build/i386)
# Environment: LINES (10000000), HOSTS (100), RUNS (5), KEEP (a folder for
# the work folder).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/i386}
case $build in -h | --help) sed -n '2,14p' "$0"; exit 0 ;; esac
tavikctl=$build/bin/tavikctl
[[ -x $tavikctl ]] || { echo "build $build first (scripts/build.sh i386)" >&2; exit 2; }
source "$root/tests/ship/pg_cluster.sh"
source "$root/tests/ship/fleet_tables.sh"
pg_check
[[ -z $pg_skip ]] || { echo "fleet_log_bench: $pg_skip" >&2; exit 2; }

lines=${LINES:-10000000}
hosts=${HOSTS:-100}
runs=${RUNS:-5}
each=$((lines / hosts))

work=$(mktemp -d /tmp/fleet_log_bench.XXXXXX)
cleanup() {
    pg_stop immediate
    [[ -n ${KEEP:-} ]] && cp -r "$work" "$KEEP"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }

pg_start "$work"
fleet_tables "$tavikctl"
day=1796083200  # 2026-12-01 00:00:00 UTC
start=$(date +%s.%N)
# Without the indexes while filling, then with them, as a table grown by
# shippers has them. One line in 100 holds the word the grep looks for.
psql -X -q -v ON_ERROR_STOP=1 <<SQL
DROP INDEX tavik_log_lines_host_time, tavik_log_lines_host_log_seq;
ALTER TABLE tavik_log_lines DROP CONSTRAINT tavik_log_lines_line_id;
INSERT INTO tavik_log_lines (line_id, host, log, thread, logged_at, message, prefix, file_offset, seq)
SELECT 'f' || lpad(to_hex(h), 15, '0') || '-' || n * 120, 'host-' || h,
       '/var/log/tavik/zalmsnmp.log', upper(lpad(to_hex(h * 16 + n % 4), 8, '0')), at,
       'r=1 t=' || n % 4 || ' n=' || n || ' ' || CASE WHEN n % 100 = 7 THEN 'needle ' ELSE '' END ||
       repeat('x', 40 + n % 60),
       '(T:' || upper(lpad(to_hex(h * 16 + n % 4), 8, '0')) || ')[' ||
       to_char(at AT TIME ZONE 'UTC', 'MM-DD HH24:MI:SS') || ':000] ',
       n * 120, n + 1
FROM generate_series(0, $hosts - 1) AS h, generate_series(0, $each - 1) AS n,
     LATERAL (SELECT to_timestamp($day + n * 86400.0 / $each)::timestamptz(0) AS at) AS t;
INSERT INTO tavik_ship_positions (host, log, position, lines, acked_at)
SELECT 'host-' || h, '/var/log/tavik/zalmsnmp.log', 'bench', $each, now()
FROM generate_series(0, $hosts - 1) AS h;
ALTER TABLE tavik_log_lines ADD CONSTRAINT tavik_log_lines_line_id UNIQUE (line_id);
CREATE INDEX tavik_log_lines_host_time ON tavik_log_lines (host, logged_at);
CREATE INDEX tavik_log_lines_host_log_seq ON tavik_log_lines (host, log, seq);
VACUUM ANALYZE tavik_log_lines;
SQL
echo "filled: $(sql "SELECT count(*) FROM tavik_log_lines") rows of $hosts hosts in $(echo "$(date +%s.%N) - $start" | bc) s;" \
    "table and indexes $(sql "SELECT pg_size_pretty(pg_total_relation_size('tavik_log_lines'))")"

median() {  # median COMMAND...: milliseconds, the median of $runs runs (one warm-up first)
    local i t0 t1 times=()
    "$@" >/dev/null
    for ((i = 0; i < runs; ++i)); do
        t0=$(date +%s%N)
        "$@" >/dev/null
        t1=$(date +%s%N)
        times+=($(((t1 - t0) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p" | awk '{printf "%.1f", $1 / 1000}'
}
url=postgresql:///postgres
hour=$((day + 12 * 3600))
count() { "$tavikctl" log --from "$url" "$@" | wc -l; }

echo "one host's hour: $(count --host host-42 --since @$hour --until @$((hour + 3599))) lines," \
    "$(median "$tavikctl" log --from "$url" --host host-42 --since @$hour --until @$((hour + 3599))) ms"
echo "the fleet's last 10 lines: $(median "$tavikctl" log --from "$url" -n 10) ms"
grep_select="SELECT t.host, t.log, t.line_id, t.thread, extract(epoch FROM t.logged_at)::bigint,
    t.message, encode(t.raw, 'hex'), t.file_offset, t.seq, t.prefix FROM tavik_log_lines t
    WHERE true AND t.logged_at >= to_timestamp($day) AND t.logged_at <= to_timestamp($((day + 86399)))
    AND ((coalesce(t.prefix, '') || t.message) COLLATE \"C\" LIKE '%needle%')
    ORDER BY t.logged_at, t.host, t.log, t.seq"
tool_ms=$(median "$tavikctl" log --from "$url" --grep needle --since @$day --until @$((day + 86399)))
psql_ms=$(median psql -X -Atq -c "$grep_select")
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "peak memory: --grep over the day $(peak_kib "$tavikctl" log --from "$url" --grep needle --since @$day --until @$((day + 86399))) KiB," \
    "one host's day $(peak_kib "$tavikctl" log --from "$url" --host host-42) KiB ($each lines)"
echo "--grep over the day of $hosts hosts: $(count --grep needle --since @$day --until @$((day + 86399))) lines," \
    "tavikctl $tool_ms ms, psql $psql_ms ms, ratio $(echo "scale=2; $tool_ms / $psql_ms" | bc)"

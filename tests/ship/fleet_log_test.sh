#!/usr/bin/env bash
# tavikctl log --from: the fleet's lines out of a private PostgreSQL, filled by
# the real shipper from logs this test writes, against the local viewer on
# the same files:
#   1. one host: the same bytes (text) and records (JSON) as log DIR;
#   2. three hosts: one stream in the order (time, host, line), each line
#      prefixed by its host;
#   3. every filter, as a table of cases, on a log written by hand whose
#      lines hold SQL's special characters (%, _, \, quotes, a statement),
#      a line without prefix and bytes that are not UTF-8: the same output
#      and exit status as log DIR with the same options;
#   4. -f while three shippers ship, one killed and started again: every line
#      once, each host's in its order; --cursor resumes after the last line;
#      a gap row shows in its place (JSON record, one line on standard error);
#   5. --stats per host;
#   6. a role that may only SELECT reads, follows and counts;
#   7. a password in the URL is refused, a database without the tables (or
#      with an older shipper's) told so;
#   8. on a million rows, one host's hour is read through the time index
#      (the plan of the statement the tool sends, from auto_explain).
#
# Environment: TAVIKCTL, LOG_HOST (tests/collector/log_host.c); KEEP (a folder:
# the work folder is copied there).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || skip "$pg_skip"
need_tool_library libpq.so.5
command -v jq >/dev/null || skip "jq is not installed"

make_work fleet_log_test
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1"; }
pg_start "$work" || fail "the cluster did not start"
url="postgresql:///postgres"

source "$here/fleet_tables.sh"
fleet_tables "$TAVIKCTL" numbered || fail "cannot make the tables"

rows() { sql "SELECT count(*) FROM tavik_log_lines${1:+ WHERE host = '$1'}" 2>/dev/null || echo 0; }
wait_rows() {  # wait_rows HOST N: the host's rows reach N (120 s at most)
    local tries=1200
    until [[ $(rows "$1") -ge $2 ]]; do ((--tries > 0)) || fail "$(rows "$1") rows of $1, not $2"; sleep 0.1; done
}
declare -A shipper_pid
start_shipper() {  # start_shipper HOST: ships $work/HOST
    "$TAVIKCTL" ship --to "$url" --cursor "$work/$1.state" --host "$1" "$work/$1" \
        2>>"$work/shipper-$1.err" &
    shipper_pid[$1]=$!
}
stop_shipper() {
    kill -TERM "${shipper_pid[$1]}"
    wait "${shipper_pid[$1]}" || fail "the shipper of $1 ended with $? on SIGTERM"
}
lines_in() { cat "$work/$1"/zalmsnmp.log* | tr -cd '\n' | wc -c; }
ship_all() {  # ship_all HOST: everything in its folder, then the shipper stops
    start_shipper "$1"
    wait_rows "$1" "$(lines_in "$1")"
    stop_shipper "$1"
}
from() { "$TAVIKCTL" log --from "$url" "$@"; }

# 1. One host: the same lines, and the same records, as log DIR.
mkdir "$work/h1" "$work/h2" "$work/h3"
# At once and slowly, so that the hosts' seconds interleave.
for h in 1 2 3; do "$LOG_HOST" "$work/h$h" 3 300 40000 20 300 "$h" >/dev/null & done
wait
for h in h1 h2 h3; do ship_all "$h"; done
"$TAVIKCTL" log "$work/h1" >"$work/local.txt"
from --host h1 >"$work/db.txt"
[[ -s $work/local.txt ]] || fail "the local viewer printed nothing"
cmp "$work/local.txt" "$work/db.txt" || fail "one host: the lines differ from log DIR"
# The ids hold the host's name as shipped (h1 here, the machine's name to
# log DIR), so of the ids the offsets are compared.
record='{offset_of_id: (.id | sub("^[0-9a-f]+-"; "")), thread, time, timestamp, prefix, message, message_base64, offset}'
"$TAVIKCTL" log "$work/h1" -o json | jq -c "$record" >"$work/local.json"
from --host h1 -o json | jq -c "$record" >"$work/db.json"
cmp "$work/local.json" "$work/db.json" || fail "one host: the JSON records differ from log DIR -o json"
[[ $(from --host h1 -o json | jq -r .host | sort -u) == h1 ]] || fail "the JSON records lack their host"
grep -q message_base64 "$work/db.json" || fail "no line with bytes that are not UTF-8 was compared"

# 2. Three hosts: one stream by time, then host, then the line's place.
for h in h1 h2 h3; do
    paste <("$TAVIKCTL" log "$work/$h" -o json --utc | jq -r '.timestamp | fromdate') \
        <("$TAVIKCTL" log "$work/$h" | sed "s/^/$h /") | awk -v h="$h" -F'\t' '{print $1 "\t" h "\t" NR "\t" $2}'
done | sort -t$'\t' -k1,1n -k2,2 -k3,3n | cut -f4 >"$work/merged.expected"
from >"$work/merged.txt"
cmp "$work/merged.expected" "$work/merged.txt" || fail "three hosts: not the merged order"
from --host h2 --host h3 | cut -d' ' -f1 | sort -u | tr '\n' ' ' | grep -qx 'h2 h3 ' ||
    fail "two --host: not their lines alone"
[[ $(cut -d' ' -f1 "$work/merged.txt" | uniq | wc -l) -gt 3 ]] || fail "the hosts' lines did not interleave"
from -n 5 >"$work/last5.txt"
cmp <(tail -5 "$work/merged.expected") "$work/last5.txt" || fail "-n 5 over three hosts"

# 3. Filters, on a log written by hand, against the viewer on the same file.
mkdir "$work/hand"
day=$(date -d yesterday +%m-%d)
date_of_day=$(date -d yesterday +%F)
{
    printf '(T:0000000A)[%s 10:00:00:001] start 100%% done\n' "$day"
    printf '(T:0000000B)[%s 10:00:01:002] file_name x_y\n' "$day"
    printf '(T:0000000A)[%s 10:00:02:003] path C:\\temp\\new\n' "$day"
    printf '(T:0000000B)[%s 10:00:03:004] it'"'"'s "quoted"\n' "$day"
    printf '(T:0000000A)[%s 10:00:04:005] '"'"'; DROP TABLE tavik_log_lines; --\n' "$day"
    printf '(T:0000000C)[%s 10:00:05:006] percent%%%%literal and under__score\n' "$day"
    printf 'a continuation without prefix\n'
    printf '(T:0000000C)[%s 10:00:06:007] Mixed CASE Word\n' "$day"
    printf '(T:0000000A)[%s 10:00:07:008] \xc3\x84\xc3\x96 unicode \xc3\xa4\n' "$day"
    printf '(T:0000000B)[%s 10:00:08:009] bad byte \xff here\n' "$day"
    printf '(T:0000000A)[%s 10:00:09:010] tab\there $1 ?\n' "$day"
} >"$work/hand/zalmsnmp.log"
ship_all hand
# A case's words are split at '|'.
d=$date_of_day
cases=(
    "--grep|%" "--grep|_" "--grep|\\" "--grep|'" '--grep|"' "--grep|100%" "--grep|x_y" "--grep|%%"
    "--grep|C:\\t" "--grep|'; DROP TABLE tavik_log_lines; --" "--grep|\$1" "--grep|?"
    "--grep|'|--grep|unicode" "-i|--grep|mixed case" "-i|--grep|DROP table" "-i|--grep|Ä"
    "--grep|(T:0000000C)" "--grep|nothing like this" "--grep|bad byte"
    "--regex|n[a-z]+e" "--regex|^\\(T:0000000A\\)" "-i|--regex|word\$" "--regex|[[:digit:]]{3}%"
    "--regex|^a cont" "--regex|(ab)?cont|--grep|%"
    "--thread|0000000B" "--thread|0000000A|--thread|0000000C" "--thread|0000000b|--grep|quoted"
    "--since|$d 10:00:03|--until|$d 10:00:06" "--since|$d 10:00:05" "--until|$d 10:00:00"
    "--since|$d 11:00" "-n|3" "-n|1|--grep|A" "-n|0" "-n|all|--thread|0000000C"
    "-o|json|--grep|byte" "-o|json|--thread|0000000C" "--strict" "--strict|--grep|a"
)
for c in "${cases[@]}"; do
    IFS='|' read -ra opts <<<"$c"
    local_rc=0 db_rc=0
    "$TAVIKCTL" log "$work/hand" "${opts[@]}" >"$work/case.local" 2>/dev/null || local_rc=$?
    from --host hand "${opts[@]}" >"$work/case.db" 2>/dev/null || db_rc=$?
    if [[ " ${opts[*]} " == *" json "* ]]; then
        jq -c "$record" <"$work/case.local" >"$work/case.local.j"
        jq -c "$record" <"$work/case.db" >"$work/case.db.j"
        mv "$work/case.local.j" "$work/case.local"
        mv "$work/case.db.j" "$work/case.db"
    fi
    cmp -s "$work/case.local" "$work/case.db" && [[ $local_rc == "$db_rc" ]] ||
        fail "case [${opts[*]}]: log DIR gave $local_rc and $(wc -l <"$work/case.local") lines, --from $db_rc and $(wc -l <"$work/case.db"): $(diff "$work/case.local" "$work/case.db" | head -4)"
done
[[ $(sql "SELECT count(*) FROM tavik_log_lines WHERE host = 'hand'") -eq 11 ]] ||
    fail "the hand-written log's rows changed"
echo "filters: ${#cases[@]} cases as log DIR gives them"

# 4. -f while three shippers ship, one of them killed and started again.
wait_lines() {  # wait_lines FILE N: FILE holds N lines (120 s at most)
    local tries=1200
    until [[ $(wc -l <"$1") -ge $2 ]]; do ((--tries > 0)) || fail "$(wc -l <"$1") lines in $1, not $2"; sleep 0.1; done
}
fleet=(--host f1 --host f2 --host f3)
mkdir "$work/f1" "$work/f2" "$work/f3"
"$TAVIKCTL" log --from "$url" "${fleet[@]}" -f -o json --cursor "$work/cursor" >"$work/follow.json" 2>"$work/follow.err" &
follower=$!
writers=()
for h in f1 f2 f3; do
    "$LOG_HOST" "$work/$h" 2 2000 150000 20 200 1 >/dev/null &
    writers+=($!)
    start_shipper "$h"
done
wait_rows f2 300
kill -KILL "${shipper_pid[f2]}"
wait "${shipper_pid[f2]}" 2>/dev/null || true
start_shipper f2
wait "${writers[@]}"
total=0
for h in f1 f2 f3; do
    wait_rows "$h" "$(lines_in "$h")"
    total=$((total + $(lines_in "$h")))
done
wait_lines "$work/follow.json" "$total"
kill -TERM "$follower"
wait "$follower" || fail "the follower ended with $? on SIGTERM"
jq -r '"\(.host) \(.seq) \(.id)"' "$work/follow.json" >"$work/follow.keys"
[[ $(wc -l <"$work/follow.keys") -eq $total ]] || fail "-f printed $(wc -l <"$work/follow.keys") lines, not $total"
[[ $(cut -d' ' -f1,3 "$work/follow.keys" | sort -u | wc -l) -eq $total ]] || fail "-f printed a line twice"
awk '{ if ($2 <= last[$1] + 0) { print "host " $1 ": seq " $2 " after " last[$1]; bad = 1 } last[$1] = $2 }
     END { exit bad }' "$work/follow.keys" || fail "-f skipped or reordered a host's lines"
for h in f1 f2 f3; do
    # (an id holds the host's name as shipped: the line is its offset and text)
    cmp <("$TAVIKCTL" log "$work/$h" -o json | jq -r '"\(.offset) \(.message)"') \
        <(jq -r "select(.host == \"$h\") | \"\\(.offset) \\(.message)\"" "$work/follow.json") ||
        fail "-f: the lines of $h are not those of log DIR in its order"
done
#    The cursor resumes after the last line printed: a second run of one host.
for h in f1 f2 f3; do stop_shipper "$h"; done
before=$(rows f1)
"$LOG_HOST" "$work/f1" 2 50 1000000 20 200 2 >/dev/null
start_shipper f1
wait_rows f1 $((before + 100))
stop_shipper f1
from "${fleet[@]}" --cursor "$work/cursor" -o json >"$work/resumed.json"
[[ $(wc -l <"$work/resumed.json") -eq 100 ]] || fail "the cursor resumed with $(wc -l <"$work/resumed.json") lines, not 100"
[[ $(jq -r .message "$work/resumed.json" | grep -c '^r=2 ') -eq 100 ]] || fail "the cursor resumed with old lines"
rc=0
from "${fleet[@]}" --cursor "$work/cursor" >/dev/null 2>&1 || rc=$?
[[ $rc -eq 1 ]] || fail "a cursor at the end: exit $rc, not 1 (nothing new)"
#    A gap row shows after the line it follows.
"$TAVIKCTL" log --from "$url" --host hand -f -n all -o json >"$work/gap.json" 2>"$work/gap.err" &
follower=$!
wait_lines "$work/gap.json" 11
sql "INSERT INTO tavik_log_gaps VALUES ('hand', (SELECT log FROM tavik_ship_positions WHERE host = 'hand'),
     'feedfacefeedface', 4096, 512, 'rotated out unread', now(), 11)"
printf '(T:0000000A)[%s 10:00:10:000] after the gap\n' "$day" >>"$work/hand/zalmsnmp.log"
ship_all hand
wait_lines "$work/gap.json" 13
kill -TERM "$follower"
wait "$follower" || fail "the follower ended with $? on SIGTERM"
[[ $(sed -n 12p "$work/gap.json" | jq -r '"\(.gap) \(.lost_bytes) \(.reason)"') == "true 512 rotated out unread" ]] ||
    fail "the gap record is not the 12th: $(sed -n 12p "$work/gap.json")"
[[ $(sed -n 13p "$work/gap.json" | jq -r .message) == "after the gap" ]] || fail "the line after the gap"
grep -q "lines lost on hand in .*: rotated out unread (512 bytes known)" "$work/gap.err" ||
    fail "no line on standard error for the gap: $(cat "$work/gap.err")"
from --host hand -n 2 2>"$work/gap-history.err" | tail -1 | grep -q "after the gap" || fail "-n 2 after the gap"
grep -q "rotated out unread" "$work/gap-history.err" || fail "the history does not show the gap among its lines"
#    The database stopped under the follower and started again: said once
#    each way, and the follow goes on after the line it stood at.
"$TAVIKCTL" log --from "$url" --host hand -f -n 1 >"$work/away.txt" 2>"$work/away.err" &
follower=$!
wait_lines "$work/away.txt" 1
pg_stop fast
tries=600
until grep -q "the database is away" "$work/away.err"; do
    ((--tries > 0)) || fail "the follower did not say the database went away"
    sleep 0.1
done
pg_restart || fail "the cluster did not start again"
printf '(T:0000000A)[%s 10:00:11:000] after the restart\n' "$day" >>"$work/hand/zalmsnmp.log"
ship_all hand
wait_lines "$work/away.txt" 2
kill -TERM "$follower"
wait "$follower" || fail "the follower ended with $? on SIGTERM"
[[ $(tail -1 "$work/away.txt") == *"] after the restart" ]] || fail "after the restart: $(cat "$work/away.txt")"
grep -q "the database is back" "$work/away.err" || fail "the follower did not say the database was back"
[[ $(grep -c "the database is away" "$work/away.err") -eq 1 ]] || fail "the outage was told more than once"

# 5. --stats per host.
from --stats -o json >"$work/stats.json"
[[ $(jq -r '.hosts[] | select(.host == "h1") | .lines' "$work/stats.json") -eq $(lines_in h1) ]] ||
    fail "--stats: the lines of h1: $(cat "$work/stats.json")"
[[ $(jq -r '.hosts[] | select(.host == "h1") | .bytes' "$work/stats.json") -eq $(cat "$work"/h1/zalmsnmp.log* | wc -c) ]] ||
    fail "--stats: the bytes of h1 are not those of its files"
[[ $(jq -r '.hosts[] | select(.host == "hand") | .gaps' "$work/stats.json") -eq 1 ]] || fail "--stats: the gaps of hand"
[[ $(jq -r '.hosts[] | select(.host == "h1") | .stored_seconds_ago >= 0' "$work/stats.json") == true ]] ||
    fail "--stats: no age of the shipper's last batch"
from --stats | grep -q '^all ' || fail "--stats: no line of all hosts"

# 6. A role that may only SELECT.
sql "CREATE ROLE reader LOGIN; GRANT SELECT ON tavik_log_lines, tavik_log_gaps, tavik_ship_positions TO reader"
reader="postgresql:///postgres?user=reader"
"$TAVIKCTL" log --from "$reader" --host h1 >"$work/reader.txt" || fail "the SELECT role cannot read"
cmp "$work/local.txt" "$work/reader.txt" || fail "the SELECT role reads other lines"
"$TAVIKCTL" log --from "$reader" --stats >/dev/null || fail "the SELECT role cannot count"
"$TAVIKCTL" log --from "$reader" --host h1 -f -n 3 >"$work/reader-follow.txt" 2>"$work/reader.err" &
follower=$!
wait_lines "$work/reader-follow.txt" 3
kill -TERM "$follower"
wait "$follower" || fail "the SELECT role's follow ended with $?"

# 7. A password in the URL.
rc=0
"$TAVIKCTL" log --from "postgresql://tavik:secret@/postgres" 2>"$work/password.err" || rc=$?
[[ $rc -eq 2 ]] && grep -q pgpass "$work/password.err" || fail "a password in the URL: exit $rc, $(cat "$work/password.err")"

#    A database without the shipper's tables, and one of an older shipper.
sql "CREATE DATABASE empty"
rc=0
"$TAVIKCTL" log --from "postgresql:///empty" 2>"$work/empty.err" || rc=$?
[[ $rc -eq 3 ]] && grep -q "no shipper's tables" "$work/empty.err" || fail "no tables: exit $rc, $(cat "$work/empty.err")"
psql -X -q -d empty -c "CREATE TABLE tavik_log_lines (line_id text); CREATE TABLE tavik_log_gaps ();
    CREATE TABLE tavik_ship_positions ()"
rc=0
"$TAVIKCTL" log --from "postgresql:///empty" 2>"$work/empty.err" || rc=$?
[[ $rc -eq 3 ]] && grep -q "older version" "$work/empty.err" || fail "old tables: exit $rc, $(cat "$work/empty.err")"

# 8. A million rows of 100 hosts over 11 days: one host's hour through the
#    time index, and the fleet's last lines without reading the table.
psql -X -q -v ON_ERROR_STOP=1 >/dev/null <<'SQL'
ALTER TABLE tavik_log_lines DISABLE TRIGGER USER;  -- numbered below
INSERT INTO tavik_log_lines (line_id, host, log, thread, logged_at, message, prefix, file_offset, seq)
SELECT 'bulk-' || i, 'bulk' || (i % 100), '/var/log/tavik/zalmsnmp.log', '0000000A',
       timestamptz '2026-12-01 00:00:00+00' + i * interval '1 second', 'line ' || i, NULL, i * 10,
       i / 100 + 1
FROM generate_series(1, 1000000) AS i;
ALTER TABLE tavik_log_lines ENABLE TRIGGER USER;
ANALYZE tavik_log_lines;
SQL
explain() { PGOPTIONS="-c session_preload_libraries=auto_explain -c auto_explain.log_min_duration=0" from "$@" >/dev/null; }
: >"$work/pg/server.log"
explain --host bulk7 --since @1796083200 --until @1796086800
grep -q "Index Scan.* on tavik_log_lines_host_time\|Index Scan.* using tavik_log_lines_host_time" "$work/pg/server.log" ||
    fail "one host's hour: no index scan: $(grep -A12 'Query Text' "$work/pg/server.log" | head -30)"
! grep -q "Seq Scan on tavik_log_lines" "$work/pg/server.log" || fail "one host's hour reads the whole table"
: >"$work/pg/server.log"
explain -n 10
grep -q "Index Scan.*tavik_log_lines_host_time" "$work/pg/server.log" || fail "the fleet's last lines: no index scan"
! grep -q "Seq Scan on tavik_log_lines" "$work/pg/server.log" ||
    fail "the fleet's last lines read the whole table: $(grep -A30 'Query Text' "$work/pg/server.log" | head -40)"
echo "PASS"

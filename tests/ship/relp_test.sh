#!/usr/bin/env bash
# tavikctl ship into rsyslog's imrelp with the shipped receiver configuration
# (address, port and folder set for the test): a host writes numbered lines
# from 4 threads with rotations; the receiver is killed with SIGKILL while
# data is in flight, and the shipper too, several times each. No line may be
# lost; a line may come twice only within a batch that was not acknowledged
# (at most one batch for each kill), and every repeat has the id of the
# first copy. Then a host that calls itself ../../evil: its file stays in
# the receiver's folder; and lines written just before SIGTERM are shipped.
#
# Environment: TAVIKCTL, LOG_HOST, CONFIGS (the receivers' folder);
# optionally LINES (each thread), RATE (bytes/s), KEEP.
set -euo pipefail

source "$(dirname "$0")/common.sh"
need_rsyslog imrelp
need_tool_library librelp.so.0

lines=${LINES:-15000}
rate=${RATE:-2000000}
threads=4
batch=1000  # kRelpBatchLines
kills=5

make_work ship_relp_test
mkdir -p "$work"/{log,received,spool,evil/a/b}
port=$((20000 + RANDOM % 40000))
sed -e "s|port=\"2514\"|port=\"$port\"|" -e "s|/var/log/tavik-fleet|$work/received|" \
    "$CONFIGS/tavik-relp-00-shared.conf" "$CONFIGS/tavik-relp-file.conf" >"$work/receiver.conf"
echo "global(workDirectory=\"$work/spool\")" >>"$work/receiver.conf"
rsyslogd -N1 -f "$work/receiver.conf" >"$work/check.out" 2>&1 ||
    { cat "$work/check.out"; fail "the receiver's configuration does not pass rsyslogd -N1"; }

start_shipper() {  # start_shipper LOG_FOLDER STATE [--host NAME]
    "$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$2" "${@:3}" "$1" \
        2>>"$work/shipper.err" &
    shipper_pid=$!
}
received() { { cat "$work"/received/*.ndjson 2>/dev/null || true; } | wc -l; }

start_receiver "$work/receiver.conf"
start_shipper "$work/log" "$work/state"
(ulimit -f 4096; exec "$LOG_HOST" "$work/log" "$threads" "$lines" "$rate" 20 1500 1 >/dev/null) &
host_pid=$!

for _ in $(seq $kills); do
    sleep "0.$((RANDOM % 9))"
    before=$(received)
    kill_receiver
    sleep 0.5
    start_receiver "$work/receiver.conf"
    sleep "0.$((RANDOM % 9))"
    kill -KILL "$shipper_pid"
    wait "$shipper_pid" 2>/dev/null || true
    start_shipper "$work/log" "$work/state"
    echo "receiver killed at $before lines received"
done
wait "$host_pid" || fail "the host failed"
stop_shipper

total=$((threads * lines))
grep -ho 'r=[0-9]* t=[0-9]* n=[0-9]* ' "$work"/received/*.ndjson | sort >"$work/numbers"
grep -ho '"id":"[^"]*"' "$work"/received/*.ndjson | sort >"$work/ids"
distinct=$(uniq "$work/numbers" | wc -l)
copies=$(wc -l <"$work/numbers")
repeats=$((copies - distinct))
distinct_ids=$(uniq "$work/ids" | wc -l)
echo "received $copies records, $distinct distinct lines of $total, $repeats repeats" \
    "(at most $((2 * kills * batch)) allowed: one batch for each kill)"
[[ $distinct -eq $total ]] || fail "$((total - distinct)) lines lost"
[[ $distinct_ids -eq $distinct ]] || fail "$distinct_ids distinct ids for $distinct lines"
[[ $repeats -le $((2 * kills * batch)) ]] || fail "more repeats than the unacknowledged batches"
"$TAVIKCTL" ship --status --cursor "$work/state" -o json | grep -q '"bytes_behind":0' ||
    fail "the status after the end is not 0 bytes behind"

# A host name meant to climb out of the folder.
mkdir "$work/evil/log"
"$LOG_HOST" "$work/evil/log" 1 10 1000000 20 1500 1 >/dev/null
start_shipper "$work/evil/log" "$work/evil/state" --host "../../evil"
evil_came() { ls "$work"/received/ | grep -q evil; }
wait_until 120 "the evil host's lines did not come" evil_came
stop_shipper
outside=$(find "$work" -name '*evil*' -newer "$work/receiver.conf" -not -path "$work/received/*" \
    -not -path "$work/evil" -not -path "$work/evil/*" | wc -l)
[[ $outside -eq 0 ]] || fail "a file outside the receiver's folder: $(find "$work" -name '*evil*')"
# Lines written just before SIGTERM, while the shipper rests between reads
# at the end of the log, are shipped before it ends (a read older than the
# signal does not count as caught up).
mkdir -p "$work/tail/log"
start_shipper "$work/tail/log" "$work/tail/state" --host tail
"$LOG_HOST" "$work/tail/log" 4 1000 4000000 20 1500 2 >/dev/null
stop_shipper
tail_lines=$(grep -c 'r=2 ' "$work/received/host-tail.ndjson" 2>/dev/null || true)
[[ $tail_lines -eq 4000 ]] || fail "$tail_lines of 4000 lines written before SIGTERM shipped"
echo "PASS"

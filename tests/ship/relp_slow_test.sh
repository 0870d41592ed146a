#!/usr/bin/env bash
# tavikctl ship into a slow RELP receiver: rsyslog's imrelp with no queue
# before an omprog action that confirms each message only after a pause
# (PAUSE seconds, 0.15 by default: about 6 messages a second), so a batch's
# answers come no faster than the action stores. The lines must arrive, each
# once while nothing fails (LINES take longer than the 30 s a session of
# unknown pace may last, so a batch sized without the pace would be cut at
# its deadline and sent again); then the receiver is killed while a batch is
# in flight: the lines it had not confirmed come again, and the repeats stay
# within the one batch in flight.
#
# Environment: TAVIKCTL, LOG_HOST; optionally LINES (each part), PAUSE, KEEP.
set -euo pipefail

source "$(dirname "$0")/common.sh"
need_rsyslog imrelp omprog
need_tool_library librelp.so.0

lines=${LINES:-250}
pause=${PAUSE:-0.15}
in_flight=64  # the most lines of one batch at a slow receiver (the first batch)

make_work ship_relp_slow_test
mkdir -p "$work"/{log,spool}
port=$((20000 + RANDOM % 40000))
cat >"$work/store.sh" <<STORE
#!/usr/bin/env bash
# Confirms its start, then each message once it is in the file.
echo OK
while IFS= read -r line; do
    sleep $pause
    printf '%s\n' "\$line" >>"$work/received.ndjson"
    echo OK
done
STORE
chmod +x "$work/store.sh"
cat >"$work/receiver.conf" <<CONF
global(workDirectory="$work/spool" maxMessageSize="8m")
module(load="imrelp")
module(load="omprog")
input(type="imrelp" address="127.0.0.1" port="$port" ruleset="slow" maxDataSize="8m")
template(name="line" type="string" string="%msg%\n")
ruleset(name="slow" queue.type="Direct") {
    action(type="omprog" binary="$work/store.sh" template="line" confirmMessages="on"
           queue.type="Direct" action.resumeRetryCount="-1")
}
CONF

copies() { grep -c "r=$1 " "$work/received.ndjson" 2>/dev/null || true; }  # copies RUN
distinct() { { grep -o "r=$1 t=0 n=[0-9]* " "$work/received.ndjson" 2>/dev/null || true; } | sort -u | wc -l; }
has_all() { [[ $(distinct "$1") -ge $2 ]]; }  # has_all RUN LINES
more_than() { [[ $(copies "$1") -gt $2 ]]; }

start_receiver "$work/receiver.conf"
"$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/state" "$work/log" \
    2>>"$work/shipper.err" &
shipper_pid=$!

# 1. A slow receiver and nothing failing: each line once.
"$LOG_HOST" "$work/log" 1 "$lines" 100000000 20 200 1 >/dev/null
wait_until 300 "the lines did not all come from a slow receiver" has_all 1 "$lines"
echo "part 1: $(copies 1) records for $lines lines"
[[ $(copies 1) -eq $lines ]] || fail "$(($(copies 1) - lines)) repeats with nothing failing"

# 2. The receiver killed while a batch is in flight, then back. (The host's
# second run begins the log again, as a switch-on does.)
"$LOG_HOST" "$work/log" 1 "$lines" 100000000 20 200 2 >/dev/null
wait_until 300 "no lines of the second run came" more_than 2 $((lines / 3))
kill_receiver
start_receiver "$work/receiver.conf"
wait_until 300 "the lines did not all come after the kill" has_all 2 "$lines"
stop_shipper
repeats=$(($(copies 2) - lines))
echo "part 2: $(copies 2) records for $lines lines, $repeats repeats after one kill (at most $in_flight)"
((repeats >= 0 && repeats <= in_flight)) || fail "$repeats repeats after one kill"
echo "PASS"

#!/usr/bin/env bash
# The debug log's path into a central collector, with real rsyslog daemons:
# a host logs through three rotations; tavikctl writes its lines as JSON into
# a spool; a sending rsyslogd reads the spool and forwards it over TCP to a
# receiving rsyslogd that writes a file. In the middle, across a rotation,
# the sending side (tavikctl and its rsyslogd) is stopped and started again.
# Every line must arrive once, in order per thread, with thread and time.
#
# The host runs under a file size limit (ulimit -f), which the library takes
# as its rotation threshold, so that three rotations take some 30 MB.
#
# Environment: TAVIKCTL, LOG_HOST, CHECK (received_check), CONFIGS (the
# shipped rsyslog files), and optionally THREADS, LINES (each), RATE
# (bytes/s), SHORTEST and LONGEST (a message's filler), LIMIT_KIB (the host's
# file size limit), HOLD_RECEIVER (set: the receiver is stopped while 256 KiB
# more are spooled, before the sending side stops, so that it stops with lines in flight; rsyslog
# then sends one line twice), KEEP (a folder: the work folder is copied there).
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
command -v rsyslogd >/dev/null || skip "rsyslogd is not installed (scripts/deps.sh rsyslog)"
rsyslogd -v >/dev/null 2>&1 || skip "rsyslogd does not run here: $(rsyslogd -v 2>&1 | head -1)"

threads=${THREADS:-4}
lines=${LINES:-10000}
rate=${RATE:-4000000}
shortest=${SHORTEST:-20}
longest=${LONGEST:-1500}
limit_kib=${LIMIT_KIB:-8192}

work=$(mktemp -d /tmp/collector_test.XXXXXX)
declare -A running=()  # name -> pid
stop() {  # stop NAME: SIGTERM, then SIGKILL if it has not ended within 120 s
    local name=$1 pid=${running[$1]:-}
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    wait_for 120 ended "$pid" || true
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "running[$name]"
}
cleanup() {
    local name
    for name in host shipper sender receiver; do stop "$name"; done
    [[ -n ${KEEP:-} ]] && cp -r "$work" "$KEEP"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*"; for f in "$work"/*/internal.log "$work"/shipper.err; do
    [[ -s $f ]] && { echo "--- $f"; tail -20 "$f"; }; done; exit 1; }
# Every wait is for an event, with a limit far above what a passing run
# takes on a busy machine.
wait_for() {  # wait_for SECONDS TEST...: polls every 50 ms
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.05; done
}
ended() { ! kill -0 "$1" 2>/dev/null || [[ $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) == Z ]]; }
stopped() { [[ $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) == T ]]; }
spooled() { stat -c %s "$work/spool/log.ndjson"; }
grown() { (($(spooled) >= $1)); }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

mkdir -p "$work"/{log,spool,sender,receiver,received}
for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    listening || break
done

# The shipped configurations, pointed at this test's folders and port.
cat >"$work/receiver.conf" <<CONF
global(workDirectory="$work/receiver" maxMessageSize="64k")
*.* action(type="omfile" file="$work/receiver/internal.log")
CONF
sed -e "s|port=\"10514\"|address=\"127.0.0.1\" port=\"$port\"|" -e "s|/var/log/tavik|$work/received|" \
    "$CONFIGS/rsyslog-receiver.conf" >>"$work/receiver.conf"
cat >"$work/sender.conf" <<CONF
global(workDirectory="$work/sender" maxMessageSize="64k")
*.* action(type="omfile" file="$work/sender/internal.log")
CONF
sed -e "s|/var/lib/tavik-logship|$work/spool|" -e "s|collector.example.net|127.0.0.1|" \
    -e "s|port=\"10514\"|port=\"$port\"|" "$CONFIGS/rsyslog-sender.conf" >>"$work/sender.conf"
for side in receiver sender; do
    rsyslogd -N1 -f "$work/$side.conf" >"$work/$side/check.out" 2>&1 ||
        fail "the $side configuration: $(cat "$work/$side/check.out")"
done

start_rsyslogd() {  # start_rsyslogd SIDE
    rsyslogd -n -f "$work/$1.conf" -i "$work/$1/rsyslogd.pid" >>"$work/$1/stdout" 2>&1 &
    running[$1]=$!
}
start_shipper() {
    "$TAVIKCTL" log "$work/log" -f -o json --cursor "$work/spool/cursor" \
        >>"$work/spool/log.ndjson" 2>>"$work/shipper.err" &
    running[shipper]=$!
}
received_lines() { cat "$work"/received/*.ndjson 2>/dev/null | wc -l; }
all_received() {
    kill -0 "${running[shipper]}" 2>/dev/null || fail "tavikctl ended: $(cat "$work/shipper.err")"
    test "$(received_lines)" -ge "$written"
}

start_rsyslogd receiver
wait_for 120 listening || fail "the receiver does not listen on 127.0.0.1:$port"
touch "$work/spool/log.ndjson"
start_shipper
start_rsyslogd sender

(ulimit -f "$limit_kib" && exec "$LOG_HOST" "$work/log" "$threads" "$lines" "$rate" "$shortest" "$longest") \
    >"$work/host.out" &
running[host]=$!
wait_for 120 test -e "$work/log/zalmsnmp.log.1" || fail "no first rotation"
# The receiver held up first, so that the sender stops with lines queued:
# it stops once 256 KiB more were spooled.
if [[ -n ${HOLD_RECEIVER:-} ]]; then
    kill -STOP "${running[receiver]}"
    wait_for 120 stopped "${running[receiver]}" || fail "the receiver did not stop"
    wait_for 120 grown $(($(spooled) + 262144)) || fail "nothing spooled while the receiver was held"
fi
stop shipper
stop sender
[[ -n ${HOLD_RECEIVER:-} ]] && kill -CONT "${running[receiver]}"
logged() { cat "$work"/log/zalmsnmp.log* | wc -l; }
down_at=$(logged)
wait_for 120 test -e "$work/log/zalmsnmp.log.2" || fail "no rotation while the sender was down"
up_at=$(logged)
start_shipper
start_rsyslogd sender

wait "${running[host]}" || fail "the host failed"
last_line_at=$(date +%s.%N)
unset "running[host]"
written=$(cat "$work/host.out")
[[ -e $work/log/zalmsnmp.log.3 ]] || fail "fewer than three rotations"
wait_for 120 all_received || true
arrived_at=$(date +%s.%N)
stop shipper
stop sender
stop receiver

echo "host: $threads threads, $written lines, $(du -cb "$work"/log/zalmsnmp.log* | tail -1 | cut -f1) bytes in $(ls "$work/log" | wc -l) files"
echo "sending side stopped after the first rotation, started after the second: $((up_at - down_at)) lines written meanwhile"
echo "spool: $(wc -l <"$work/spool/log.ndjson") JSON lines; cursor: $(cat "$work/spool/cursor")"
awk -v a="$arrived_at" -v b="$last_line_at" \
    'BEGIN { printf "the receiver had the last line %.2f s after it was written\n", a - b }'
echo "a line received: $(head -1 "$work"/received/*.ndjson | cut -c1-300)..."
[[ -s $work/shipper.err ]] && fail "tavikctl said: $(cat "$work/shipper.err")"
"$CHECK" "$work"/received/*.ndjson "$threads" "$lines" || fail "lines lost, doubled or out of order"

#!/usr/bin/env bash
# tavikctl ship into a slow RELP receiver: imrelp with no queue before an
# omprog action that confirms each message after PAUSE seconds (0.04 by
# default, a receiver of about 25 messages a second at best). Ships LINES
# lines (10,000) written before the shipper starts and prints the time to
# the last one, messages a second, repeats and the stop's status; with
# KILL_AT=N the receiver is killed once N records have come, and started
# again (the repeats then are what was in flight).
#
#   bench/relp_slow_bench.sh BUILD_DIR      (e.g. build/x86_64)
set -euo pipefail
build=${1:?usage: bench/relp_slow_bench.sh BUILD_DIR}
lines=${LINES:-10000}
pause=${PAUSE:-0.04}
kill_at=${KILL_AT:-0}
tool=$build/bin/tavikctl
host=$build/bin/collector_log_host
work=$(mktemp -d /tmp/relp_slow_bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 40000))
mkdir -p "$work"/{log,spool}
cat >"$work/store.sh" <<STORE
#!/usr/bin/env bash
echo OK
while IFS= read -r line; do sleep $pause; printf '%s\n' "\$line" >>"$work/received"; echo OK; done
STORE
chmod +x "$work/store.sh"
cat >"$work/receiver.conf" <<CONF
global(workDirectory="$work/spool")
module(load="imrelp")
module(load="omprog")
input(type="imrelp" address="127.0.0.1" port="$port" ruleset="slow")
template(name="line" type="string" string="%msg%\n")
ruleset(name="slow" queue.type="Direct") {
    action(type="omprog" binary="$work/store.sh" template="line" confirmMessages="on"
           queue.type="Direct" action.resumeRetryCount="-1")
}
CONF
receiver() {
    rsyslogd -n -f "$work/receiver.conf" -i "$work/pid" 2>>"$work/receiver.err" &
    receiver_pid=$!
    pids+=("$receiver_pid")
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.05; done
}
count() { if [[ -e $work/received ]]; then grep -c . "$work/received" || true; else echo 0; fi; }
receiver
"$host" "$work/log" 1 "$lines" 100000000 20 200 1 >/dev/null
start=$(date +%s.%N)
"$tool" ship --to "relp://127.0.0.1:$port" --cursor "$work/state" "$work/log" 2>"$work/shipper.err" &
shipper=$!
pids+=("$shipper")
if ((kill_at > 0)); then
    until (($(count) >= kill_at)); do sleep 0.05; done
    kill -KILL "$receiver_pid"
    wait "$receiver_pid" 2>/dev/null || true
    receiver
fi
distinct() { { grep -o 'n=[0-9]* ' "$work/received" 2>/dev/null || true; } | sort -u | wc -l; }
until (($(count) >= lines)) && (($(distinct) >= lines)); do sleep 0.2; done
end=$(date +%s.%N)
kill -TERM "$shipper"
rc=0
wait "$shipper" || rc=$?
copies=$(count)
seconds=$(echo "$end - $start" | bc)
echo "$lines lines, pause $pause s, kill at ${kill_at}: $seconds s, $copies records," \
    "$((copies - lines)) repeats, $(echo "scale=1; $copies / $seconds" | bc) messages/s, stop status $rc"

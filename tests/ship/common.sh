# What the shipper's tests share, sourced after pg_cluster.sh where a test
# needs a cluster:
#   skip REASON                 exit 77 (ctest: skipped) with the reason
#   need_tool_library SONAME    skip unless the tool's architecture has it
#   need_rsyslog MODULE...      skip unless rsyslogd and these modules are there
#   make_work NAME              a work folder ($work), removed on every way
#                               out after the test's running jobs are killed
#                               and the cluster (pg_stop) if one was started
#   fail MESSAGE                the message, the tails of $work/*.err, exit 1
#   wait_until SECONDS WHAT CMD...  polls CMD until it succeeds; fails with
#                               "WHAT" after SECONDS (a limit no passing run nears)
#   start_receiver CONF         rsyslogd -n -f CONF until it listens on $port
#   kill_receiver               SIGKILL, and wait for it
#   stop_shipper                SIGTERM to $shipper_pid; fails unless it was still
#                               running and then ends with 0
#   stop_shipper_twice          SIGTERM, and once the shipper has taken it (two
#                               pending at once are one) a second; its status in $rc
skip() { echo "SKIP: $*"; exit 77; }
# A command that ends the test through set -e says which.
set -E
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" exited with $?"' ERR

need_tool_library() {
    local bits dir
    bits=$(od -An -tx1 -j4 -N1 "$TAVIKCTL" | tr -d ' ')
    dir=$([[ $bits == 01 ]] && echo /usr/lib/i386-linux-gnu || echo /usr/lib/x86_64-linux-gnu)
    [[ -e $dir/$1 ]] || skip "$1 is not installed in $dir (scripts/deps.sh)"
}

need_rsyslog() {
    command -v rsyslogd >/dev/null || skip "rsyslogd is not installed (scripts/deps.sh rsyslog)"
    local modules m
    modules=$(ls -d /usr/lib/*/rsyslog 2>/dev/null | head -1)
    for m in "$@"; do
        [[ -e $modules/$m.so ]] || skip "rsyslog's $m is not installed (scripts/deps.sh)"
    done
}

make_work() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    trap cleanup EXIT
    trap 'echo "FAIL: stopped by a signal"; exit 1' INT TERM HUP
}
cleanup() {
    local p
    # Only this shell's jobs that still run: no process id is used again.
    for p in $(jobs -p); do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null
    declare -F pg_stop >/dev/null && pg_stop immediate
    [[ -n ${KEEP:-} ]] && cp -r "$work" "$KEEP"
    rm -rf "$work"
}
fail() {
    echo "FAIL: $*"
    local f
    for f in "$work"/*.err "$work"/pg/server.log; do
        [[ -s $f ]] && { echo "--- $f"; { grep -v 'imrelp\[' "$f" || true; } | tail -20; }
    done
    exit 1
}

wait_until() {
    local until=$((SECONDS + $1)) what=$2
    shift 2
    until "$@"; do ((SECONDS < until)) || fail "$what"; sleep 0.05; done
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
start_receiver() {
    rsyslogd -n -f "$1" -i "$work/receiver.pid" 2>>"$work/receiver.err" &
    receiver_pid=$!
    wait_until 60 "the receiver does not listen" listening
}
kill_receiver() {
    kill -KILL "$receiver_pid"
    wait "$receiver_pid" 2>/dev/null || true
}
stop_shipper() {
    local rc=0
    if ! kill -TERM "$shipper_pid" 2>/dev/null; then
        wait "$shipper_pid" || rc=$?
        fail "the shipper ended by itself (status $rc) before SIGTERM"
    fi
    wait "$shipper_pid" || rc=$?
    shipper_pid=
    [[ $rc -eq 0 ]] || fail "the shipper ended with $rc on SIGTERM"
}
term_taken() {  # the shipper holds no pending SIGTERM (bit 15 of the masks)
    local masks
    masks=$(awk '/^(SigPnd|ShdPnd):/ { print $2 }' "/proc/$shipper_pid/status" 2>/dev/null) || return 0
    local m
    for m in $masks; do (((16#$m >> 14) & 1)) && return 1; done
    return 0
}
stop_shipper_twice() {
    kill -TERM "$shipper_pid"
    wait_until 120 "the shipper did not take SIGTERM" term_taken
    kill -TERM "$shipper_pid" 2>/dev/null || true
    rc=0
    wait "$shipper_pid" || rc=$?
    shipper_pid=
}

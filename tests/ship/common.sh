# What the shipper's tests share, sourced after pg_cluster.sh where a test
# needs a cluster:
#   skip REASON                 exit 77 (ctest: skipped) with the reason
#   need_tool_library SONAME    skip unless the tool's architecture has it
#   need_rsyslog MODULE...      skip unless rsyslogd and these modules are there
#   make_work NAME              a work folder ($work), removed on every way
#                               out after the test's running jobs are killed
#                               and the cluster (pg_stop) if one was started
#   fail MESSAGE                the message, the tails of $work/*.err, exit 1
#   start_receiver CONF         rsyslogd -n -f CONF until it listens on $port
#   kill_receiver               SIGKILL, and wait for it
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
        [[ -s $f ]] && { echo "--- $f"; grep -v 'imrelp\[' "$f" | tail -20; }
    done
    exit 1
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
start_receiver() {
    rsyslogd -n -f "$1" -i "$work/receiver.pid" 2>>"$work/receiver.err" &
    receiver_pid=$!
    local tries=100
    until listening; do ((--tries > 0)) || fail "the receiver does not listen"; sleep 0.05; done
}
kill_receiver() {
    kill -KILL "$receiver_pid"
    wait "$receiver_pid" 2>/dev/null || true
}

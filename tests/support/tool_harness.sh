# The shell suites' harness of tavikctl, sourced: fail, run, check, expect,
# exactly, the waits for events (wait_for and its conditions) and stop. The
# suite sets tool (the tool), work (a scratch folder, which holds out and
# err), and may set input (standard input, /dev/null by default), xml_check
# (0: an envelope printed need not be well-formed), SANITIZED and wait_limit.

cases=0 failures=0 skipped=0
xml_check=${xml_check:-1}
input=${input:-/dev/null}

fail() {
    echo "FAIL: $case_line: $*"
    echo "  stdout: $(head -c 600 "$work/out" 2>/dev/null)"
    echo "  stderr: $(head -c 600 "$work/err" 2>/dev/null)"
    failures=$((failures + 1))
}

# run [VAR=VALUE...] -- ARG...: the tool's exit code in $code, its output in
# $work/out and $work/err.
run() {
    local envs=()
    while [[ $1 != -- ]]; do envs+=("$1"); shift; done
    shift
    env ${envs[@]+"${envs[@]}"} "$tool" "$@" >"$work/out" 2>"$work/err" <"$input"
    code=$?
}

# check [VAR=VALUE...] -- ARG...: run as one case of its own, named after
# its command line.
check() {
    local args=("$@")
    while [[ ${args[0]} != -- ]]; do args=("${args[@]:1}"); done
    case_line="tavikctl ${args[*]:1}"
    cases=$((cases + 1))
    run "$@"
}

# expect CODE STREAM TEXT [VAR=VALUE...] -- ARG...
# STREAM out or err: TEXT occurs there; out=: standard output is TEXT and one
# line feed. A failure (but in demo) leaves standard output empty and writes one line,
# "tavikctl: ...", to standard error (the debug log's notice aside).
expect() {
    local want=$1 stream=$2 text=$3
    shift 3
    if [[ ${SANITIZED:-0} == 1 && " $* " == *" LD_PRELOAD="* ]]; then
        case_line="tavikctl $*"
        cases=$((cases + 1)) skipped=$((skipped + 1))
        return
    fi
    check "$@"
    local before=$failures
    [[ $code == "$want" ]] || fail "exit code $code, expected $want"
    case $stream in
        out=) [[ "$(cat "$work/out"; echo .)" == "$text"$'\n.' ]] || fail "standard output is not exactly: $text" ;;
        *) grep -qF -- "$text" "$work/$stream" || fail "std$stream lacks: $text" ;;
    esac
    local logged=0
    [[ " $* " == *" --log"* ]] && logged=1
    if [[ $want != 0 ]]; then
        # demo prints its tour before it tells what went wrong.
        [[ " $* " != *" demo "* && -s $work/out ]] && fail "standard output is not empty"
        if [[ $logged == 0 ]]; then
            [[ $(wc -l <"$work/err") == 1 && $(head -c 10 "$work/err") == "tavikctl: " ]] ||
                fail "standard error is not one line 'tavikctl: ...'"
        fi
    else
        [[ $logged == 0 && -s $work/err ]] && fail "standard error is not empty"
        if [[ $xml_check == 1 && $(head -c 6 "$work/out") == "<ROOT>" ]]; then
            xmllint --noout "$work/out" 2>"$work/xmllint" || fail "not well-formed: $(cat "$work/xmllint")"
        fi
    fi
    [[ $failures == "$before" ]]
}

# exactly CODE STDOUT STDERR [VAR=VALUE...] -- ARG...: both streams are the
# texts given (each with a line feed unless empty), whatever the exit code.
exactly() {
    local want=$1 out=$2 err=$3
    shift 3
    check "$@"
    [[ $code == "$want" ]] || fail "exit code $code, expected $want"
    [[ "$(cat "$work/out")" == "$out" ]] || fail "standard output: $(diff <(echo "$out") "$work/out" | head -10)"
    [[ "$(cat "$work/err")" == "$err" ]] || fail "standard error is not: $err"
}

# Waiting. A case waits for an event, never for a time: each wait below polls
# its condition every 50 ms up to wait_limit seconds (120 unless set), far
# longer than a passing run ever takes on a busy machine, and returns 1 when
# the limit passes so that the case fails saying what did not come.
wait_limit=${wait_limit:-120}

# wait_for COMMAND...: until COMMAND succeeds.
wait_for() {
    local deadline=$((SECONDS + wait_limit))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# has_lines FILE N, has_bytes FILE N: FILE holds at least N lines, N bytes.
has_lines() { [[ $(wc -l <"$1" 2>/dev/null || echo 0) -ge $2 ]]; }
has_bytes() { [[ $(stat -c %s "$1" 2>/dev/null || echo 0) -ge $2 ]]; }
# wait_lines FILE N, wait_bytes FILE N: until they hold it.
wait_lines() { wait_for has_lines "$@"; }
wait_bytes() { wait_for has_bytes "$@"; }

# is_tool PID: the process runs the tool (not yet the shell's child before
# its exec).
is_tool() { [[ $(readlink -f "/proc/$1/exe" 2>/dev/null) == "$(readlink -f "$tool")" ]]; }

# blocks PID [SIGNAL]: the tool blocks SIGNAL (INT by default), as it does
# from the moment its follow can end cleanly on a signal.
blocks() {
    local mask number
    number=$(kill -l "${2:-INT}")
    is_tool "$1" || return 1
    mask=$(awk '/^SigBlk:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
    [[ -n $mask ]] && (((16#$mask >> (number - 1)) & 1))
}
wait_blocked() { wait_for blocks "$@"; }

# in_state PID STATES: the process's state (R, S, D, T, t, Z...) is one of STATES.
in_state() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ $2 == *"${stat%% *}"* ]]
}
wait_state() { wait_for in_state "$@"; }

# The numbers of the system calls a process sleeps in, for 64- and 32-bit x86.
declare -A syscall_numbers=(
    [64:poll]="7 271" [64:read]="0" [64:write]="1 20" [64:sleep]="35 230" [64:futex]="202"
    [32:poll]="168 309 414" [32:read]="3" [32:write]="4 146" [32:sleep]="162 265 407"
    [32:futex]="240 422"
)
# in_call PID CALL: the process sleeps in CALL (poll, read, write, sleep or
# futex), as /proc/PID/syscall tells: the tool has reached its wait.
in_call() {
    local bits=64 class number
    class=$(od -An -tu1 -j4 -N1 "/proc/$1/exe" 2>/dev/null) || return 1
    [[ ${class// /} == 1 ]] && bits=32
    in_state "$1" S || return 1
    read -r number _ <"/proc/$1/syscall" 2>/dev/null || return 1
    [[ " ${syscall_numbers[$bits:$2]} " == *" $number "* ]]
}
wait_call() { wait_for in_call "$@"; }

# holds PID FILE: the process has FILE open.
holds() {
    local fd want
    want=$(readlink -f "$2")
    for fd in /proc/"$1"/fd/*; do
        [[ $(readlink "$fd" 2>/dev/null) == "$want" ]] && return 0
    done
    return 1
}
wait_holds() { wait_for holds "$@"; }

# ended PID: the process is gone (or a zombie, its status not yet collected).
ended() { ! kill -0 "$1" 2>/dev/null || in_state "$1" Z; }

# newer_than FILE: a file written now gets a later modification time than
# FILE (the file system's clock is coarse: writes close together share one).
newer_than() {
    : >"$work/.clock"
    [[ $work/.clock -nt $1 ]]
}
# wait_clock_past FILE: until what is written next is newer than FILE.
wait_clock_past() { wait_for newer_than "$1"; }

# stop SIGNAL PID: sends the signal and collects the exit code in $code; a
# tool that does not end within the limit is killed and fails the case.
stop() {
    kill -"$1" "$2"
    wait_for ended "$2" || { kill -KILL "$2"; fail "SIG$1 did not end the tool"; }
    wait "$2"
    code=$?
}

# summary NAME: the count of the cases, and the status of the suite.
summary() {
    echo "$1: $cases cases, $failures failed, $skipped skipped"
    [[ $failures == 0 ]]
}

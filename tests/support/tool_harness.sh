# The shell suites' harness of tavikctl, sourced: fail, run, check, expect,
# exactly. The suite sets tool (the tool), work (a scratch folder, which holds
# out and err), and may set input (standard input, /dev/null by default),
# xml_check (0: an envelope printed need not be well-formed) and SANITIZED.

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

# stop SIGNAL PID: sends the signal and collects the exit code in $code; a
# tool that does not end within a minute is killed and fails the case.
stop() {
    local tries=0
    kill -"$1" "$2"
    while kill -0 "$2" 2>/dev/null; do
        ((tries++ < 1200)) || { kill -KILL "$2"; fail "SIG$1 did not end the tool"; break; }
        sleep 0.05
    done
    wait "$2"
    code=$?
}

# summary NAME: the count of the cases, and the status of the suite.
summary() {
    echo "$1: $cases cases, $failures failed, $skipped skipped"
    [[ $failures == 0 ]]
}

#!/usr/bin/env bash
# tavikctl log -o json and --cursor on small logs made here.
# Environment: TAVIKCTL.
set -uo pipefail

tool=$TAVIKCTL
work=$(mktemp -d)
follower=
trap '[[ -n $follower ]] && kill "$follower" 2>/dev/null; rm -rf "$work"' EXIT
log=$work/log
cursor=$work/cursor
mkdir -p "$log"
# shellcheck source=../support/tool_harness.sh
source "$(dirname "$0")/../support/tool_harness.sh"

# The messages printed, one a line (the JSON's "message" field, which these
# plain ASCII lines keep as they are).
messages() { sed -n 's/.*"message":"\([^"]*\)".*/\1/p' "$work/out" | tr '\n' ' '; }
# A line as the library writes it, with message $1.
add() { printf '(T:0000002A)[12-31 23:59:59:000] %s\n' "$@" >>"$log/zalmsnmp.log"; }
rotate() {
    local g
    for g in 7 6 5 4 3 2 1; do [[ -e $log/zalmsnmp.log.$g ]] && mv "$log/zalmsnmp.log.$g" "$log/zalmsnmp.log.$((g + 1))"; done
    mv "$log/zalmsnmp.log" "$log/zalmsnmp.log.1"
}
# expect_lines CODE "MESSAGES" [STDERR TEXT]
expect_lines() {
    [[ $code == "$1" ]] || fail "exit code $code, expected $1"
    [[ "$(messages)" == "$2" ]] || fail "printed '$(messages)', expected '$2'"
    if [[ -n ${3:-} ]]; then
        [[ $(grep -cF -- "$3" "$work/err") == 1 && $(wc -l <"$work/err") == 1 ]] ||
            fail "standard error is not the one line: $3"
    elif [[ $1 == 0 && -s $work/err ]]; then
        fail "standard error is not empty"
    fi
}

# Usage errors: one line, exit 2.
while IFS='|' read -r text args; do
    # shellcheck disable=SC2086
    check -- log "$log" $args
    [[ $code == 2 && $(wc -l <"$work/err") == 1 ]] && grep -qF -- "$text" "$work/err" ||
        fail "expected exit 2 and: $text"
done <<'EOF_CASES'
-o takes text or json, not 'xml'|-o xml
-o takes text or json, not 'JSON'|--output JSON
option --output needs a value|--output
log: --cursor and --stats do not go together|--stats --cursor c
EOF_CASES

# Every line of every generation, oldest first, each with its file, generation and offset.
add "a1" "a2"
rotate
add "b1"
rotate
add "c1" "c2"
check -- log -o json "$log"
expect_lines 0 "a1 a2 b1 c1 c2 "
at='"device":[0-9]*,"inode":[0-9]*,"offset"'
[[ $(grep -c "^{\"file\":\"[^\"]*/zalmsnmp.log.2\",\"generation\":2,$at:0," "$work/out") == 1 &&
   $(grep -c "\"generation\":2,$at:36," "$work/out") == 1 &&
   $(grep -c '"generation":0,' "$work/out") == 2 ]] || fail "files, generations or offsets"
grep -q '"thread":"0000002A","time":"12-31 23:59:59","timestamp":"20[0-9][0-9]-12-31T23:59:59[+-][0-9][0-9]:[0-9][0-9]","prefix":true' \
    "$work/out" || fail "thread or times"
check -- log --stats -o json "$log"
grep -q '^{"all":{"bytes":180,"file":"all","first":"12-31 23:59:59","last":"12-31 23:59:59","lines":5},"files":\[' "$work/out" &&
    grep -q '"threads":\[{"lines":5,"thread":"0000002A"}\],"unprefixed_lines":0}$' "$work/out" ||
    fail "stats as JSON"

# A first run with a cursor prints everything; the next goes on after it,
# also when the log rotated meanwhile.
check -- log -o json --cursor "$cursor" "$log"
expect_lines 0 "a1 a2 b1 c1 c2 "
[[ -s $cursor ]] || fail "no cursor written"
add "c3"
rotate
add "d1"
rotate
add "e1"
check -- log -o json --cursor "$cursor" "$log"
expect_lines 0 "c3 d1 e1 "
check -- log -o json --cursor "$cursor" "$log"
expect_lines 1 "" "log: no line matched"
check -- log --cursor "$cursor" "$log"  # plain text takes the same cursor
[[ $code == 1 && ! -s $work/out ]] || fail "a text run repeated lines"

# A last line not yet ended waits for its line feed.
printf '(T:0000002A)[12-31 23:59:59:000] half' >>"$log/zalmsnmp.log"
check -- log -o json --cursor "$cursor" "$log"
expect_lines 1 "" "log: no line matched"
printf ' and whole\n' >>"$log/zalmsnmp.log"
check -- log -o json --cursor "$cursor" "$log"
expect_lines 0 "half and whole "

# The cursor's file rotated out of generation 8: said once, and the run goes
# on with the oldest generation written after it.
add "e2"
check -- log -o json --cursor "$cursor" "$log"
# Each file written after the cursor was taken, by the file system's clock.
for k in 1 2 3 4 5 6 7 8 9; do wait_clock_past "$cursor"; rotate; add "f$k"; done
check -- log -o json --cursor "$cursor" "$log"
expect_lines 0 "f1 f2 f3 f4 f5 f6 f7 f8 f9 " "is gone or was emptied; it had been read to its end"
check -- log -o json --cursor "$cursor" "$log"
expect_lines 1 "" "log: no line matched"

# Emptied in place (the host switched the log on again): the older
# generations are not read again.
add "g1"
check -- log -o json --cursor "$cursor" "$log"
wait_clock_past "$cursor"
: >"$log/zalmsnmp.log"
add "h1"
check -- log -o json --cursor "$cursor" "$log"
expect_lines 0 "h1 " "is gone or was emptied"

# Standard output that fails leaves the cursor where it was.
add "j1"
before=$(cat "$cursor")
cases=$((cases + 1))
case_line="tavikctl log -o json --cursor FILE DIR >/dev/full"
"$tool" log -o json --cursor "$cursor" "$log" >/dev/full 2>"$work/err"
code=$?
[[ $code != 0 && $(cat "$cursor") == "$before" ]] || fail "the cursor moved although standard output failed"
check -- log -o json --cursor "$cursor" "$log"
expect_lines 0 "j1 "

# Cursors that cannot be read or written.
echo garbage >"$work/bad"
check -- log -o json --cursor "$work/bad" "$log"
[[ $code == 3 && ! -s $work/out ]] && grep -qF "cursor $work/bad: not a cursor this tool wrote" "$work/err" ||
    fail "a bad cursor"
check -- log -o json --cursor "$work/none/cursor" "$log"
[[ $code == 3 ]] && grep -qF "cannot write the cursor $work/none/cursor" "$work/err" ||
    fail "an unwritable cursor"

# -f writes the cursor while it follows, and at the end. The line comes
# once the follower waits for more, its cursor at the end of the log.
check -- log -o json --cursor "$cursor" "$log"
cases=$((cases + 1))
case_line="tavikctl log -f -o json --cursor"
"$tool" log -f -o json --cursor "$cursor" "$log" >"$work/out" 2>"$work/err" &
follower=$!
wait_call "$follower" poll || fail "the follower never waited for lines"
before=$(cat "$cursor")
add "i1"
moved() { [[ $(cat "$cursor") != "$before" ]]; }
wait_for moved || fail "the cursor did not move while the follower ran"
add "i2"
wait_lines "$work/out" 2 || fail "the second line did not come"
stop TERM "$follower"
follower=
expect_lines 0 "i1 i2 "
grep -q "\"offset\":$(stat -c %s "$log/zalmsnmp.log")," "$cursor" || fail "the cursor is not at the end: $(cat "$cursor")"

summary "json and cursor"

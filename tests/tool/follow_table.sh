#!/usr/bin/env bash
# The follow engine's promises, one table of cases run against a reader:
#   follow_table.sh cursor   tavikctl log -f -o json --cursor (what it prints)
#   follow_table.sh ship     tavikctl ship into a private PostgreSQL (what the
#                            table holds)
# Each case starts its reader on an empty log folder, writes lines
# "t=K n=N" in the library's format while it rotates, renames, removes,
# empties or holds the reader back, and ends with the reader's SIGTERM. Then
# every line written must have been taken once, but those the case says are
# lost, and the gaps told must be the case's.
# Environment: TAVIKCTL; for ship the PostgreSQL server (skipped, 77, without).
set -uo pipefail

reader=$1
tool=$TAVIKCTL
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
followers=()
cleanup() {
    for p in "${followers[@]}"; do kill -KILL "$p" 2>/dev/null; kill -CONT "$p" 2>/dev/null; done
    wait 2>/dev/null
    [[ $reader == ship ]] && pg_stop immediate
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../support/tool_harness.sh
source "$here/../support/tool_harness.sh"

if [[ $reader == ship ]]; then
    source "$here/../ship/pg_cluster.sh"
    pg_check
    [[ -z $pg_skip ]] || { echo "SKIP: $pg_skip"; exit 77; }
    pg_start "$work" || { echo "FAIL: the cluster did not start"; exit 1; }
    url=postgresql:///postgres
fi
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -c "$1" 2>/dev/null; }

# put DIR-or-FILE K FROM TO: lines n=FROM..TO of thread K, one write each,
# into FILE (a folder: its log file).
put() {
    local f=$1 n
    [[ -d $f ]] && f=$f/zalmsnmp.log
    for ((n = $3; n <= $4; n++)); do
        printf '(T:%08X)[12-31 10:00:00:000] t=%d n=%d\n' "$2" "$2" "$n" >>"$f"
    done
}
rotate() { "$tool" rotate "$1/zalmsnmp.log" >/dev/null; }

start_reader() {  # start_reader DIR
    if [[ $reader == cursor ]]; then
        "$tool" log -f -o json --cursor "$1.cursor" "$1" >"$1.out" 2>"$1.err" &
    else
        "$tool" ship --to "$url" --cursor "$1.state" "$1" 2>"$1.err" &
    fi
    pid=$!
    followers+=("$pid")
}
# taken DIR: the message of each line the reader took, one a line.
taken() {
    if [[ $reader == cursor ]]; then
        sed -n 's/.*"message":"\([^"]*\)".*/\1/p' "$1.out" 2>/dev/null
    else
        sql "SELECT message FROM tavik_log_lines WHERE log = '$(realpath "$1")/zalmsnmp.log'"
    fi
}
# ids DIR: "id message" of each line taken, sorted.
ids() {
    if [[ $reader == cursor ]]; then
        sed -n 's/.*"id":"\([^"]*\)".*"message":"\([^"]*\)".*/\1 \2/p' "$1.out" | sort
    else
        sql "SELECT id || ' ' || message FROM tavik_log_lines WHERE log = '$(realpath "$1")/zalmsnmp.log'" | sort
    fi
}
# gaps DIR: how many gaps the reader told (ship: stored).
gaps() {
    if [[ $reader == cursor ]]; then
        grep -c '"gap":true' "$1.out"
    else
        # Stored beside the lines, in the transaction of the position past them.
        sql "SELECT count(*) FROM tavik_log_gaps WHERE log = '$(realpath "$1")/zalmsnmp.log'"
    fi
}
# wait_taken DIR TEXT: until the reader took the line TEXT (a minute at most).
wait_taken() {
    local tries=0
    until taken "$1" | grep -qx -- "$2"; do
        ((tries++ < 1200)) || return 1
        sleep 0.05
    done
}
# ready DIR: a first line, and a wait until the reader took it: it follows.
ready() {
    put "$1" 9 0 0
    wait_taken "$1" "t=9 n=0" || fail "the reader took no first line"
}
# finish DIR: a last line into the log file, waited for; then SIGTERM.
finish() {
    put "$1" 9 1 1
    wait_taken "$1" "t=9 n=1" || fail "the last line did not come: $(taken "$1" | wc -l) lines"
    stop TERM "$pid"
    [[ $code == 0 ]] || fail "exit code $code after SIGTERM"
}
# expect_taken DIR GAPS LOST...: the lines written to DIR's files (as the
# case wrote them, in DIR.written) each taken once, but the LOST ones; GAPS
# gaps told.
expect_taken() {
    local d=$1 want_gaps=$2
    shift 2
    local lost=" $* " missing=0 extra=0 repeated message
    repeated=$(taken "$d" | sort | uniq -d | head -3)
    [[ -z $repeated ]] || fail "taken more than once: $repeated"
    while read -r message; do
        if [[ $lost == *" $message "* ]]; then
            taken "$d" | grep -qx -- "$message" && extra=$((extra + 1))
        else
            taken "$d" | grep -qx -- "$message" || missing=$((missing + 1))
        fi
    done < <(sed -n 's/.*\] \(t=[0-9]* n=[0-9]*\)$/\1/p' "$d.written")
    ((missing == 0)) || fail "$missing lines written were not taken: $(taken "$d" | tr '\n' ' ' | head -c 300)"
    ((extra == 0)) || fail "$extra lines taken that were lost before they could be read"
    [[ $(gaps "$d") == "$want_gaps" ]] || fail "$(gaps "$d") gaps told, expected $want_gaps: $(cat "$d.err")"
}
# begin NAME: a case of its own, in its own folder $d.
begin() {
    case_line="$reader: $1"
    cases=$((cases + 1))
    d=$work/case$cases
    mkdir -p "$d"
    start_reader "$d"
    ready "$d"
}
# written DIR: every line the case wrote, from its files and those it kept.
written() { cat "$1"/zalmsnmp.log* "$1".kept 2>/dev/null >"$1.written"; }

# Held back (SIGSTOP) while the log rotates ROTATIONS times, 20 lines a file.
held_across() {
    local rotations=$1 r
    begin "held back across $rotations rotations"
    kill -STOP "$pid"
    for ((r = 0; r < rotations; r++)); do
        put "$d" 0 $((20 * r)) $((20 * r + 19))
        # What a rotation may drop from the folder is kept for the check.
        [[ -e $d/zalmsnmp.log.8 ]] && cat "$d/zalmsnmp.log.8" >>"$d.lost"
        rotate "$d"
    done
    kill -CONT "$pid"
    cp "$d.lost" "$d.kept" 2>/dev/null
    finish "$d"
    written "$d"
}

cases_table() {
    # Nine rotations: every file still held or named. Ten: the first file
    # made while it was held back rotated out unread, one gap.
    held_across 9
    expect_taken "$d" 0
    held_across 10
    expect_taken "$d" 1 $(seq -f 't=0 n=%g' 20 39)

    # Emptied in place while held back, and written past where the reader
    # stood: read again from its start, nothing lost, no gap (all it held
    # had been taken).
    begin "emptied and written again while held back"
    put "$d" 1 0 9
    wait_taken "$d" "t=1 n=9" || fail "lines before the emptying did not come"
    kill -STOP "$pid"
    cat "$d/zalmsnmp.log" >"$d.kept"
    : >"$d/zalmsnmp.log"
    put "$d" 1 10 59
    kill -CONT "$pid"
    finish "$d"
    written "$d"
    expect_taken "$d" 0

    # Renamed, moved away and removed, with lines written to the old file
    # after (the library writes on until its once-a-second look).
    local how
    for how in rotate mv rm; do
        begin "lines to the old file after $how"
        put "$d" 2 0 9
        case $how in
            rotate) rotate "$d"; old=$d/zalmsnmp.log.1 ;;
            mv) mv "$d/zalmsnmp.log" "$d/elsewhere"; old=$d/elsewhere ;;
            rm) exec 3>>"$d/zalmsnmp.log"; rm "$d/zalmsnmp.log"; old=/dev/fd/3 ;;
        esac
        put "$old" 2 10 19
        [[ $how == mv ]] && cat "$old" >"$d.kept"
        put "$d" 2 20 29
        if [[ $how == rm ]]; then
            exec 3>&-
            for n in $(seq 0 19); do printf '(T:00000002)[12-31 10:00:00:000] t=2 n=%d\n' "$n"; done >"$d.kept"
        fi
        finish "$d"
        written "$d"
        expect_taken "$d" 0
    done

    # A renamed file that goes on growing for longer than the drain time:
    # read to its end (the time counts from its last growth, not from the
    # rename).
    begin "a renamed file growing for 3 s"
    rotate "$d"
    put "$d" 3 0 0
    for n in 1 2 3 4 5 6; do
        sleep 0.5
        put "$d/zalmsnmp.log.1" 3 "$n" "$n"
    done
    finish "$d"
    written "$d"
    expect_taken "$d" 0

    # A log idle for longer than the drain time, rotated, and written once
    # more to the old file: the newer file's coming opens the old one's
    # window again.
    begin "an idle log rotated and written once more"
    sleep 2.5
    rotate "$d"
    put "$d" 4 0 0
    put "$d/zalmsnmp.log.1" 4 1 1
    finish "$d"
    written "$d"
    expect_taken "$d" 0

    # The followed log removed and no new one yet, a file put at an older
    # generation's name, and a file of another name in the folder: nothing
    # read again, the stray generation not taken as new, no false gap.
    begin "a stray generation and another file in the folder"
    put "$d" 5 0 4
    wait_taken "$d" "t=5 n=4" || fail "the first lines did not come"
    rotate "$d"
    put "$d" 5 5 9
    wait_taken "$d" "t=5 n=9" || fail "the new file's lines did not come"
    put "$d/zalmsnmp.log.5" 5 100 104
    echo other >"$d/notes.txt"
    finish "$d"
    mv "$d/zalmsnmp.log.5" "$d.stray"
    written "$d"
    expect_taken "$d" 0
    if taken "$d" | grep -q 'n=10[0-4]'; then fail "a file put at an older generation's name was read as new"; fi

    # The followed log removed once the file before it was done with (the
    # reader let it go): that file is not read again.
    begin "the followed log removed after the older file was done with"
    put "$d" 8 0 4
    rotate "$d"
    put "$d" 8 5 9
    wait_taken "$d" "t=8 n=9" || fail "the new file's lines did not come"
    let_go() { ! ls -l "/proc/$pid/fd" 2>/dev/null | grep -q 'zalmsnmp\.log\.1$'; }
    wait_for let_go || fail "the rotated file was never let go"
    cat "$d/zalmsnmp.log" >"$d.kept"
    rm "$d/zalmsnmp.log"
    finish "$d"
    written "$d"
    expect_taken "$d" 0

    # A torn last line in a file that left the log's name: taken as it
    # stands once the file stopped growing.
    begin "a torn last line of a rotated file"
    put "$d" 6 0 1
    printf '(T:00000006)[12-31 10:00:00:000] t=6 torn' >>"$d/zalmsnmp.log"
    rotate "$d"
    wait_taken "$d" "t=6 torn" || fail "the torn line was not taken"
    finish "$d"
    written "$d"
    expect_taken "$d" 0

    # The first line written in two pieces while the reader waits: its id is
    # the one a later read of the whole file gives.
    begin "a first line written in pieces"
    rotate "$d"
    printf '(T:00000007)[12-31 10:00:00:000] t=7' >>"$d/zalmsnmp.log"
    sleep 0.3
    printf ' n=0\n' >>"$d/zalmsnmp.log"
    put "$d" 7 1 3
    finish "$d"
    written "$d"
    expect_taken "$d" 0
    "$tool" log -o json "$d" | sed -n 's/.*"id":"\([^"]*\)".*"message":"\([^"]*\)".*/\1 \2/p' | sort >"$d.ids"
    [[ -z $(comm -13 "$d.ids" <(ids "$d")) ]] ||
        fail "ids that differ from a later read: $(comm -3 "$d.ids" <(ids "$d") | head -4 | tr '\n' ' ')"
}

cases_table
summary "follow table ($reader)"

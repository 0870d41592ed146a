#!/usr/bin/env bash
# tavikctl log -f and --cursor where readers are held back, killed, moved,
# emptied or shared: follow_cases.sh GROUP
# GROUP: held (stopped across rotations and emptying), moved (rotate, mv and
# rm with lines written to the old file after), cursor (shared, killed during
# catch-up, a FIFO, an offset inside a line, the mutation rows), ids.
# Environment: TAVIKCTL, SANITIZED (1: the strace case is left out). The lines are "t=K n=N" in the library's format,
# numbered per thread, so a line lost, repeated or out of order shows.
set -uo pipefail

group=$1
tool=$TAVIKCTL
work=$(mktemp -d)
followers=()
trap 'for p in "${followers[@]}"; do kill -KILL "$p" 2>/dev/null; kill -CONT "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
# shellcheck source=../support/tool_harness.sh
source "$(dirname "$0")/../support/tool_harness.sh"

# put FILE K FROM TO: lines n=FROM..TO of thread K, one write each.
put() {
    local n
    for ((n = $3; n <= $4; n++)); do
        printf '(T:%08X)[12-31 10:00:00:000] t=%d n=%d\n' "$2" "$2" "$n" >>"$1"
    done
}

# count_records FILE: the JSON records of lines in FILE (0 before the
# follower's shell made it).
count_records() {
    local n
    n=$(grep -c '"message":"t=' "$1" 2>/dev/null)
    echo "${n:-0}"
}

# wait_records FILE N: until FILE holds N line records (a minute at most).
wait_records() {
    local tries=0
    while (($(count_records "$1") < $2)); do
        ((tries++ < 1200)) || return 1
        sleep 0.05
    done
}

# wait_message FILE TEXT: until FILE holds the record of the line TEXT (a
# minute at most).
wait_message() {
    local tries=0
    until grep -q "\"message\":\"$2\"" "$1" 2>/dev/null; do
        ((tries++ < 1200)) || return 1
        sleep 0.05
    done
}

# numbered FILE THREADS: checks each thread's numbers in FILE's records, and
# prints "LINES LOST REPEATED DISORDERED" (lost: numbers below a thread's
# highest that never came).
numbered() {
    sed -n 's/.*"message":"t=\([0-9]*\) n=\([0-9]*\)[" ].*/\1 \2/p' "$1" | awk -v threads="$2" '
        { lines++
          if (($1, $2) in seen) repeated++
          else { seen[$1, $2] = 1; got[$1]++ }
          if ($1 in last && $2 <= last[$1]) disordered++
          if (!($1 in top) || $2 > top[$1]) top[$1] = $2
          last[$1] = $2 }
        END { for (t = 0; t < threads; t++) lost += (t in top ? top[t] + 1 : 0) - got[t]
              printf "%d %d %d %d\n", lines, lost, repeated, disordered }'
}

# expect_numbered FILE THREADS LINES LOST: the counts, with nothing repeated
# or out of order, and every record whole.
expect_numbered() {
    local got
    got=$(numbered "$1" "$2")
    [[ $got == "$3 $4 0 0" ]] || fail "lines, lost, repeated, disordered: $got; expected $3 $4 0 0"
    if grep -qv '^{.*}$' "$1"; then fail "a record is not whole: $(grep -v '^{.*}$' "$1" | head -c 200)"; fi
}

# follow_json DIR OUT [ARG...]: a follower in the background, in $follower.
follow_json() {
    local dir=$1 out=$2
    shift 2
    "$tool" log -f -o json "$@" "$dir" >"$out" 2>"$out.err" &
    follower=$!
    followers+=("$follower")
}

rotate() { "$tool" rotate "$1/zalmsnmp.log" >/dev/null; }

# settle DIR K N OUT COUNT: one more line (n=N of thread K) in DIR's log, and
# a wait until OUT holds COUNT records: whatever the follower had still to
# print of the files before (a repeat among it) is out by then.
settle() {
    put "$1/zalmsnmp.log" "$2" "$3" "$3"
    wait_records "$4" "$5" || fail "the last line did not come: $(count_records "$4") records"
}

# held_across ROTATIONS LOST: a follower stopped while the log rotates
# ROTATIONS times, 20 lines a file, then let go.
held_across() {
    local rotations=$1 lost=$2 d=$work/held$1 r
    mkdir -p "$d"
    case_line="log -f stopped across $rotations rotations"
    cases=$((cases + 1))
    put "$d/zalmsnmp.log" 0 0 9
    follow_json "$d" "$d.out"
    wait_records "$d.out" 10 || fail "the first lines did not come"
    kill -STOP "$follower"
    for ((r = 0; r < rotations; r++)); do
        put "$d/zalmsnmp.log" 0 $((10 + 20 * r)) $((29 + 20 * r))
        rotate "$d"
    done
    put "$d/zalmsnmp.log" 0 $((10 + 20 * rotations)) $((29 + 20 * rotations))
    kill -CONT "$follower"
    local total=$((30 + 20 * rotations - lost))
    wait_records "$d.out" "$total" || fail "waited for $total lines: $(count_records "$d.out")"
    settle "$d" 0 $((30 + 20 * rotations)) "$d.out" $((total + 1))
    ((total++))
    stop TERM "$follower"
    expect_numbered "$d.out" 1 "$total" "$lost"
    local gaps
    gaps=$(grep -c '"gap":true' "$d.out")
    if [[ $lost == 0 ]]; then
        [[ $gaps == 0 && ! -s $d.out.err ]] || fail "a gap told where none was: $(cat "$d.out.err")"
    else
        [[ $gaps == 1 ]] || fail "$gaps gap records, expected 1"
        grep -q 'rotated out before it was read' "$d.out.err" || fail "the loss not told: $(cat "$d.out.err")"
    fi
}

held() {
    held_across 9 0
    held_across 10 20

    # Emptied (a switch-on) while the follower was stopped, then grown past
    # where it stood: read again from the start, no piece of a line.
    local d=$work/regrow
    mkdir -p "$d"
    case_line="log -f stopped across an emptying and regrowth"
    cases=$((cases + 1))
    put "$d/zalmsnmp.log" 1 0 29
    follow_json "$d" "$d.out"
    wait_records "$d.out" 10 || fail "the first lines did not come"
    kill -STOP "$follower"
    : >"$d/zalmsnmp.log"
    put "$d/zalmsnmp.log" 1 30 229
    kill -CONT "$follower"
    wait_records "$d.out" 210 || fail "waited for 210 lines: $(count_records "$d.out")"
    settle "$d" 1 230 "$d.out" 211
    stop TERM "$follower"
    expect_numbered "$d.out" 2 211 20  # 20: the lines above the last 10 shown at the start
    [[ $(cat "$d.out.err") == "tavikctl: log: $d/zalmsnmp.log was emptied; reading it again from its start" ]] ||
        fail "the emptying not told once on standard error: $(cat "$d.out.err")"
    if grep -q 'emptied' "$d.out"; then fail "the emptying told among the records"; fi

    # Without a cursor, a last line not yet ended is shown as it stands when
    # the follow ends.
    d=$work/torn
    mkdir -p "$d"
    case_line="log -f: a torn last line shown on SIGTERM"
    cases=$((cases + 1))
    put "$d/zalmsnmp.log" 3 0 4
    printf '(T:00000003)[12-31 10:00:00:000] t=3 torn' >>"$d/zalmsnmp.log"
    follow_json "$d" "$d.out"
    wait_records "$d.out" 5 || fail "the first lines did not come"
    stop TERM "$follower"
    grep -q '"message":"t=3 torn"' "$d.out" || fail "the torn last line was not shown: $(tail -c 300 "$d.out")"

    # The reader of standard output gone while nothing is written: the
    # follow ends at once, as a pipe's writer does (141: SIGPIPE).
    d=$work/quiet
    mkdir -p "$d"
    case_line="log -f | head -5 on a quiet log"
    cases=$((cases + 1))
    put "$d/zalmsnmp.log" 2 0 9
    "$tool" log -f "$d" 2>"$work/quiet.err" > >(head -5 >"$work/quiet.out") &
    follower=$!
    followers+=("$follower")
    local tries=0
    while kill -0 "$follower" 2>/dev/null && ((tries++ < 1200)); do sleep 0.05; done
    if kill -0 "$follower" 2>/dev/null; then
        stop TERM "$follower"  # still following: it fails the case
    else
        wait "$follower"
        code=$?
    fi
    [[ $code == 141 && $(wc -l <"$work/quiet.out") == 5 && ! -s $work/quiet.err ]] ||
        fail "exit code $code, $(wc -l <"$work/quiet.out") lines, $(cat "$work/quiet.err")"
}

# moved HOW: the log renamed or removed under a follower while its writer
# goes on writing to the old file for a moment, as the library does until
# its once-a-second look; then a new file. Every line once, in order.
moved_by() {
    local how=$1 d=$work/moved-$1
    mkdir -p "$d"
    case_line="log -f across $how with lines written to the old file after"
    cases=$((cases + 1))
    put "$d/zalmsnmp.log" 2 0 9
    follow_json "$d" "$d.out"
    wait_records "$d.out" 10 || fail "the first lines did not come"
    local old=$d/zalmsnmp.log
    case $how in
        rotate) rotate "$d"; old=$d/zalmsnmp.log.1 ;;
        mv) mv "$d/zalmsnmp.log" "$d/elsewhere"; old=$d/elsewhere ;;
        rm) exec 3>>"$d/zalmsnmp.log"; rm "$d/zalmsnmp.log"; old=/dev/fd/3 ;;
    esac
    sleep 0.2
    put "$old" 2 10 19
    sleep 0.3
    put "$d/zalmsnmp.log" 2 20 29
    [[ $how == rm ]] && exec 3>&-
    wait_records "$d.out" 30 || fail "waited for 30 lines: $(count_records "$d.out")"
    settle "$d" 2 30 "$d.out" 31
    stop TERM "$follower"
    expect_numbered "$d.out" 3 31 0
}

moved() {
    moved_by rotate
    moved_by mv
    moved_by rm

    # Rotated twice with .1 removed meanwhile: it goes on with the log file.
    local d=$work/twice
    mkdir -p "$d"
    case_line="log -f across two rotations with .1 removed meanwhile"
    cases=$((cases + 1))
    put "$d/zalmsnmp.log" 3 0 9
    follow_json "$d" "$d.out"
    wait_records "$d.out" 10 || fail "the first lines did not come"
    rotate "$d"; put "$d/zalmsnmp.log" 3 10 14; rotate "$d"; rm -f "$d/zalmsnmp.log.1"
    put "$d/zalmsnmp.log" 3 15 19
    # (The lines of the removed .1 may have been read or not: 15 or 20.)
    wait_message "$d.out" 't=3 n=19' || fail "the log file was not followed: $(count_records "$d.out")"
    stop TERM "$follower"

    # A removed log made again: its records carry its own inode.
    d=$work/again
    mkdir -p "$d"
    case_line="log -f: the records of a log made again"
    cases=$((cases + 1))
    put "$d/zalmsnmp.log" 4 0 0
    follow_json "$d" "$d.out"
    wait_records "$d.out" 1 || fail "the first line did not come"
    rotate "$d"; put "$d/zalmsnmp.log" 4 1 1
    local first
    first=$(stat -c %i "$d/zalmsnmp.log")
    wait_records "$d.out" 2 || fail "the rotated log's line did not come"
    rm "$d/zalmsnmp.log"; sleep 0.2; put "$d/zalmsnmp.log" 4 2 2
    wait_records "$d.out" 3 || fail "the new log's line did not come"
    stop TERM "$follower"
    grep -q "\"inode\":$first,.*\"message\":\"t=4 n=1\"" "$d.out" &&
        grep -q "\"inode\":$(stat -c %i "$d/zalmsnmp.log"),.*\"message\":\"t=4 n=2\"" "$d.out" ||
        fail "records without their file's inode: $(cat "$d.out")"
}

cursor() {
    local d=$work/shared c=$work/shared.cursor
    mkdir -p "$d"
    put "$d/zalmsnmp.log" 5 0 9

    # One reader a cursor: a second one fails at once.
    follow_json "$d" "$d.out" --cursor "$c"
    wait_records "$d.out" 10 || fail "the first follower printed nothing"
    expect 3 err "log: cursor $c is in use by another reader"            -- log -o json --cursor "$c" "$d"
    stop TERM "$follower"
    expect 1 err 'no line matched'                                       -- log -o json --cursor "$c" "$d"

    # The temporary file is synced before it takes the cursor's place (no
    # sanitizer runs under strace).
    if [[ ${SANITIZED:-0} != 1 ]] && command -v strace >/dev/null; then
        put "$d/zalmsnmp.log" 5 10 10
        case_line="the cursor synced before it is renamed"
        cases=$((cases + 1))
        strace -f -e trace=fsync,fdatasync,rename,renameat,renameat2 -o "$work/trace" \
            "$tool" log -o json --cursor "$c" "$d" >/dev/null 2>&1
        awk '/fsync|fdatasync/ { synced = 1 } /rename/ && !renamed { renamed = 1; early = !synced }
             END { exit early || !renamed }' \
            "$work/trace" || fail "renamed before it was synced: $(cat "$work/trace")"
    fi

    # Not a regular file: refused at once, not waited on.
    mkfifo "$work/fifo"
    expect 3 err "log: cursor $work/fifo: not a regular file"             -- log --cursor "$work/fifo" "$d"

    # An offset inside a line (a cursor of an older version, without the
    # bytes before it): on at the next line start, said once.
    local m=$work/midline
    mkdir -p "$m"
    put "$m/zalmsnmp.log" 6 0 2
    "$tool" log -o json --cursor "$m.cursor" "$m" >/dev/null
    put "$m/zalmsnmp.log" 6 3 5
    sed -i 's/"before_bytes":[0-9]*,"before_hash":[0-9]*,//; s/"offset":\([0-9]*\)/"offset":\1X/' "$m.cursor"
    sed -i "s/\"offset\":\([0-9]*\)X/\"offset\":$(($(stat -c %s "$m/zalmsnmp.log") - 20))/" "$m.cursor"
    check -- log -o json --cursor "$m.cursor" "$m"
    [[ $code == 1 && $(grep -c 'inside a line' "$work/err") == 1 && ! -s $work/out ]] ||
        fail "an offset inside the last line: exit $code, $(cat "$work/out" "$work/err")"
    sed -i "s/\"offset\":[0-9]*/\"offset\":$(($(stat -c %s "$m/zalmsnmp.log") - 60))/" "$m.cursor"
    check -- log -o json --cursor "$m.cursor" "$m"
    [[ $code == 0 && $(count_records "$work/out") == 1 ]] && grep -q '"message":"t=6 n=5"' "$work/out" ||
        fail "not on at the next line start: $(cat "$work/out")"

    # The cursor's file removed, and the already read .1 moved back to the
    # log file's name: on at its end, nothing again.
    local b=$work/back
    mkdir -p "$b"
    put "$b/zalmsnmp.log" 7 0 2
    rotate "$b"
    put "$b/zalmsnmp.log" 7 3 5
    "$tool" log -o json --cursor "$b.cursor" "$b" >/dev/null
    rm "$b/zalmsnmp.log"
    mv "$b/zalmsnmp.log.1" "$b/zalmsnmp.log"
    # (That the removed file got nothing after the cursor was written is not
    # known: a gap is told.)
    check -- log -o json --cursor "$b.cursor" "$b"
    [[ $code == 1 && $(count_records "$work/out") == 0 ]] || fail "read again: $(cat "$work/out")"

    # The cursor's file gone, and an older generation whose time is the one
    # the cursor kept: it was read, it is not read again.
    local o=$work/older
    mkdir -p "$o"
    put "$o/zalmsnmp.log" 8 0 2
    rotate "$o"
    put "$o/zalmsnmp.log" 8 3 5
    "$tool" log -o json --cursor "$o.cursor" "$o" >/dev/null
    touch -r "$o/zalmsnmp.log" "$o/zalmsnmp.log.1"
    rm "$o/zalmsnmp.log"
    check -- log -o json --cursor "$o.cursor" "$o"
    [[ $(count_records "$work/out") == 0 ]] || fail "read again: $(cat "$work/out")"

    killed_during_catch_up
}

# A backlog read under a cursor, each run killed once it has printed more
# than a cursor write covers (4 MiB, or 256 lines after it came due, and what
# a pipe holds): no torn record, nothing lost, and each kill repeats at most
# what a cursor write covers. (A run that never saved its cursor during the
# catch-up would repeat all it printed.)
killed_during_catch_up() {
    local k=$work/backlog out=$work/backlog.out i kills=0
    mkdir -p "$k"
    awk 'BEGIN { for (n = 0; n < 200000; n++)
        printf "(T:00000009)[12-31 10:00:00:000] t=9 n=%d %s\n", n, "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz" }' \
        >"$k/zalmsnmp.log"
    local per_kill=$(((4 << 20) / 108 + 256 + (1 << 20) / 200))
    case_line="log --cursor killed during a catch-up"
    cases=$((cases + 1))
    : >"$out"
    local most=$((per_kill + 10000)) run tries
    for ((i = 0; i < 10; i++)); do
        "$tool" log -o json --cursor "$k.cursor" "$k" >"$work/backlog.run" 2>/dev/null &
        run=$!
        tries=0
        # (By its size, which is quick to ask: records of this log are at
        # most 400 bytes.)
        while kill -0 "$run" 2>/dev/null && (($(stat -c %s "$work/backlog.run") < 400 * most)) &&
            ((tries++ < 6000)); do
            sleep 0.01
        done
        kill -KILL "$run" 2>/dev/null
        wait "$run" 2>/dev/null
        code=$?
        cat "$work/backlog.run" >>"$out"
        ((code == 137)) || break
        kills=$((kills + 1))
    done
    "$tool" log -o json --cursor "$k.cursor" "$k" >>"$out" 2>/dev/null
    local got lines lost repeated disordered
    got=$(numbered "$out" 10)
    read -r lines lost repeated disordered <<<"$got"
    ((lost == 0)) || fail "$lost lines lost"
    ((kills > 0)) || fail "no run was killed"
    ((repeated <= kills * per_kill)) || fail "$repeated repeats after $kills kills, more than their cursor writes cover"
    if grep -qv '^{.*}$' "$out"; then fail "a torn record: $(grep -v '^{.*}$' "$out" | head -c 200)"; fi
    echo "catch-up killed $kills times: $lines records, $repeated repeated"
}

ids() {
    local d=$work/ids
    mkdir -p "$d"
    put "$d/zalmsnmp.log" 0 0 4
    rotate "$d"
    put "$d/zalmsnmp.log" 0 5 9
    # The same ids on every read, also after the files moved on.
    "$tool" log -o json "$d" | sed 's/.*"id":"\([^"]*\)".*"message":"\([^"]*\)".*/\1 \2/' >"$work/ids1"
    rotate "$d"
    "$tool" log -o json "$d" | sed 's/.*"id":"\([^"]*\)".*"message":"\([^"]*\)".*/\1 \2/' >"$work/ids2"
    case_line="ids across re-reads and a rotation"
    cases=$((cases + 1))
    [[ $(wc -l <"$work/ids1") == 10 ]] && diff -q "$work/ids1" "$work/ids2" >/dev/null ||
        fail "ids changed: $(diff "$work/ids1" "$work/ids2" | head -5)"
    [[ $(cut -d' ' -f1 "$work/ids1" | sort -u | wc -l) == 10 ]] || fail "two lines share an id"

    # A file emptied in place and begun again, and a new file that got the
    # inode of a removed one: other lines, other ids, at the same offsets.
    case_line="ids of a file begun again and of an inode used again"
    cases=$((cases + 1))
    local e=$work/reuse before after tries
    mkdir -p "$e"
    put "$e/zalmsnmp.log" 1 0 2
    before=$("$tool" log -o json "$e" | sed 's/.*"id":"\([^"]*\)".*/\1/')
    : >"$e/zalmsnmp.log"
    put "$e/zalmsnmp.log" 1 3 5
    after=$("$tool" log -o json "$e" | sed 's/.*"id":"\([^"]*\)".*/\1/')
    [[ -z $(comm -12 <(sort <<<"$before") <(sort <<<"$after")) ]] || fail "emptied: an id used again"
    local inode
    inode=$(stat -c %i "$e/zalmsnmp.log")
    for ((tries = 0; tries < 20; tries++)); do
        rm "$e/zalmsnmp.log"
        put "$e/zalmsnmp.log" 1 $((6 + 3 * tries)) $((8 + 3 * tries))
        [[ $(stat -c %i "$e/zalmsnmp.log") == "$inode" ]] && break
    done
    if [[ $(stat -c %i "$e/zalmsnmp.log") == "$inode" ]]; then
        before=$after
        after=$("$tool" log -o json "$e" | sed 's/.*"id":"\([^"]*\)".*/\1/')
        [[ -z $(comm -12 <(sort <<<"$before") <(sort <<<"$after")) ]] || fail "inode used again: an id used again"
    else
        echo "ids: the file system gave no inode again in 20 tries; that row was not run"
    fi

    # Switched on twice within one second by the library: the second run's
    # line, at the same offset, has an id of its own.
    case_line="ids of two switch-ons in one second"
    cases=$((cases + 1))
    local s=$work/switch first second
    mkdir -p "$s"
    for ((tries = 0; tries < 10; tries++)); do
        "$tool" --log "$s" --force thermal >/dev/null 2>&1
        first=$("$tool" log -o json "$s")
        "$tool" --log "$s" --force ready >/dev/null 2>&1
        second=$("$tool" log -o json "$s")
        # Not within one second: again.
        [[ $(sed 's/.*"time":"\([^"]*\)".*/\1/' <<<"$first") == $(sed 's/.*"time":"\([^"]*\)".*/\1/' <<<"$second") ]] && break
    done
    [[ $(sed 's/.*"id":"\([^"]*\)".*/\1/' <<<"$first") != $(sed 's/.*"id":"\([^"]*\)".*/\1/' <<<"$second") ]] ||
        fail "one id for two lines: $first / $second"
    grep -q '"offset":0,' <<<"$second" || fail "the second line is not at offset 0: $second"
}

"$group"
summary "$group"

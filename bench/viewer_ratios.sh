#!/usr/bin/env bash
# bench/viewer_ratios.sh TOOL [SCRATCH]: `tavikctl log` beside the tools it
# replaces, on one log folder this script writes in the log's own line format
# (about 300 MiB over the log file and its 8 generations, several threads,
# some messages of two lines, the word "failover" on one line in 1,000).
# Every output goes into a pipe (`| cat >/dev/null`); the cache is warm. The
# pairs take turns, round after round, so that a busy moment of the machine
# falls on both sides of a ratio; each figure is the median of ROUNDS (default
# 11) rounds, and each ratio is that of the medians:
#   log DIR                 beside cat of the same files, oldest first
#   log --grep WORD DIR     beside grep -F WORD (LC_ALL=C, as the tool reads bytes)
#   log -i --grep WORD DIR  beside grep -F -i WORD (only where the tool takes -i)
#   log -o json DIR         beside log DIR, and beside cat of its own output
#                           (the JSON's bytes alone through the pipe: its floor)
# then, on a folder of about 800 MiB (each file of the first three times over),
# the median time of -n 10 and of -f to its first new line, and the peak
# resident memory of each command, with a 50 MiB line aside.
# SCRATCH (default: a folder under /tmp) holds the folders; removed after.
set -euo pipefail
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: bench/viewer_ratios.sh TOOL [SCRATCH]" >&2; exit 2; }
tool=$1
rounds=${ROUNDS:-11}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "viewer_ratios.sh: ROUNDS must be a whole number above 0" >&2; exit 2; }
export LC_ALL=C
work=$(mktemp -d "${2:-/tmp}/viewer-ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT
set_dir=$work/log big_dir=$work/big
mkdir -p "$set_dir" "$big_dir"
word=failover

# make_file NAME MiB FIRST_SECOND: prints the file's last second; the file's
# time is that of its last line, as the library leaves it.
make_file() {
    awk -v bytes=$(($2 * 1048576)) -v t="$3" -v seed="$RANDOM" -v word="$word" -f "$(dirname "$0")/log_lines.awk" >"$set_dir/$1" 2>"$work/.last"
    touch -d "@$(cat "$work/.last")" "$set_dir/$1"
    cat "$work/.last"
}
t=$(date -d '-20 days' +%s)
files=()
for g in 8 7 6 5 4 3 2 1; do
    t=$(make_file "zalmsnmp.log.$g" 33 "$t")
    files+=("$set_dir/zalmsnmp.log.$g")
done
make_file zalmsnmp.log 36 "$t" >/dev/null
touch "$set_dir/zalmsnmp.log"
files+=("$set_dir/zalmsnmp.log")
for f in "${files[@]}"; do  # the large folder: each file three times over, same name and time
    cat "$f" "$f" "$f" >"$big_dir/${f##*/}"
    touch -r "$f" "$big_dir/${f##*/}"
done
echo "folder: $(du -sm "$set_dir" | cut -f1) MiB in ${#files[@]} files, $(cat "${files[@]}" | wc -l) lines," \
    "$(cat "${files[@]}" | grep -c "$word") with '$word'; large folder $(du -sm "$big_dir" | cut -f1) MiB"
echo "tool: $tool; $rounds rounds; $(nproc) cores; $(uname -r)"

takes_i=0
"$tool" log -i --grep "$word" "$set_dir" >/dev/null 2>&1 && takes_i=1

# The commands, by name.
run() {
    case $1 in
        cat) cat "${files[@]}" ;;
        log) "$tool" log "$set_dir" ;;
        grep) grep -h -F "$word" "${files[@]}" ;;
        log_grep) "$tool" log --grep "$word" "$set_dir" ;;
        grep_i) grep -h -F -i "${word^^}" "${files[@]}" ;;
        log_grep_i) "$tool" log -i --grep "${word^^}" "$set_dir" ;;
        json) "$tool" log -o json "$set_dir" ;;
        json_bytes) cat "$work/json" ;;
    esac
}
names=(cat log grep log_grep json json_bytes)
[[ $takes_i -eq 1 ]] && names+=(grep_i log_grep_i)

# The outputs agree before anything is timed.
cmp -s <(run cat) <(run log) || { echo "log DIR differs from cat" >&2; exit 1; }
cmp -s <(run grep) <(run log_grep) || { echo "log --grep differs from grep -F" >&2; exit 1; }
run json >"$work/json"
if [[ $takes_i -eq 1 ]]; then
    cmp -s <(run grep_i) <(run log_grep_i) || { echo "log -i --grep differs from grep -F -i" >&2; exit 1; }
fi

declare -A times
for ((r = 0; r < rounds; r++)); do
    for name in "${names[@]}"; do
        t0=$EPOCHREALTIME
        run "$name" | cat >/dev/null
        times[$name]+="$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }') "
    done
done
# shellcheck disable=SC2086  # the times, one word each
median() { printf '%s\n' ${times[$1]} | sort -n | sed -n "$(((rounds + 1) / 2))p"; }
ratio() {  # ratio LABEL A B [GOAL]
    awk -v label="$1" -v a="$(median "$2")" -v b="$(median "$3")" -v goal="${4-}" 'BEGIN {
        r = a / b
        printf "%-36s %8.1f ms  %8.1f ms  ratio %5.2f", label, a * 1000, b * 1000, r
        if (goal != "") printf "  goal <= %.1f  %s", goal, r <= goal ? "met" : "MISSED"
        printf "\n"
    }'
}
printf '%-36s %11s  %11s\n' "median of $rounds rounds" "tool" "beside"
ratio "log DIR / cat" log cat 1.2
ratio "log --grep $word / grep -F" log_grep grep 1.0
if [[ $takes_i -eq 1 ]]; then
    ratio "log -i --grep / grep -F -i" log_grep_i grep_i 1.5
else
    echo "log -i --grep / grep -F -i           not measured: this tool takes no -i"
fi
ratio "log -o json / log DIR" json log 2.0
ratio "  cat of its output / log DIR" json_bytes log
ratio "  log -o json / cat of its output" json json_bytes
rm "$work/json"

# -n 10 and -f to the first new line on the large folder.
first_line() {
    local fifo=$work/.fifo marker pid t0 t1
    marker="marker $RANDOM$RANDOM"
    rm -f "$fifo"
    mkfifo "$fifo"
    t0=$EPOCHREALTIME
    "$tool" log -f "$big_dir" >"$fifo" 2>/dev/null &
    pid=$!
    printf '(T:B7D1A6C0)[%s:000] %s\n' "$(date '+%m-%d %H:%M:%S')" "$marker" >>"$big_dir/zalmsnmp.log"
    grep -m1 -qF "$marker" <"$fifo"
    t1=$EPOCHREALTIME
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}
tail_times=() follow_times=()
for ((r = 0; r < rounds; r++)); do
    t0=$EPOCHREALTIME
    "$tool" log -n 10 "$big_dir" | cat >/dev/null
    tail_times+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')")
    follow_times+=("$(first_line)")
done
mid() { printf '%s\n' "$@" | sort -n | sed -n "$(((rounds + 1) / 2))p" | awk '{ printf "%.1f ms", $1 * 1000 }'; }
echo "log -n 10 on $(du -sm "$big_dir" | cut -f1) MiB: $(mid "${tail_times[@]}")   goal < 20 ms"
echo "log -f to the first new line:     $(mid "${follow_times[@]}")   goal < 20 ms"

# Peak resident memory, goal under 8 MiB; then one file with a 50 MiB line.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
line="peak memory (KiB, goal < 8192):"
line+=" log $(peak "$tool" log "$big_dir")"
line+=", --grep $(peak "$tool" log --grep "$word" "$big_dir")"
line+=", -o json $(peak "$tool" log -o json "$big_dir")"
line+=", -n 10 $(peak "$tool" log -n 10 "$big_dir")"
echo "$line"
mkdir "$work/long"
{
    head -n 10 "${files[0]}"
    printf '(T:B7D1A6C0)[01-01 00:00:00:000] '
    head -c $((50 * 1048576)) /dev/zero | tr '\0' x
    printf '\n'
} >"$work/long/zalmsnmp.log"
echo "with a 50 MiB line: log $(peak "$tool" log "$work/long") KiB, -o json $(peak "$tool" log -o json "$work/long") KiB," \
    "-n 10 $(peak "$tool" log -n 10 "$work/long") KiB"

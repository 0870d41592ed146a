#!/usr/bin/env bash
# bench/viewer_bench.sh TOOL...: times `tavikctl log` on a full set of the
# debug log's files, as the field has it: the log file and its 8 generations,
# 812 MiB of lines from several threads, some of two lines. For each TOOL (a
# tavikctl to compare), the median of 5 runs, taking turns, with the cache
# warm, of:
#   log            every line to /dev/null
#   log --since    a window of the last hour (the files older than it unread)
#   log --until    a window up to an hour ago (every file read; the years
#                  counted through first in the one file that reaches it)
#   log -f         to the first new line, and the tool's CPU time in all
# SCRATCH (default /tmp) holds the set while it runs; it is removed after.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: bench/viewer_bench.sh TOOL..." >&2; exit 2; }
set_dir=$(mktemp -d "${SCRATCH:-/tmp}/viewer-bench.XXXXXX")
trap 'rm -rf "$set_dir"' EXIT

# Generations 8 to 1 of 90 MiB, and the log file of 92 MiB; each file's time
# is that of its last line, as the library leaves it.
start=$(date -d '-56 days' +%s)  # about half a second a line: the newest ones are now's
make_file() {  # make_file NAME MiB FIRST_SECOND: prints the file's last second
    awk -v bytes=$(($2 * 1048576)) -v t="$3" -v seed="$RANDOM" -f "$(dirname "$0")/log_lines.awk" >"$set_dir/$1" 2>"$set_dir/.last"
    touch -d "@$(cat "$set_dir/.last")" "$set_dir/$1"
    cat "$set_dir/.last"
}
t=$start
for g in 8 7 6 5 4 3 2 1; do t=$(make_file "zalmsnmp.log.$g" 90 "$t"); done
make_file zalmsnmp.log 92 "$t" >/dev/null
touch "$set_dir/zalmsnmp.log"  # the log file is being written now
echo "set: $(du -sm "$set_dir" | cut -f1) MiB in $(find "$set_dir" -name 'zalmsnmp*' | wc -l) files," \
    "$(cat "$set_dir"/zalmsnmp* | wc -l) lines"

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
runs=5  # the tools take turns, so that a busy moment of the machine falls on each alike

# measure LABEL COMMAND...: the median wall time of `TOOL COMMAND...` for
# each tool, in one line.
measure() {
    local label=$1 i k t0 line="$1"
    shift
    local -a times
    for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < ${#tools[@]}; k++)); do
            t0=$(seconds)
            "${tools[k]}" "$@" >/dev/null 2>&1 || true
            times[k]+="$(elapsed "$t0" "$(seconds)") "
        done
    done
    for ((k = 0; k < ${#tools[@]}; k++)); do
        line+=$(printf '%s\n' ${times[k]} | sort -n | sed -n "$(((runs + 1) / 2))p" | awk '{ printf "  %8.3f s", $1 }')
    done
    echo "$line"
}

# Starts `TOOL log --follow`, appends one line at once, and prints the
# seconds to that line on the tool's output, then the CPU seconds (user and
# system) the tool used in all, ended soon after by SIGTERM (or SIGPIPE).
first_line() {
    local tool=$1 fifo=$set_dir/.fifo marker pid t0 t1
    marker="marker $RANDOM$RANDOM"
    rm -f "$fifo"
    mkfifo "$fifo"
    t0=$(seconds)
    {
        TIMEFORMAT="%U %S"
        time bash -c 'echo $$ >"$0"; exec "$1" log --follow "$2"' "$set_dir/.pid" "$tool" "$set_dir" \
            >"$fifo" 2>/dev/null
    } 2>"$set_dir/.cpu" &
    pid=$!
    printf '(T:B7D1A6C0)[%s:000] %s\n' "$(date '+%m-%d %H:%M:%S')" "$marker" >>"$set_dir/zalmsnmp.log"
    grep -m1 -qF "$marker" <"$fifo"
    t1=$(seconds)
    kill -TERM "$(cat "$set_dir/.pid")" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$(elapsed "$t0" "$t1") $(awk '{ printf "%.3f", $1 + $2 }' "$set_dir/.cpu")"
}

cat "$set_dir"/zalmsnmp* >/dev/null  # the cache warm for every tool alike
tools=("$@")
for ((k = 0; k < ${#tools[@]}; k++)); do echo "tool $((k + 1)): ${tools[k]}"; done
printf '%-24s' "median of $runs runs"
for ((k = 0; k < ${#tools[@]}; k++)); do printf '  %8s  ' "tool $((k + 1))"; done
echo
since=$(date -d '-1 hour' '+%m-%d %H:%M:%S')  # a window the old tool also takes
measure "$(printf '%-24s' 'log')" log "$set_dir"
measure "$(printf '%-24s' 'log --since (an hour)')" log --since "$since" "$set_dir"
measure "$(printf '%-24s' 'log --until (all but it)')" log --until "$since" "$set_dir"
for ((k = 0; k < ${#tools[@]}; k++)); do
    first=()
    for ((i = 0; i < runs; i++)); do first+=("$(first_line "${tools[k]}")"); done
    echo "tool $((k + 1)), log -f: $(printf '%s\n' "${first[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p" |
        awk '{ print $1 " s to the first new line, CPU " $2 " s in all" }')"
    if [[ -x /usr/bin/time ]]; then
        echo "tool $((k + 1)), log, peak memory: $(/usr/bin/time -f %M "${tools[k]}" log "$set_dir" 2>&1 >/dev/null | tail -1) KiB"
    fi
done

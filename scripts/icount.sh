#!/usr/bin/env bash
# scripts/icount.sh [--brief] [--ladder]: instructions a log line on the
# 32-bit build, counted in user space by valgrind (cachegrind, no cache
# simulation), for three writers of the same lines (bench/icount_lines.cpp):
# the library, a careful C writer and the floor. Each figure is a run of
# 20,000 lines less a run of none, divided by 20,000; the lines alternate
# "vdisk %u: state %s, %u of %u members online" and "object %u state %s\n".
#   --brief   2,000 lines a run, for the brief benchmark pass (CI)
#   --ladder  also where the library's instructions go, by step (callgrind),
#             and the library's own: the whole line less the C library's
#             stream, lock, clock and cancellation calls and the platform's
#             mutex
# Instructions do not move between runs the way times on a shared machine do.
set -euo pipefail
cd "$(dirname "$0")/.."

lines=20000 ladder=0
for arg in "$@"; do
  case $arg in
    --brief) lines=2000 ;;
    --ladder) ladder=1 ;;
    -h | --help) echo "usage: scripts/icount.sh [--brief] [--ladder]"; exit 0 ;;
    *) echo "usage: scripts/icount.sh [--brief] [--ladder]" >&2; exit 2 ;;
  esac
done

scripts/deps.sh valgrind libc6-dbg:i386
scripts/build.sh bench-i386 >/dev/null
bin=build/bench-i386/bin/tavik_icount_lines
scratch=build/bench-i386/icount-scratch
rm -rf "$scratch" && mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

# The instructions of one run: WRITER COUNT.
instructions() {
  local out
  out=$(valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
          "$bin" "$1" "$2" "$scratch" 2>&1) || { echo "icount.sh: $bin $1 $2 failed:" >&2
                                                  echo "$out" >&2; exit 1; }
  sed -n 's/^==[0-9]*== I *refs: *//p' <<<"$out" | tr -d ,
}

echo "instructions a line, i386, $lines lines less a run of 0:"
declare -A per_line
for writer in library careful floor; do
  none=$(instructions "$writer" 0)
  all=$(instructions "$writer" "$lines")
  per_line[$writer]=$(awk -v a="$all" -v n="$none" -v l="$lines" 'BEGIN { printf "%.0f", (a - n) / l }')
  printf '  %-8s %6s    valgrind --tool=cachegrind --cache-sim=no %s %s {0,%s} DIR\n' \
    "$writer" "${per_line[$writer]}" "$bin" "$writer" "$lines"
done
awk -v l="${per_line[library]}" -v c="${per_line[careful]}" -v f="${per_line[floor]}" 'BEGIN {
  printf "  library: %.2f x the careful writer, %.1f x the floor; goal at most 1,150 a line: %s\n",
         l / c, l / f, l <= 1150 ? "met" : "not met"
}'

[[ $ladder -eq 1 ]] || exit 0

# Inclusive instructions of the steps of a line, from one callgrind run; each
# step is the functions whose names match its pattern.
profile=$scratch/callgrind.out
valgrind --tool=callgrind --callgrind-out-file="$profile" "$bin" library "$lines" "$scratch" \
  >/dev/null 2>&1
echo "where the library's instructions go, a line (callgrind, inclusive):"
callgrind_annotate --inclusive=yes --threshold=100 "$profile" 2>/dev/null | awk -v lines="$lines" '
  BEGIN {
    # name pattern|step|kind: "out" steps are calls into the C library and
    # the platform, taken off the whole line to leave the library its own.
    n = split("TavikDebugPrint$|the whole line|all;" \
              "^expand_line|text expansion with its conversions|own;" \
              "SMMutexLock$|mutex lock (platform)|out;SMMutexUnLock$|mutex unlock (platform)|out;" \
              "^ftello64$|stream position (ftello)|out;" \
              "^fwrite_unlocked$|stream write (fwrite_unlocked)|out;" \
              "^flockfile$|flockfile|out;^funlockfile$|funlockfile|out;" \
              "^pthread_setcancelstate$|cancellation held off (two calls)|out;" \
              "^_*time(64)?$|time()|out;^__fpending$|__fpending|out", steps, ";")
  }
  $1 ~ /^[0-9,]+$/ {
    count = $1; gsub(",", "", count)
    # "FILE:NAMESPACES::NAME(ARGUMENTS)[@VERSION] [OBJECT]" to NAME
    name = $0; sub(/^ *[0-9,]+ +(\([^)]*\) +)?/, "", name); sub(/ \[[^]]*\]$/, "", name)
    gsub(/\(anonymous namespace\)/, "anonymous", name); sub(/^[^:]*:/, "", name)
    sub(/\(.*$/, "", name); sub(/@.*$/, "", name); sub(/^.*::/, "", name)
    for (i = 1; i <= n; ++i) {
      split(steps[i], part, "|")
      if (name ~ part[1] && !(i in seen)) { seen[i] = count }
    }
  }
  END {
    for (i = 1; i <= n; ++i) {
      split(steps[i], part, "|")
      if (!(i in seen)) continue
      printf "  %-40s %6.0f\n", part[2], seen[i] / lines
      if (part[3] == "all") whole = seen[i]
      if (part[3] == "out") out += seen[i]
    }
    own = (whole - out) / lines
    printf "  %-40s %6.0f   goal at most 330: %s\n", "the library\047s own (the whole less those)",
           own, own <= 330 ? "met" : "not met"
  }'

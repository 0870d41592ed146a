#!/usr/bin/env bash
# scripts/bench.sh [--brief] [--docs] [--viewer]: builds the benchmarks for the 32-bit
# product and the native build and runs them, each figure beside its floor or
# peer with the ratio and the goal.
#   (no option)  the full run, a few minutes: results, per-run figures and the
#                chart under build/bench-<arch>/; strace counts of one run of
#                lines through the library and through the floor; instructions
#                a line (scripts/icount.sh, into build/bench-i386/icount.txt)
#   --docs       as the full run, and copies the 32-bit chart to docs/
#   --brief      each benchmark once, very briefly, to keep them working (CI),
#                and the instruction count of a line (scripts/icount.sh --brief)
#   --viewer     only `tavikctl log` of the 32-bit build beside cat and grep
#                (bench/viewer_ratios.sh; ROUNDS=N rounds, default 11)
set -euo pipefail
cd "$(dirname "$0")/.."

brief=0 docs=0 viewer=0
usage="usage: scripts/bench.sh [--brief] [--docs] [--viewer]   (JOBS=N to build with fewer)"
for arg in "$@"; do
  case $arg in
    --brief) brief=1 ;;
    --docs) docs=1 ;;
    --viewer) viewer=1 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
if [[ $viewer -eq 1 ]]; then
  echo "== bench-i386: build"
  scripts/build.sh bench-i386 >/dev/null
  # On the build's own disk, never a tmpfs.
  echo "== bench-i386: tavikctl log beside cat and grep"
  exec bench/viewer_ratios.sh build/bench-i386/bin/tavikctl build/bench-i386
fi
archs=(i386 x86_64)
for arch in "${archs[@]}"; do
  echo "== bench-$arch: build"
  scripts/build.sh "bench-$arch" >/dev/null
done

# The log files go to a folder on the build's own disk, never to a tmpfs.
scratch_of() { echo "build/bench-$1/scratch"; }

if [[ $brief -eq 1 ]]; then
  for arch in "${archs[@]}"; do
    dir=build/bench-$arch scratch=$(scratch_of "$arch")
    rm -rf "$scratch" && mkdir -p "$scratch"
    echo "== bench-$arch: brief run"
    "$dir/bin/tavik_bench" --tavik_brief --tavik_dir="$scratch" 2>"$dir/runs.txt" | tail -n +2
    "$dir/bin/tavik_syscall_host" library 100 "$scratch"
    "$dir/bin/tavik_syscall_host" floor 100 "$scratch"
    rm -rf "$scratch"
  done
  echo "== bench-i386: instructions a line"
  scripts/icount.sh --brief
  exit 0
fi

# System calls of a run of lines: one write(2) per line, and no lseek.
count_calls() {
  local dir=$1 side=$2 lines=$3 scratch=$4 out
  out=$(strace -f -c -o /dev/stdout "$dir/bin/tavik_syscall_host" "$side" "$lines" "$scratch")
  awk -v side="$side" -v lines="$lines" '
    $NF == "write" || $NF == "lseek" || $NF == "_llseek" { calls[$NF] = $4 }
    $NF == "total" { total = $4 }
    END {
      w = calls["write"] + 0; s = calls["lseek"] + calls["_llseek"]
      printf "%-8s %d lines: %d write (%.3f per line), %d lseek, %d system calls in all\n",
             side, lines, w, w / lines, s, total
    }' <<<"$out"
}

for arch in "${archs[@]}"; do
  dir=build/bench-$arch scratch=$(scratch_of "$arch")
  rm -rf "$scratch" && mkdir -p "$scratch"
  echo "== bench-$arch: full run ($(nproc) cores)"
  "$dir/bin/tavik_bench" --tavik_dir="$scratch" --tavik_data="$dir/figures.dat" \
    2>"$dir/runs.txt" | tail -n +2 | tee "$dir/results.txt"
  echo
  if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
    echo "strace -c -f over 100000 lines:" | tee -a "$dir/results.txt"
    for side in library floor; do
      count_calls "$dir" "$side" 100000 "$scratch" | tee -a "$dir/results.txt"
    done
  else
    echo "strace is not available here: no system call counts"
  fi
  rm -rf "$scratch"
  gnuplot -e "data='$dir/figures.dat'; out='$dir/performance.png'; \
title='$arch build, $(nproc) cores'" bench/chart.gp
  echo "chart: $dir/performance.png; each run: $dir/runs.txt"
done

echo "== bench-i386: instructions a line"
scripts/icount.sh | tee build/bench-i386/icount.txt

if [[ $docs -eq 1 ]]; then
  mkdir -p docs
  cp build/bench-i386/performance.png docs/performance.png
  cp build/bench-i386/results.txt docs/performance-results.txt
  echo "copied the 32-bit chart and results to docs/"
fi

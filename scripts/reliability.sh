#!/usr/bin/env bash
# Reliability runs, each with zero reports or it fails (each tree is the
# CMake preset of its name, built in build/NAME):
#   1. the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer
#      (32-bit, asan-i386);
#   2. the whole test suite under ThreadSanitizer (x86_64, tsan-x86_64);
#   3. every test executable under valgrind memcheck (32-bit, i386 or
#      $VALGRIND_BUILD), all but the tests labelled "long": the commands the
#      build lists in memcheck-commands.txt;
#   4. each libFuzzer target for FUZZ_SECONDS (default 60) seconds (clang,
#      x86_64, fuzz-x86_64).
# Then it prints the figures. Options: --only asan|tsan|valgrind|fuzz (may be
# given more than once) runs just those parts. JOBS (environment) caps how
# many builds, tests and fuzzers run at once; the default is one per core.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
usage() {
  echo "usage: scripts/reliability.sh [--only asan|tsan|valgrind|fuzz]...   (JOBS=N, FUZZ_SECONDS=N)"
}
jobs=${JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "reliability.sh: JOBS must be a whole number above 0" >&2; exit 2; }
export JOBS=$jobs
fuzz_seconds=${FUZZ_SECONDS:-60}
fuzz_targets=(tag_value envelope push_log format)
VALGRIND_BUILD=${VALGRIND_BUILD:-i386}

parts=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --only)
      case ${2-} in
        asan | tsan | valgrind | fuzz) parts+=("$2"); shift 2 ;;
        *) usage >&2; exit 2 ;;
      esac ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ ${#parts[@]} -eq 0 ]] && parts=(asan tsan valgrind fuzz)
wanted() { [[ " ${parts[*]} " == *" $1 "* ]]; }

out=$(mktemp -d /tmp/tavik-reliability-XXXXXX)
trap 'rm -rf "$out"' EXIT
summary=()
started=$SECONDS

# Runs "FUNCTION ARG" for each ARG, $jobs at a time. After a failure it
# starts no more, and fails once those running have ended.
in_parallel() {
  local fn=$1 running=0 failed=0 arg
  shift
  for arg in "$@"; do
    if [[ $running -ge $jobs ]]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    [[ $failed -eq 0 ]] || break
    "$fn" "$arg" &
    running=$((running + 1))
  done
  while [[ $running -gt 0 ]]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}

# The fault sweep's and the stress tests' own figures from one run.
run_figures() {
  local file=$1
  [[ -s $file ]] || return 0
  awk '$1 == "fault-sweep" { n[$2] += $3 }
       END { if (length(n)) printf "    fault sweep: %d allocation, %d open, %d rename faults injected\n",
                                   n["allocation"], n["open"], n["rename"] }' "$file"
  grep -h '^stress-' "$file" | sed 's/^/    /' || true
}

# Fails with the reports printed when a sanitizer wrote any. One notice is
# not a report: the sanitizers' printf interceptor says once per process
# that it cannot parse a conversion such as "%5%", which the tests of the
# line format pass on purpose; it checks nothing less for the other calls.
check_reports() {
  local name=$1 dir=$2
  local files=() f
  while IFS= read -r -d '' f; do
    grep -qv 'Sanitizer: WARNING: unexpected format specifier in printf interceptor' "$f" &&
      files+=("$f")
  done < <(find "$dir" -type f -print0)
  if [[ ${#files[@]} -ne 0 ]]; then
    echo "== $name: ${#files[@]} report(s):" >&2
    cat "${files[@]}" | head -200 >&2
    exit 1
  fi
}

# The sanitizer's own options are the test preset's; the caller adds only
# where the reports go.
sanitizer_run() {
  local name=$1 preset=$2 begun=$SECONDS
  shift 2
  echo "== $name: build"
  scripts/build.sh "$preset" >/dev/null
  local reports=$out/$name-reports
  mkdir -p "$reports"
  echo "== $name: tests"
  local log=$out/$name.log junit=build/$preset/ctest-junit.xml
  rm -f "$junit"
  TAVIK_FIGURES=$out/$name.fig "$@" ctest --preset "$preset" -j "$jobs" >"$log" 2>&1 ||
    { tail -100 "$log"; check_reports "$name" "$reports"; exit 1; }
  check_reports "$name" "$reports"
  local passed skipped
  read -r passed skipped _ < <(scripts/test_counts.sh "$junit")
  local counts="$passed tests passed"
  [[ $skipped -eq 0 ]] || counts+=", $skipped skipped"
  summary+=("$name: $counts, 0 reports ($((SECONDS - begun)) s with the build)")
  summary+=("$(run_figures "$out/$name.fig")")
}

if wanted asan; then
  export ASAN_OPTIONS="log_path=$out/asan+ubsan-i386-reports/asan"
  export UBSAN_OPTIONS="log_path=$out/asan+ubsan-i386-reports/ubsan"
  sanitizer_run asan+ubsan-i386 asan-i386 env
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi

if wanted tsan; then
  export TSAN_OPTIONS="log_path=$out/tsan-x86_64-reports/tsan"
  # Without address-space randomisation the run time's fixed layout always fits.
  sanitizer_run tsan-x86_64 tsan-x86_64 setarch "$(uname -m)" -R
  unset TSAN_OPTIONS
fi

# One command of memcheck-commands.txt under valgrind, from the build folder.
# Fair scheduling, so that every thread of the stress test gets its turns.
memcheck_one() {
  local i=$1 log=$out/valgrind/$1.log cmd
  IFS=$'\t' read -r -a cmd <<<"${memcheck_commands[i]}"
  if ! (cd "build/$VALGRIND_BUILD" &&
        valgrind --tool=memcheck --fair-sched=yes --soname-synonyms=somalloc=nouserintercepts \
          --leak-check=full --show-leak-kinds=definite,indirect,possible \
          --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 \
          --num-callers=30 --log-file="$log" "${cmd[@]}") >"$log.out" 2>&1; then
    echo "== valgrind: FAILED: ${cmd[*]}" >&2
    tail -40 "$log.out" >&2
    cat "$log" >&2
    return 1
  fi
}

# One fuzz target for $fuzz_seconds; new inputs go to a scratch corpus, the
# committed seeds are only read.
fuzz_one() {
  local t=$1 dict=()
  [[ -f fuzz/$t.dict ]] && dict=(-dict="fuzz/$t.dict")
  mkdir -p "$out/fuzz-$t"
  if ! build/fuzz-x86_64/bin/fuzz_"$t" "${dict[@]}" -max_total_time="$fuzz_seconds" \
         -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$out/fuzz-$t" "fuzz/corpus/$t" \
         >"$out/fuzz-$t.log" 2>&1; then
    echo "== fuzz: $t found a fault; the input is in $artifacts (copy it to fuzz/regressions/$t/):" >&2
    grep -A30 -E "ERROR|check failed" "$out/fuzz-$t.log" | head -60 >&2
    return 1
  fi
}

if wanted valgrind; then
  begun=$SECONDS
  echo "== valgrind: build"
  scripts/build.sh "$VALGRIND_BUILD" >/dev/null
  mapfile -t memcheck_commands <"build/$VALGRIND_BUILD/memcheck-commands.txt"
  echo "== valgrind: ${#memcheck_commands[@]} executables"
  mkdir -p "$out/valgrind"
  export TAVIK_FIGURES=$out/valgrind.fig
  status=0
  in_parallel memcheck_one "${!memcheck_commands[@]}" || status=1
  unset TAVIK_FIGURES
  [[ $status -eq 0 ]] || exit 1
  errors=$(grep -h 'ERROR SUMMARY' "$out"/valgrind/*.log | awk '{ s += $4 } END { print s + 0 }')
  [[ $errors -eq 0 ]] || { echo "== valgrind: $errors errors" >&2; exit 1; }
  gtests=$(cat "$out"/valgrind/*.log.out | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\./\1/p' |
           awk '{ s += $1 } END { print s + 0 }')
  summary+=("valgrind-memcheck-i386: ${#memcheck_commands[@]} executables ($gtests gtest cases and the fuzz replays), 0 errors, 0 leaks ($((SECONDS - begun)) s)")
  summary+=("$(run_figures "$out/valgrind.fig")")
fi

if wanted fuzz; then
  begun=$SECONDS
  echo "== fuzz: build"
  scripts/build.sh fuzz-x86_64 >/dev/null
  echo "== fuzz: ${#fuzz_targets[@]} targets, $fuzz_seconds s each"
  artifacts=$root/build/fuzz-x86_64/artifacts
  mkdir -p "$artifacts"
  in_parallel fuzz_one "${fuzz_targets[@]}"
  for t in "${fuzz_targets[@]}"; do
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz-$t.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/fuzz-$t.log")
    corpus=$(find "$out/fuzz-$t" -type f | wc -l)
    summary+=("fuzz $t: $execs executions in $fuzz_seconds s ($rate/s), $corpus new inputs, no crash")
  done
  summary+=("fuzz: $((SECONDS - begun)) s with the build")
fi

echo "== reliability figures ($((SECONDS - started)) s)"
for line in "${summary[@]}"; do
  if [[ -n $line ]]; then printf '%s\n' "$line"; fi
done

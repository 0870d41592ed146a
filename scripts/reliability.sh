#!/usr/bin/env bash
# Reliability runs, each with zero reports or it fails:
#   1. the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer
#      (32-bit, build/asan-i386);
#   2. the whole test suite under ThreadSanitizer (x86_64, build/tsan-x86_64);
#   3. every test executable under valgrind memcheck (32-bit, build/i386 or
#      build/$VALGRIND_BUILD), all but the tests labelled "long";
#   4. each libFuzzer target for FUZZ_SECONDS (default 60) seconds (clang,
#      x86_64, build/fuzz-x86_64).
# Then it prints the figures. Options: --only asan|tsan|valgrind|fuzz (may be
# given more than once) runs just those parts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
fuzz_targets=(tag_value envelope push_log format)
export VALGRIND_BUILD=${VALGRIND_BUILD:-i386}

parts=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --only) parts+=("$2"); shift 2 ;;
    *) echo "reliability.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ ${#parts[@]} -eq 0 ]] && parts=(asan tsan valgrind fuzz)
wanted() { [[ " ${parts[*]} " == *" $1 "* ]]; }

out=$(mktemp -d /tmp/tavik-reliability-XXXXXX)
trap 'rm -rf "$out"' EXIT
summary=()
started=$SECONDS

# "100% tests passed, 0 tests failed out of N" -> N
tests_run() { sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -1; }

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

sanitizer_run() {
  local name=$1 build=$2 sanitize=$3 begun=$SECONDS
  shift 3
  echo "== $name: build"
  scripts/build.sh "$build" -DTAVIK_SANITIZE="$sanitize" -DTAVIK_BUILD_TESTS=ON >/dev/null
  local reports=$out/$name-reports
  mkdir -p "$reports"
  echo "== $name: tests"
  local log=$out/$name.log
  (cd "build/$build" && TAVIK_FIGURES=$out/$name.fig "$@" ctest --output-on-failure -j "$jobs") \
    >"$log" 2>&1 || { tail -100 "$log"; check_reports "$name" "$reports"; exit 1; }
  check_reports "$name" "$reports"
  summary+=("$name: $(tests_run "$log") tests passed, 0 reports ($((SECONDS - begun)) s with the build)")
  summary+=("$(run_figures "$out/$name.fig")")
}

if wanted asan; then
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:log_path=$out/asan+ubsan-i386-reports/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$out/asan+ubsan-i386-reports/ubsan"
  sanitizer_run asan+ubsan-i386 asan-i386 address,undefined env
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi

if wanted tsan; then
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$out/tsan-x86_64-reports/tsan"
  # Without address-space randomisation the run time's fixed layout always fits.
  sanitizer_run tsan-x86_64 tsan-x86_64 thread setarch "$(uname -m)" -R
  unset TSAN_OPTIONS
fi

if wanted valgrind; then
  begun=$SECONDS
  echo "== valgrind: build"
  scripts/build.sh "$VALGRIND_BUILD" -DTAVIK_BUILD_TESTS=ON >/dev/null
  # Every command of the suite that runs a test executable of the build,
  # each gtest executable once with all its tests; the "long" ones left out.
  bin=$root/build/$VALGRIND_BUILD/bin/
  commands=$out/valgrind-commands
  (cd "build/$VALGRIND_BUILD" && ctest -N -V -LE long) | sed -n 's/^[0-9]*: Test command: //p' |
    while IFS= read -r line; do
      eval "words=($line)"
      [[ ${words[0]} == "$bin"* ]] || continue
      if [[ ${words[1]:-} == --gtest_filter=* ]]; then echo "${words[0]}"; else echo "$line"; fi
    done | sort -u >"$commands"
  echo "== valgrind: $(wc -l <"$commands") executables"
  mkdir -p "$out/valgrind"
  # Fair scheduling, so that every thread of the stress test gets its turns.
  export TAVIK_VALGRIND="valgrind --tool=memcheck --fair-sched=yes --soname-synonyms=somalloc=nouserintercepts
    --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 --num-callers=30"
  export TAVIK_FIGURES=$out/valgrind.fig
  status=0
  i=0
  while IFS= read -r line; do
    i=$((i + 1))
    printf '%s\0%s\0' "$i" "$line"
  done <"$commands" |
    xargs -0 -n 2 -P "$jobs" bash -c '
      log=$1/valgrind/$2.log
      eval "cmd=($3)"
      cd "build/$VALGRIND_BUILD" || exit 255
      if ! $TAVIK_VALGRIND --log-file="$log" "${cmd[@]}" >"$log.out" 2>&1; then
        echo "== valgrind: FAILED: ${cmd[*]}" >&2; tail -40 "$log.out" >&2; cat "$log" >&2; exit 255
      fi' _ "$out" || status=1
  unset TAVIK_FIGURES TAVIK_VALGRIND
  [[ $status -eq 0 ]] || exit 1
  errors=$(grep -h 'ERROR SUMMARY' "$out"/valgrind/*.log | awk '{ s += $4 } END { print s + 0 }')
  [[ $errors -eq 0 ]] || { echo "== valgrind: $errors errors" >&2; exit 1; }
  gtests=$(cat "$out"/valgrind/*.log.out | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\./\1/p' |
           awk '{ s += $1 } END { print s + 0 }')
  summary+=("valgrind-memcheck-i386: $(wc -l <"$commands") executables ($gtests gtest cases and the fuzz replays), 0 errors, 0 leaks ($((SECONDS - begun)) s)")
  summary+=("$(run_figures "$out/valgrind.fig")")
fi

if wanted fuzz; then
  begun=$SECONDS
  echo "== fuzz: build"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz-x86_64 -DTAVIK_BUILD_FUZZ=ON -DTAVIK_BUILD_TESTS=OFF >/dev/null
  cmake --build build/fuzz-x86_64 -j "$jobs" --target "${fuzz_targets[@]/#/fuzz_}" >/dev/null
  echo "== fuzz: ${#fuzz_targets[@]} targets, $fuzz_seconds s each"
  artifacts=$root/build/fuzz-x86_64/artifacts
  mkdir -p "$artifacts"
  for t in "${fuzz_targets[@]}"; do
    # New inputs go to a scratch corpus; the committed seeds are only read.
    mkdir -p "$out/fuzz-$t"
    printf '%s\0' "$t"
  done | xargs -0 -n 1 -P "$jobs" bash -c '
    out=$1 seconds=$2 artifacts=$3 t=$4
    dict=(); [[ -f fuzz/$t.dict ]] && dict=(-dict=fuzz/$t.dict)
    build/fuzz-x86_64/bin/fuzz_$t "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" "$out/fuzz-$t" "fuzz/corpus/$t" >"$out/fuzz-$t.log" 2>&1 || {
        echo "== fuzz: $t found a fault; the input is in $artifacts (copy it to fuzz/regressions/$t/):" >&2
        grep -A30 -E "ERROR|check failed" "$out/fuzz-$t.log" | head -60 >&2; exit 255; }' \
    _ "$out" "$fuzz_seconds" "$artifacts"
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

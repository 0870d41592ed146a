#!/usr/bin/env bash
# Checks the layout of the sources, then builds and runs every test: the
# 32-bit product build and the native one, then the reliability runs and a
# brief pass of the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check_format.sh

passed=0 skipped=0
for preset in i386 x86_64; do
  echo "== $preset: build"
  scripts/build.sh "$preset" >/dev/null
  echo "== $preset: tests"
  rm -f "build/$preset/ctest-junit.xml"
  ctest --preset "$preset" -j "$(nproc)"
  read -r p s _ < <(scripts/test_counts.sh "build/$preset/ctest-junit.xml")
  passed=$((passed + p)) skipped=$((skipped + s))
done

scripts/reliability.sh
scripts/bench.sh --brief
summary="tests: $passed passed, 0 failed"
[[ $skipped -eq 0 ]] || summary+=", $skipped skipped"
echo "$summary"

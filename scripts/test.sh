#!/usr/bin/env bash
# Builds and runs every test: the 32-bit product build and the native one,
# then the reliability runs and a brief pass of the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

passed=0
for arch in i386 x86_64; do
  echo "== $arch: build"
  scripts/build.sh "$arch" -DTAVIK_BUILD_TESTS=ON >/dev/null
  echo "== $arch: tests"
  log=$(mktemp)
  (cd "build/$arch" && ctest --output-on-failure -j "$(nproc)") | tee "$log"
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  rm -f "$log"
  passed=$((passed + ${n:-0}))
done

if [[ -x scripts/reliability.sh ]]; then scripts/reliability.sh; fi
if [[ -x scripts/bench.sh ]]; then scripts/bench.sh --brief; fi
echo "tests: $passed passed, 0 failed"

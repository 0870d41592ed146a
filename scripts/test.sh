#!/usr/bin/env bash
# scripts/test.sh [--quick]: checks the layout of the sources, then builds
# the 32-bit product build and the native one and runs every test of each;
# then the reliability runs (scripts/reliability.sh) and a brief pass of the
# benchmarks. --quick stops after the two builds' tests and leaves out those
# labelled long (the PostgreSQL, RELP and collector runs, the Debian packages
# on fresh roots, the long stress).
# JOBS (environment) caps how many compilers and tests run at once; the
# default is one per core.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/test.sh [--quick | --help]   (JOBS=N to run fewer at once)"; }
quick=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
jobs=${JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: JOBS must be a whole number above 0" >&2; exit 2; }
export JOBS=$jobs

scripts/deps.sh
scripts/check_format.sh

labels=()
[[ $quick -eq 1 ]] && labels=(--label-exclude long)
passed=0 skipped=0
for preset in i386 x86_64; do
  echo "== $preset: build"
  scripts/build.sh "$preset" >/dev/null
  echo "== $preset: tests"
  rm -f "build/$preset/ctest-junit.xml"
  ctest --preset "$preset" -j "$jobs" "${labels[@]}"
  read -r p s _ < <(scripts/test_counts.sh "build/$preset/ctest-junit.xml")
  passed=$((passed + p)) skipped=$((skipped + s))
done

if [[ $quick -eq 0 ]]; then
  scripts/reliability.sh
  scripts/bench.sh --brief
fi
summary="tests: $passed passed, 0 failed"
[[ $skipped -eq 0 ]] || summary+=", $skipped skipped"
echo "$summary"

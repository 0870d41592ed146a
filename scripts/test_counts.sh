#!/usr/bin/env bash
# scripts/test_counts.sh FILE: "PASSED SKIPPED FAILED" of one ctest run, read
# from the JUnit file it wrote (the test presets write build/NAME/ctest-junit.xml).
set -euo pipefail
case ${1-} in -h | --help) echo "usage: scripts/test_counts.sh FILE"; exit 0 ;; esac
[[ $# -eq 1 && $1 != -* ]] || { echo "usage: scripts/test_counts.sh FILE" >&2; exit 2; }
file=$1
count() { xmllint --xpath "string(/testsuite/@$1)" "$file"; }
tests=$(count tests) failures=$(count failures) skipped=$(count skipped) disabled=$(count disabled)
echo "$((tests - failures - skipped - disabled)) $((skipped + disabled)) $failures"

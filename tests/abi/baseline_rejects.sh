#!/usr/bin/env bash
# baseline_rejects.sh CHANGED_LIBRARY: the baseline check must fail on a
# library whose interface differs from the baseline, and name each change.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/abi/expect_rejection.sh"
out=$(bash "$root/scripts/abi.sh" check "$1")
rc=$?
expect=(
  "'function int32_t TavikPushLog(const char*, uint8_t)'"
  "'function int32_t TavikGetDebugState()'"
  "'int32_t DebugEnabled'"
  "'function void freeMem(void*)'"
  "[A] tavik_added_export"
)
expect_rejection "$rc" "$out" "${expect[@]}"

#!/usr/bin/env bash
# baseline_rejects.sh CHANGED_LIBRARY: the baseline check must fail on a
# library whose interface differs from the baseline, and name each change.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(bash "$root/scripts/abi.sh" check "$1")
rc=$?
echo "$out"
[[ $rc == 77 ]] && exit 77
[[ $rc == 1 ]] || { echo "FAIL: the check exited $rc, not 1"; exit 1; }
expect=(
  "'function int32_t TavikPushLog(const char*, uint8_t)'"
  "'function int32_t TavikGetDebugState()'"
  "'int32_t DebugEnabled'"
  "'function void freeMem(void*)'"
  "[A] tavik_added_export"
)
missing=0
for line in "${expect[@]}"; do
  grep -qF -- "$line" <<<"$out" || { echo "FAIL: not reported: $line"; missing=1; }
done
exit $missing

#!/usr/bin/env bash
# check_rejects.sh WRONG_LIBRARY BITS [SANITIZERS]: the interface check must
# fail on the deliberately wrong library and name each of its faults. Skipped
# (77) where the check itself is.
set -uo pipefail
here=$(dirname "$0")
source "$here/expect_rejection.sh"
out=$(bash "$here/library_symbols.sh" "$1" "$2" "${3-}")
rc=$?
expect=(
  "missing export: B BigBuf"
  "missing export: T TavikPushLog"
  "unexpected export: T tavik_extra_export"
  "platform function not imported plainly: zalif_sendCmd"
  "unversioned import: U tavik_nowhere_defined"
  "C++ run-time import: U _Znw"
  "needed library other than libc.so.6: libstdc++"
)
[[ $2 == 32 ]] && expect+=("32-bit-offset file function: U fopen@GLIBC")
[[ $2 == 32 ]] && expect+=("64-bit-offset file function not imported: open64")
expect_rejection "$rc" "$out" "${expect[@]}"

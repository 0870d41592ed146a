#!/usr/bin/env bash
# export_lists_rejects.sh: the list check must fail on a copy of the lists in
# which each drifted from the header in its own way, and name each drift.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
for f in include/kro_sm_tavik.h cmake/libkro_sm_tavik.map packaging/debian/libkro-sm-tavik.symbols \
  tools/tavikctl/host/exports.h tests/abi/exports.inc; do
  mkdir -p "$copy/$(dirname "$f")"
  cp "$root/$f" "$copy/$f"
done
# A new export in the header only; one name gone from the version script; a
# name the header lacks in the symbols file; one gone from the tool's table;
# data declared as a function in the header tests' list.
sed -i 's/^KRO_SM_TAVIK_API void freeMem(void \*pBlock);/&\nKRO_SM_TAVIK_API int32_t TavikAdded(void);/' \
  "$copy/include/kro_sm_tavik.h"
sed -i '/^[[:space:]]*TavikPushLog;/d' "$copy/cmake/libkro_sm_tavik.map"
echo " tavik_unlisted@Base 1.0.0" >>"$copy/packaging/debian/libkro-sm-tavik.symbols"
sed -i '/X(BigBuf)/d' "$copy/tools/tavikctl/host/exports.h"
sed -i 's/^extern int32_t DebugEnabled;/int32_t DebugEnabled(void);/' "$copy/tests/abi/exports.inc"

source "$here/expect_rejection.sh"
out=$(bash "$here/export_lists.sh" "$copy")
rc=$?
expect=(
  "cmake/libkro_sm_tavik.map: lacks TavikAdded"
  "cmake/libkro_sm_tavik.map: lacks TavikPushLog"
  "packaging/debian/libkro-sm-tavik.symbols: lacks TavikAdded"
  "packaging/debian/libkro-sm-tavik.symbols: lists tavik_unlisted"
  "tools/tavikctl/host/exports.h: lacks TavikAdded"
  "tools/tavikctl/host/exports.h: lacks BigBuf"
  "tests/abi/exports.inc: lacks TavikAdded"
  "tests/abi/exports.inc: declares DebugEnabled as function"
)
expect_rejection "$rc" "$out" "${expect[@]}"

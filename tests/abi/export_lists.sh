#!/usr/bin/env bash
# export_lists.sh [ROOT]: the public header's declarations are the list of
# exports; every other list of them in the tree ROOT (by default this one)
# must hold the same names: the linker's version script, the Debian symbols
# file, the declarations the header tests compile, and tavikctl's table.
# (The check of the built library reads the header itself.) Prints one line
# per difference and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(cd "$here/../.." && pwd)}

header=include/kro_sm_tavik.h
declared=$(bash "$here/header_exports.sh" "$root/$header" | LC_ALL=C sort)
[[ -n $declared ]] || { echo "no exports declared in $header"; exit 1; }
names_of() { awk '{ print $2 }' <<<"$1" | LC_ALL=C sort; }

problems=0
# compare FILE LISTED: LISTED holds the names FILE gives, one a line.
compare() {
  local file=$1 listed=$2 name
  while read -r name; do
    [[ -n $name ]] || continue
    echo "$file: lacks $name, which $header declares"
    problems=$((problems + 1))
  done < <(LC_ALL=C comm -23 <(names_of "$declared") <(LC_ALL=C sort <<<"$listed"))
  while read -r name; do
    [[ -n $name ]] || continue
    echo "$file: lists $name, which $header does not declare"
    problems=$((problems + 1))
  done < <(LC_ALL=C comm -13 <(names_of "$declared") <(LC_ALL=C sort <<<"$listed"))
}

map=cmake/libkro_sm_tavik.map
compare "$map" "$(sed -n '/global:/,/local:/s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$root/$map")"

symbols=packaging/debian/libkro-sm-tavik.symbols
compare "$symbols" "$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' "$root/$symbols")"

table=tools/tavikctl/host/exports.h
compare "$table" "$(sed -n 's/^[[:space:]]*X(\([A-Za-z_][A-Za-z0-9_]*\)).*/\1/p' "$root/$table")"

# The header tests' declarations must also keep each name a function or data.
inc=tests/abi/exports.inc
inc_entries=$(bash "$here/header_exports.sh" "$root/$inc" "" | LC_ALL=C sort)
compare "$inc" "$(awk '{ print $2 }' <<<"$inc_entries")"
while read -r kind name; do
  [[ -n $name ]] || continue
  grep -qx "[a-z]* $name" <<<"$declared" || continue
  grep -qx "$kind $name" <<<"$declared" && continue
  echo "$inc: declares $name as $kind, unlike $header"
  problems=$((problems + 1))
done <<<"$inc_entries"

if ((problems > 0)); then
  echo "$problems difference(s) from the exports of $header"
  exit 1
fi
echo "ok: $(wc -l <<<"$declared") exports, the same in $map, $symbols, $table and $inc"

#!/usr/bin/env bash
# test_folders_guard.sh CHECK_SCRIPT: the check of the test folders, on a
# small tree of its own: each row is the folders added, the folders named as
# support, and what the check must say (ok, or a text of its error).
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/alpha" "$tree/beta" "$tree/support"
touch "$tree/alpha/CMakeLists.txt" "$tree/beta/CMakeLists.txt" "$tree/support/helper.h" "$tree/top_level.sh"

cases=(
  "alpha;beta|support|ok"
  "alpha|support|ctest would not run: beta;"
  "|support|ctest would not run: alpha, beta;"
  "alpha;beta||ctest would not run: support;"
)
faults=0
for row in "${cases[@]}"; do
  IFS='|' read -r added support want <<<"$row"
  absolute=""
  IFS=';' read -ra names <<<"$added"
  for n in "${names[@]}"; do absolute+="${absolute:+;}$tree/$n"; done
  out=$(cmake -DTESTS_DIR="$tree" -DADDED_DIRS="$absolute" -DSUPPORT_DIRS="$support" -P "$check" 2>&1)
  code=$?
  if [[ $want == ok ]]; then
    [[ $code -eq 0 ]] || { echo "FAIL: added '$added', support '$support': $out"; faults=$((faults + 1)); }
  elif [[ $code -eq 0 || $(tr -s ' \n' ' ' <<<"$out") != *"$want"* ]]; then
    echo "FAIL: added '$added', support '$support': exit $code, not an error with '$want': $out"
    faults=$((faults + 1))
  fi
done

# A support folder that gained a CMakeLists.txt holds tests now.
touch "$tree/support/CMakeLists.txt"
out=$(cmake -DTESTS_DIR="$tree" -DADDED_DIRS="$tree/alpha;$tree/beta" -DSUPPORT_DIRS=support -P "$check" 2>&1) &&
  { echo "FAIL: a support folder with a CMakeLists.txt passed"; faults=$((faults + 1)); }
[[ $faults -eq 0 ]] && echo "ok: ${#cases[@]} rows and the support folder's own tests"
exit $((faults > 0))

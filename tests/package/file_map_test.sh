#!/usr/bin/env bash
# file_map_test.sh SOURCE_DIR: docs/files.md, the map of the tree, is true.
# Every path in the first column of its tables exists (NAME.* standing for
# the files NAME.h, NAME.cpp, ...: at least one), and every C and C++ source
# file under include/, src/, platform/, tools/ and examples/ is named there.
# And every link from README.md and docs/*.md to a file of the tree leads to
# one.
set -uo pipefail
root=$1
map=$root/docs/files.md
cd "$root" || exit 1
faults=0
fault() { echo "FAIL: $*"; faults=$((faults + 1)); }
[[ -f $map ]] || { echo "FAIL: no $map"; exit 1; }

# The names of the first column, one a line.
names=$(awk -F'|' '/^\| *`/ { print $2 }' "$map" | grep -o '`[^`]*`' | tr -d '`')
declare -A named=()
count=0
while IFS= read -r name; do
    count=$((count + 1))
    if [[ $name == */ ]]; then
        [[ -d $name ]] || fault "docs/files.md names the folder $name, which does not exist"
    elif [[ $name == *'.*' ]]; then
        found=0
        for f in "${name%.*}".*; do [[ -f $f ]] && { named[$f]=1; found=1; }; done
        [[ $found == 1 ]] || fault "docs/files.md names $name, and no such file exists"
    else
        [[ -f $name ]] && named[$name]=1 || fault "docs/files.md names $name, which does not exist"
    fi
done <<<"$names"
((count >= 20)) || fault "docs/files.md names only $count paths"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files -- include src platform tools examples | grep -E '\.(c|h|cpp|inc)$')
else
    mapfile -t sources < <(find include src platform tools examples -type f \
        \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) | sort)
fi
unnamed=()
for f in "${sources[@]}"; do [[ -n ${named[$f]:-} ]] || unnamed+=("$f"); done
((${#unnamed[@]} == 0)) || fault "docs/files.md does not name: ${unnamed[*]}"
links=0
for page in README.md docs/*.md; do
    while IFS= read -r target; do
        links=$((links + 1))
        [[ -e $(dirname "$page")/${target%%#*} ]] || fault "$page links to $target, which does not exist"
    done < <(grep -o '\](\([^)#:]*\)\(#[^)]*\)\?)' "$page" | sed 's/^](\(.*\))$/\1/')
done
((links >= 10)) || fault "only $links links found"
echo "file map: $count paths named, ${#sources[@]} source files, $links links, $faults faults"
[[ $faults == 0 ]]

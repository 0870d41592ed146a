#!/usr/bin/env bash
# scripts/check_format.sh [--fix]: every C and C++ file of the project as the
# repository's .clang-format lays it out; fails naming each file that differs.
# --fix rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/check_format.sh [--fix]"; }
fix=0
for arg in "$@"; do
  case $arg in
    --fix) fix=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/deps.sh installs it)" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.inc')
else
  mapfile -t files < <(find include src platform tests tools examples bench fuzz \
    -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.inc' | sort)
fi
if [[ $fix -eq 1 ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]} > 0)); then
  echo "not laid out as .clang-format says (scripts/check_format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"

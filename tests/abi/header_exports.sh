#!/usr/bin/env bash
# header_exports.sh FILE [MARKER]: "function NAME" or "data NAME" for each
# declaration in FILE whose first line begins with MARKER (by default the
# export macro of the public header; "" takes every declaration's first line,
# as in a list of plain declarations). The name is the word before the first
# "(" of a function, or the last word before the ";" of data.
set -euo pipefail
[[ $# -eq 1 || $# -eq 2 ]] || { echo "usage: header_exports.sh FILE [MARKER]" >&2; exit 2; }
file=$1
marker=${2-KRO_SM_TAVIK_API}
awk -v marker="$marker" '
  /^[ \t]*(\/\*|\*|\/\/|#)/ { next }          # comments and the preprocessor
  marker == "" && !/^[A-Za-z_]/ { next }      # continuation lines
  marker != "" && index($0, marker " ") != 1 { next }
  {
    line = $0
    sub(/\/\*.*$/, "", line)
    if (index(line, "(")) {
      kind = "function"
      sub(/\(.*$/, "", line)
    } else if (index(line, ";")) {
      kind = "data"
      sub(/;.*$/, "", line)
    } else {
      next
    }
    n = split(line, words, /[ \t*]+/)
    print kind, words[n]
  }' "$file"

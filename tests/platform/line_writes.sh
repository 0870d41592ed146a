#!/usr/bin/env bash
# line_writes.sh HOST: every line, however long, reaches the log file in one
# write(2). Skipped (77) where strace cannot trace.
set -uo pipefail
host=$1
strace -f -o /dev/null true 2>/dev/null || { echo "SKIPPED: strace cannot trace here"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
strace -f -qq -y -e trace=write -o "$dir/trace" "$host" "$dir" || { echo "FAIL: host failed"; exit 1; }
sizes=$(grep 'zalmsnmp.log>' "$dir/trace" | sed -n 's/.*= \([0-9]*\)$/\1/p' | tr '\n' ' ')
# 33-character prefix, the text, the line feed.
expected="41 5034 3034 "
[[ $sizes == "$expected" ]] || { echo "FAIL: writes of $sizes, expected $expected"; cat "$dir/trace"; exit 1; }
[[ $(wc -c <"$dir/zalmsnmp.log") -eq 8109 ]] || { echo "FAIL: log size"; exit 1; }
echo "ok: 3 lines in 3 writes ($sizes)"

#!/usr/bin/env bash
# scripts_help_test.sh SOURCE_DIR: every script of scripts/ answers --help
# with its usage on standard output and exit 0, before it installs, builds or
# runs anything: each runs from a copy of scripts/ alone, beside no sources,
# with a PATH whose package, build and test commands only note that they ran.
# An unknown option is refused with exit 2 by every script that takes options.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/bin"
cp -r "$source_dir/scripts" "$work/tree/"
for command in apt-get dpkg dpkg-query cmake ctest make gcc g++ clang-format valgrind abidw \
    dpkg-buildpackage lintian git xmllint; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\nexit 1\n' "$command" "$work" >"$work/bin/$command"
    chmod +x "$work/bin/$command"
done
faults=0
fault() { echo "FAIL: $*"; faults=$((faults + 1)); }
count=0
for script in "$work"/tree/scripts/*.sh; do
    name=scripts/$(basename "$script")
    count=$((count + 1))
    rm -f "$work/ran"
    PATH=$work/bin:/usr/bin:/bin bash "$script" --help >"$work/out" 2>"$work/err"
    code=$?
    [[ $code == 0 ]] || fault "$name --help: exit $code: $(head -3 "$work/err")"
    [[ $(head -1 "$work/out") == "usage: $name"* ]] || fault "$name --help does not begin 'usage: $name': $(head -1 "$work/out")"
    [[ ! -s $work/err ]] || fault "$name --help wrote to standard error: $(head -3 "$work/err")"
    [[ ! -e $work/ran ]] || fault "$name --help ran: $(cat "$work/ran")"
    # demo.sh hands its options to tavikctl, test_counts.sh takes a file.
    case $name in scripts/demo.sh | scripts/test_counts.sh) continue ;; esac
    rm -f "$work/ran"
    PATH=$work/bin:/usr/bin:/bin bash "$script" --no-such-option >"$work/out" 2>"$work/err"
    code=$?
    [[ $code == 2 ]] || fault "$name --no-such-option: exit $code, expected 2"
    [[ ! -e $work/ran ]] || fault "$name --no-such-option ran: $(cat "$work/ran")"
done
((count >= 10)) || fault "only $count scripts found"
echo "scripts --help: $count scripts, $faults faults"
[[ $faults == 0 ]]

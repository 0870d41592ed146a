#!/usr/bin/env bash
# fresh_source_test.sh CACHE_DIR JOB: one of the README's commands on a fresh
# Debian 12 root (fresh_root.sh), from a copy of the source tree as a new user
# has it (no build/, no .git), as root; the command installs what it needs
# through scripts/deps.sh. JOB is
#   package  scripts/package.sh: the four packages, through lintian
#   demo     scripts/demo.sh: the 32-bit build and tavikctl demo
# What deps.sh installs is kept in CACHE_DIR as a layer, made again on the
# fresh root whenever the scripts involved change, so that a package missing
# from deps.sh fails the first run after the change; later runs work on that
# layer.
set -euo pipefail
root_src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=fresh_root.sh
source "$root_src/tests/package/fresh_root.sh"
job=$2
case $job in
  package)
    command=scripts/package.sh
    inputs=(scripts/deps.sh scripts/package.sh packaging/debian/control) ;;
  demo)
    command=scripts/demo.sh
    inputs=(scripts/deps.sh scripts/demo.sh scripts/build.sh) ;;
  *) die "usage: fresh_source_test.sh CACHE_DIR package|demo" ;;
esac
fresh_root_enter "$1" "$0" "$@"

key=$(cd "$root_src" && cat "${inputs[@]}" | sha256sum | cut -c1-16)
layer=$job-deps-$key
if [[ -f $cache/$layer.done ]]; then
  step "$command on the fresh root with what deps.sh installed for this version of the scripts"
  at=$scratch/run/root
  mount_root run "$cache/$layer" "$base"
else
  step "$command on the fresh root, which has nothing of what it needs"
  for old in "$cache/$job"-deps-*; do [[ -e $old ]] && rm -rf "$old"; done
  at=$scratch/$layer/root
  open_layer "$layer" "$base"
fi
# The source lies in the tmpfs, not in the kept layer.
mkdir -p "$scratch/source" "$at/root/kro-sm-tavik"
tar -C "$root_src" --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch/source" -xf -
mount --bind "$scratch/source" "$at/root/kro-sm-tavik"

started=$SECONDS
in_root "$at" "cd kro-sm-tavik && $command" >"$scratch/out" 2>&1 ||
  die "$command on a fresh root: $(tail -30 "$scratch/out")"
case $job in
  package)
    result=$(cd "$scratch/source/build/packages" && ls -1 -- *.deb | tr '\n' ' ')
    [[ $(wc -w <<<"$result") -eq 4 ]] || die "$command on a fresh root built: $result" ;;
  demo)
    result=$(grep -E 'demo thermal: status 0, result 1$' "$scratch/out") ||
      die "$command on a fresh root: $(tail -30 "$scratch/out")" ;;
esac
umount "$at/root/kro-sm-tavik"
rmdir "$at/root/kro-sm-tavik"
[[ $at == "$scratch/$layer/root" ]] && close_layer "$layer"
echo "$command on a fresh root: passed in $((SECONDS - started)) s: $result"

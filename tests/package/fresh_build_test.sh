#!/usr/bin/env bash
# fresh_build_test.sh CACHE_DIR: scripts/package.sh on a fresh Debian 12 root
# (fresh_root.sh), from a copy of the source tree as a new user has it (no
# build/, no .git): it installs what it needs through scripts/deps.sh, builds
# the packages and passes lintian.
# What deps.sh installs is kept in CACHE_DIR as a layer, made again on the
# fresh root whenever deps.sh, package.sh or the packages' control file
# change, so that a package missing from deps.sh fails the first run after
# the change; later runs build on that layer.
set -euo pipefail
root_src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=fresh_root.sh
source "$root_src/tests/package/fresh_root.sh"
fresh_root_enter "$1" "$0" "$@"

key=$(cat "$root_src/scripts/deps.sh" "$root_src/scripts/package.sh" "$root_src/packaging/debian/control" |
  sha256sum | cut -c1-16)
layer=builder-$key
if [[ -f $cache/$layer.done ]]; then
  step "scripts/package.sh on the fresh root with what deps.sh installed for this version of the scripts"
  mount_root build "$cache/$layer" "$base"
else
  step "scripts/package.sh on the fresh root, which has nothing of what it needs"
  for old in "$cache"/builder-*; do [[ -e $old ]] && rm -rf "$old"; done
  open_layer "$layer" "$base"
fi
at=$scratch/$layer/root
[[ -d $at ]] || at=$scratch/build/root
# The source lies in the tmpfs, not in the kept layer.
mkdir -p "$scratch/source" "$at/root/kro-sm-tavik"
tar -C "$root_src" --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch/source" -xf -
mount --bind "$scratch/source" "$at/root/kro-sm-tavik"

started=$SECONDS
in_root "$at" "cd kro-sm-tavik && scripts/package.sh" >"$scratch/package.log" 2>&1 ||
  die "scripts/package.sh on a fresh root: $(tail -30 "$scratch/package.log")"
built=$(cd "$scratch/source/build/packages" && ls -1 -- *.deb | tr '\n' ' ')
[[ $(wc -w <<<"$built") -eq 4 ]] || die "scripts/package.sh on a fresh root built: $built"
umount "$at/root/kro-sm-tavik"
rmdir "$at/root/kro-sm-tavik"
[[ $at == "$scratch/$layer/root" ]] && close_layer "$layer"
echo "fresh build: passed in $((SECONDS - started)) s: $built"

#!/usr/bin/env bash
# install_test.sh PACKAGE_DIR: installs the packages with apt-get on a
# throwaway copy of this machine, then checks that tavikctl demo runs from
# PATH, that a 32-bit C host builds and runs through pkg-config and through
# find_package, and that apt-get purge leaves nothing behind.
# The copy: a private mount namespace in which /etc, /usr and /var are overlays
# whose upper layers live in a tmpfs, so that nothing reaches the real
# system. Where that cannot be made (not root, no namespaces, no overlayfs) the
# test says SKIPPED and why, and exits 77.
set -euo pipefail
dir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
multiarch=i386-linux-gnu
packages=(libkro-sm-tavik libkro-sm-tavik-dev kro-sm-tavik-tools)
skip() {
  echo "SKIPPED: $* (the packages were not installed)"
  exit 77
}
die() {
  echo "FAIL: $*"
  exit 1
}
step() { echo "== $*"; }

if [[ ${TAVIK_THROWAWAY_ROOT-} != 1 ]]; then
  [[ $(id -u) -eq 0 ]] || skip "installing packages needs root; this runs as $(id -un)"
  for tool in unshare apt-get dpkg-query pkg-config cmake gcc; do
    command -v "$tool" >/dev/null || skip "$tool is not available"
  done
  unshare --mount --propagation private true 2>/dev/null ||
    skip "this machine allows no private mount namespace"
  exec unshare --mount --propagation private env TAVIK_THROWAWAY_ROOT=1 bash "$0" "$@"
fi

# ---- inside the namespace: the throwaway root
scratch=$(mktemp -d)
# The mounts go with the namespace; the empty folder stays behind otherwise.
trap 'cd /; umount -l /etc /usr /var "$scratch" 2>/dev/null; rmdir "$scratch"' EXIT
mount -t tmpfs tavik-throwaway "$scratch" || skip "no tmpfs can be mounted here"
for d in etc usr var; do
  mkdir -p "$scratch/layers/$d/upper" "$scratch/layers/$d/work"
  mount -t overlay overlay \
    -o "lowerdir=/$d,upperdir=$scratch/layers/$d/upper,workdir=$scratch/layers/$d/work" "/$d" ||
    skip "no overlay file system can be laid over /$d"
done
# A file system mounted below /var (or /usr) is not part of the overlay.
[[ -s /var/lib/dpkg/status && -x /usr/bin/dpkg ]] ||
  skip "the package database is not seen through the overlays (a separate mount below /var or /usr)"
mkdir -p "$scratch/home" "$scratch/tmp"
export HOME=$scratch/home TMPDIR=$scratch/tmp DEBIAN_FRONTEND=noninteractive
unset TAVIK_DATASTORE_DIR TAVIK_LOGGING_DIR LD_LIBRARY_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR

debs=()
for p in "${packages[@]}"; do debs+=("$dir/${p}_"*"_i386.deb"); done
for f in "${debs[@]}"; do [[ -f $f ]] || die "no package $f"; done

# A copy of this machine that had the packages installed starts without them.
dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
# Every path of the packages that the system does not hold already must go
# again with the purge.
for f in "${debs[@]}"; do dpkg-deb -c "$f"; done | awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6 }' |
  sort -u >"$scratch/paths"
: >"$scratch/new-paths"
while read -r path; do
  [[ -e $path || -L $path ]] || echo "$path" >>"$scratch/new-paths"
done <"$scratch/paths"

step "apt-get install ${debs[*]##*/}"
apt-get install -y -q --no-install-recommends "${debs[@]}" >"$scratch/install.log" 2>&1 ||
  die "apt-get install: $(tail -20 "$scratch/install.log")"
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p:i386" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || die "$p: status '$status' after the install"
done
ldconfig -p | grep -q "libkro_sm_tavik.so (libc6)" || die "ldconfig does not know the installed library"

step "tavikctl from PATH"
clean_env=(env -i "PATH=/usr/sbin:/usr/bin:/sbin:/bin" "HOME=$HOME" "TMPDIR=$TMPDIR")
[[ $(command -v tavikctl) == /usr/bin/tavikctl ]] || die "tavikctl on PATH: $(command -v tavikctl)"
help=$(cd / && "${clean_env[@]}" tavikctl --help)
[[ $help == *"Here the library is /usr/lib/$multiarch/libkro_sm_tavik.so"* ]] ||
  die "the installed tavikctl does not find the installed library: $help"
[[ $help == *"and the sample data store /usr/share/kro_sm_tavik/sample-store"* ]] ||
  die "the installed tavikctl does not find the installed sample store: $help"
(cd / && "${clean_env[@]}" tavikctl demo) >"$scratch/demo.out" 2>&1 || die "tavikctl demo: $(cat "$scratch/demo.out")"
grep -q '^data store: /usr/share/kro_sm_tavik/sample-store ' "$scratch/demo.out" ||
  die "the demo did not use the installed sample store: $(head -3 "$scratch/demo.out")"
grep -q 'thermal  *1$' "$scratch/demo.out" || die "the demo's answers: $(cat "$scratch/demo.out")"

expected=$'<ROOT><DataStoreStatus><State>ready</State><Version>4.2.1</Version></DataStoreStatus></ROOT>\nthermal 1'
consumer=$root/tests/tool/consumer

step "a 32-bit C host through pkg-config"
flags=$(PKG_CONFIG_LIBDIR=/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig \
  pkg-config --cflags --libs kro_sm_tavik kro_sm_tavik-standin) || die "pkg-config: $flags"
# shellcheck disable=SC2086
gcc -m32 -std=c99 -Wall -Wextra -Werror "$consumer/consumer.c" $flags -o "$scratch/pc-host" ||
  die "the pkg-config host does not build with: $flags"
out=$("${clean_env[@]}" "$scratch/pc-host") || die "the pkg-config host failed: $out"
[[ $out == "$expected" ]] || die "pkg-config host: $out"

step "a 32-bit C host through find_package"
cmake -S "$consumer" -B "$scratch/cmake-host" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386-linux-gnu.cmake" \
  >"$scratch/configure.log" 2>&1 || die "configure: $(cat "$scratch/configure.log")"
cmake --build "$scratch/cmake-host" >"$scratch/build.log" 2>&1 || die "build: $(cat "$scratch/build.log")"
out=$("${clean_env[@]}" "$scratch/cmake-host/consumer") || die "the find_package host failed: $out"
[[ $out == "$expected" ]] || die "find_package host: $out"

step "apt-get purge"
apt-get purge -y -q "${packages[@]}" >"$scratch/purge.log" 2>&1 ||
  die "apt-get purge: $(tail -20 "$scratch/purge.log")"
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p:i386" 2>/dev/null || true)
  [[ -z $status || $status == "unknown ok not-installed" ]] || die "$p: status '$status' after the purge"
done
left=$(while read -r path; do if [[ -e $path || -L $path ]]; then echo "$path"; fi; done <"$scratch/new-paths")
[[ -z $left ]] || die "left behind by the purge: $left"
# Anything else of theirs that the install wrote (dpkg's records, caches);
# whiteouts (character devices) only mark what was removed.
left=$(cd "$scratch/layers" && find . ! -type c ! -type d \
  \( -path '*kro*sm*tavik*' -o -path '*standin*' -o -path '*tavikctl*' \) | sed 's|^\./\([a-z]*\)/upper|/\1|')
[[ -z $left ]] || die "left behind by the purge: $left"
if ldconfig -p | grep -q "libkro_sm_tavik.so"; then die "ldconfig still lists the library after the purge"; fi
echo "install: all passed ($(wc -l <"$scratch/paths") paths installed and removed again)"

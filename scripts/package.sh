#!/usr/bin/env bash
# scripts/package.sh [--out DIR]: builds the Debian packages of the 32-bit
# product into DIR (default build/packages):
#   libkro-sm-tavik      the library, in /usr/lib/i386-linux-gnu
#   libkro-sm-tavik-dev  the header, the pkg-config file, the CMake package
#   kro-sm-tavik-tools   tavikctl and its manual page
#   kro-sm-tavik-standin the platform stand-ins with their pkg-config file and
#                        CMake targets, and the sample store
# with their debug symbols in DIR/dbgsym/, then checks them with lintian,
# which must report no error. The version is the CMake project version.
# The source is copied to DIR/work first: nothing is written into the tree.
# JOBS (environment) caps the compilers run at once; the default is one per core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

out=$root/build/packages
while [[ $# -gt 0 ]]; do
  case $1 in
    --out) [[ $# -ge 2 ]] || { echo "usage: scripts/package.sh [--out DIR]" >&2; exit 2; }
      out=$2; shift 2 ;;
    -h | --help) echo "usage: scripts/package.sh [--out DIR]"; exit 0 ;;
    *) echo "usage: scripts/package.sh [--out DIR]" >&2; exit 2 ;;
  esac
done
jobs=${JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "package.sh: JOBS must be a whole number above 0" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$root"

scripts/deps.sh build-essential cmake make gcc g++ g++-multilib libexpat1-dev:i386 debhelper dpkg-dev lintian \
  libpq-dev librelp-dev:i386 \
  binutils-i686-linux-gnu nlohmann-json3-dev

version=$(sed -n 's/^project(kro_sm_tavik VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package.sh: no project version in CMakeLists.txt" >&2; exit 1; }
# The date of the last commit, so that the same tree gives the same packages.
date=$(git log -1 --format=%cD 2>/dev/null || date -R)

work=$out/work
src=$work/kro-sm-tavik-$version
rm -rf "$work" "$out"/*.deb "$out/dbgsym"
mkdir -p "$src" "$out/dbgsym"

excludes=(--exclude=./build --exclude=./.git)
[[ $out == "$root"/* ]] && excludes+=("--exclude=./${out#"$root"/}")
tar -C "$root" "${excludes[@]}" -cf - . | tar -C "$src" -xf -
cp -r packaging/debian "$src/debian"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" packaging/debian/changelog.in \
  >"$src/debian/changelog"
rm "$src/debian/changelog.in"

echo "== dpkg-buildpackage: kro-sm-tavik $version for i386"
# The suite tests this build's binaries in CI and the packages afterwards,
# so the package build runs no tests of its own.
(cd "$src" && SOURCE_DATE_EPOCH=$(date -d "$date" +%s) DEB_BUILD_OPTIONS=nocheck \
  dpkg-buildpackage --host-arch i386 --build-profiles=cross,nocheck --build=binary --no-sign \
  -j"$jobs") >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log"
  echo "package.sh: dpkg-buildpackage failed; the whole log is $work/build.log" >&2
  exit 1
}

echo "== lintian"
if ! lintian --fail-on error "$work"/*.changes; then
  echo "package.sh: lintian reports errors" >&2
  exit 1
fi

mv "$work"/*-dbgsym_*.deb "$out/dbgsym/"
mv "$work"/*.deb "$out/"
ls -1 "$out"/*.deb "$out"/dbgsym/*.deb

#!/usr/bin/env bash
# contents_test.sh PACKAGE_DIR VERSION: the packages that scripts/package.sh
# built, read with dpkg-deb: their file lists, control fields and scripts, and
# the packaged library's dynamic interface and ABI, which must be the
# product's. Prints one line per fault.
set -uo pipefail
dir=$1 version=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
multiarch=i386-linux-gnu
faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

deb() { echo "$dir/${1}_${version}_i386.deb"; }
dbgsym() { echo "$dir/dbgsym/${1}-dbgsym_${version}_i386.deb"; }
packages=(libkro-sm-tavik libkro-sm-tavik-dev kro-sm-tavik-tools kro-sm-tavik-standin)
# Those with binaries, and so with debug symbols.
binary_packages=(libkro-sm-tavik kro-sm-tavik-tools kro-sm-tavik-standin)

# ---- exactly the packages, nothing else
expected_debs=$(for p in "${packages[@]}"; do basename "$(deb "$p")"; done | sort)
actual_debs=$(cd "$dir" && ls -1 -- *.deb 2>/dev/null | sort)
[[ $actual_debs == "$expected_debs" ]] || fault "packages in $dir: $(echo $actual_debs), not $(echo $expected_debs)"
for p in "${binary_packages[@]}"; do
  [[ -f $(dbgsym "$p") ]] || fault "no debug symbols package $(basename "$(dbgsym "$p")")"
done
[[ -f $(dbgsym libkro-sm-tavik-dev) ]] && fault "a debug symbols package for the development files"

# ---- control fields: FIELD of PACKAGE, exactly, or matching a pattern
field() { dpkg-deb -f "$(deb "$1")" "$2" 2>/dev/null; }
expect_field() {
  local got
  got=$(field "$1" "$2")
  [[ $got == "$3" ]] || fault "$1 $2: '$got', not '$3'"
}
expect_field_like() {
  local got
  got=$(field "$1" "$2")
  [[ $got =~ $3 ]] || fault "$1 $2: '$got' does not match /$3/"
}
for p in "${packages[@]}"; do
  expect_field "$p" Package "$p"
  expect_field "$p" Version "$version"
  expect_field "$p" Architecture i386
  expect_field "$p" Source kro-sm-tavik
done
expect_field libkro-sm-tavik Multi-Arch same
expect_field libkro-sm-tavik-dev Multi-Arch same
expect_field kro-sm-tavik-tools Multi-Arch no
expect_field kro-sm-tavik-standin Multi-Arch no
expect_field libkro-sm-tavik Section libs
expect_field libkro-sm-tavik-dev Section libdevel
# Computed from the binary: the C library alone, at a minimum version.
expect_field_like libkro-sm-tavik Depends '^libc6 \(>= [0-9.]+\)$'
expect_field libkro-sm-tavik-dev Depends "libkro-sm-tavik (= $version)"
expect_field_like kro-sm-tavik-tools Depends "^libkro-sm-tavik \\(= $version\\), .*libc6 \\(>= [0-9.]+\\)"
expect_field_like kro-sm-tavik-tools Depends 'libexpat1 \(>= [0-9.]+\)'
# A real host takes the tool without the stand-ins.
expect_field kro-sm-tavik-tools Suggests "kro-sm-tavik-standin, rsyslog-relp, rsyslog-pgsql"
# The shipper's client libraries are loaded when a sink is used, not linked.
expect_field kro-sm-tavik-tools Recommends "libpq5, librelp0"
expect_field_like kro-sm-tavik-standin Depends '^libc6 \(>= [0-9.]+\), libexpat1 \(>= [0-9.]+\)$'
expect_field_like kro-sm-tavik-standin Description 'development and testing only'
expect_field_like kro-sm-tavik-standin Description 'never to be installed beside a real platform'
for p in "${binary_packages[@]}"; do
  [[ $(dpkg-deb -f "$(dbgsym "$p")" Depends 2>/dev/null) == "$p (= $version)" ]] ||
    fault "$p-dbgsym does not depend on $p (= $version)"
done

# ---- file lists (everything but folders)
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }
docs() { printf 'usr/share/doc/%s/changelog.gz\nusr/share/doc/%s/copyright\n' "$1" "$1"; }
expect_files() {
  local p=$1 want
  want=$(sort)
  local got
  got=$(files_of "$(deb "$p")")
  [[ $got == "$want" ]] || fault "files of $p differ (< expected, > packaged):
$(diff <(echo "$want") <(echo "$got") | grep '^[<>]')"
}
{
  echo "usr/lib/$multiarch/libkro_sm_tavik.so"
  echo "usr/share/lintian/overrides/libkro-sm-tavik"
  docs libkro-sm-tavik
} | expect_files libkro-sm-tavik
{
  echo usr/include/kro_sm_tavik.h
  echo "usr/lib/$multiarch/pkgconfig/kro_sm_tavik.pc"
  for f in Config ConfigVersion Targets Targets-relwithdebinfo; do
    echo "usr/lib/$multiarch/cmake/kro_sm_tavik/kro_sm_tavik$f.cmake"
  done
  docs libkro-sm-tavik-dev
} | expect_files libkro-sm-tavik-dev
{
  echo usr/bin/tavikctl
  echo usr/share/man/man1/tavikctl.1.gz
  for f in tavik-logship.service rsyslog-sender.conf rsyslog-receiver.conf; do
    echo "usr/share/doc/kro-sm-tavik-tools/collector/$f"
  done
  for f in tavik-ship@.service tavik-relp-00-shared.conf tavik-relp-file.conf tavik-relp-pgsql.conf; do
    echo "usr/share/doc/kro-sm-tavik-tools/ship/$f"
  done
  docs kro-sm-tavik-tools
} | expect_files kro-sm-tavik-tools
{
  for s in services datastore xmlsup; do echo "usr/lib/$multiarch/libstandin_$s.so"; done
  echo "usr/lib/$multiarch/pkgconfig/kro_sm_tavik-standin.pc"
  for f in StandinTargets StandinTargets-relwithdebinfo; do
    echo "usr/lib/$multiarch/cmake/kro_sm_tavik/kro_sm_tavik$f.cmake"
  done
  (cd "$root/data/sample-store" && find . -type f | sed 's|^\./|usr/share/kro_sm_tavik/sample-store/|')
  echo usr/share/lintian/overrides/kro-sm-tavik-standin
  docs kro-sm-tavik-standin
} | expect_files kro-sm-tavik-standin

# ---- scripts: ldconfig runs after the libraries come and go; symbols of the library
control() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xOf - "./$2" 2>/dev/null; }
for p in libkro-sm-tavik kro-sm-tavik-standin; do
  control "$p" triggers | grep -qx 'activate-noawait ldconfig' || fault "$p does not trigger ldconfig"
done
symbols=$(control libkro-sm-tavik symbols)
[[ $(head -1 <<<"$symbols") == "libkro_sm_tavik.so libkro-sm-tavik #MINVER#" ]] ||
  fault "symbols file of libkro-sm-tavik: $(head -1 <<<"$symbols")"

# ---- the packaged binaries
tree=$work/tree
mkdir -p "$tree"
for p in "${packages[@]}"; do dpkg-deb -x "$(deb "$p")" "$tree"; done
dpkg-deb -x "$(dbgsym libkro-sm-tavik)" "$tree"
lib=$tree/usr/lib/$multiarch/libkro_sm_tavik.so
if [[ -f $lib ]]; then
  # Exports, imports and NEEDED exactly as the product's.
  bash "$root/tests/abi/library_symbols.sh" "$lib" 32 || fault "the packaged library's dynamic interface"
  exported=$(nm -D --defined-only "$lib" | awk '{print $NF "@Base"}' | sort)
  listed=$(sed -n 's/^ \([^ ]*\) .*/\1/p' <<<"$symbols" | sort)
  [[ $exported == "$listed" ]] || fault "the symbols file does not list exactly the exports"
  readelf -SW "$lib" | grep -q ' \.debug_info ' && fault "the packaged library is not stripped"
  # Its ABI, read with the debug information of the -dbgsym package.
  bash "$root/scripts/abi.sh" check "$lib" "$tree/usr/lib/debug" || fault "the packaged library's ABI"
fi
for f in "$tree"/usr/bin/tavikctl "$tree"/usr/lib/$multiarch/*.so; do
  [[ -f $f ]] || continue
  readelf -dW "$f" | grep -Eq '\((RPATH|RUNPATH)\)' && fault "$(basename "$f") has a library search path"
done
if [[ -x $tree/usr/bin/tavikctl ]]; then
  got=$("$tree/usr/bin/tavikctl" --version 2>&1)
  [[ $got == "tavikctl $version" ]] || fault "tavikctl --version: '$got'"
fi
# The pkg-config files name the system's folders, as installed.
for pc in kro_sm_tavik kro_sm_tavik-standin; do
  query() { PKG_CONFIG_LIBDIR=$tree/usr/lib/$multiarch/pkgconfig pkg-config "$@" "$pc" 2>&1; }
  got=$(query --modversion)
  [[ $got == "$version" ]] || fault "pkg-config --modversion $pc: '$got'"
  got=$(query --variable=libdir)
  [[ $got == "/usr/lib/$multiarch" ]] || fault "pkg-config --variable=libdir $pc: '$got'"
  got=$(query --variable=samplestoredir)
  [[ $got == /usr/share/kro_sm_tavik/sample-store ]] || fault "pkg-config --variable=samplestoredir $pc: '$got'"
done

if ((faults > 0)); then
  echo "$faults fault(s) in the packages in $dir"
  exit 1
fi
echo "ok: ${#packages[@]} packages of version $version and their debug symbols"

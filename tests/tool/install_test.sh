#!/usr/bin/env bash
# Installs a build into a scratch prefix, then runs the installed tavikctl
# and two small consumers of the installed tree, one found through
# find_package and one through pkg-config, for the build's architecture.
# install_test.sh BUILD_DIR CONSUMER_SOURCE C_COMPILER LIBDIR [TOOLCHAIN_FILE]
set -euo pipefail
build=$1 consumer=$2 cc=$3 libdir=$4 toolchain=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
step() { echo "== $*"; }
die() { echo "FAIL: $*"; exit 1; }
unset TAVIK_DATASTORE_DIR TAVIK_LOGGING_DIR LD_LIBRARY_PATH

step "cmake --install"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/tavikctl include/kro_sm_tavik.h "$libdir"/libkro_sm_tavik.so \
    "$libdir"/libstandin_services.so "$libdir"/libstandin_datastore.so "$libdir"/libstandin_xmlsup.so \
    share/kro_sm_tavik/sample-store/ready.xml share/kro_sm_tavik/sample-store/report/storage.xml \
    "$libdir"/pkgconfig/kro_sm_tavik.pc "$libdir"/pkgconfig/kro_sm_tavik-standin.pc \
    "$libdir"/cmake/kro_sm_tavik/kro_sm_tavikConfig.cmake "$libdir"/cmake/kro_sm_tavik/kro_sm_tavikConfigVersion.cmake \
    share/man/man1/tavikctl.1; do
    [[ -e $prefix/$f ]] || die "not installed: $f"
done

# The installed tree works on its own: move it, so that no path into the build
# or the first prefix can serve.
mv "$prefix" "$work/moved"
prefix=$work/moved

step "installed tavikctl"
help=$("$prefix/bin/tavikctl" --help)
[[ $help == *"Here the library is $prefix/$libdir/libkro_sm_tavik.so"* ]] || die "library not found in the tree: $help"
[[ $help == *"and the sample data store $prefix/share/kro_sm_tavik/sample-store"* ]] || die "store not found in the tree"
answer=$("$prefix/bin/tavikctl" ready)
[[ $answer == '<ROOT><DataStoreStatus><State>ready</State><Version>4.2.1</Version></DataStoreStatus></ROOT>' ]] ||
    die "ready: $answer"
"$prefix/bin/tavikctl" demo >"$work/demo.out" || die "demo: $(cat "$work/demo.out")"

expected=$'<ROOT><DataStoreStatus><State>ready</State><Version>4.2.1</Version></DataStoreStatus></ROOT>\nthermal 1'
m32=()
[[ -n $toolchain ]] && m32=(-m32)

step "consumer through find_package"
cmake -S "$consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >"$work/configure.log" || die "configure: $(cat "$work/configure.log")"
cmake --build "$work/cmake-consumer" >"$work/build.log" || die "build: $(cat "$work/build.log")"
out=$("$work/cmake-consumer/consumer") || die "the find_package consumer failed: $out"
[[ $out == "$expected" ]] || die "find_package consumer: $out"

step "consumer through pkg-config"
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig PKG_CONFIG_PATH=
flags=$(pkg-config --cflags --libs kro_sm_tavik kro_sm_tavik-standin)
[[ $(pkg-config --modversion kro_sm_tavik) == 1.* ]] || die "pkg-config version"
rpath=$(pkg-config --variable=libdir kro_sm_tavik)
# shellcheck disable=SC2086
"$cc" ${m32[@]+"${m32[@]}"} -Wall -Wextra -Werror "$consumer/consumer.c" $flags -Wl,-rpath,"$rpath" \
    -o "$work/pc-consumer" || die "pkg-config build"
out=$("$work/pc-consumer") || die "the pkg-config consumer failed: $out"
[[ $out == "$expected" ]] || die "pkg-config consumer: $out"

if [[ -n $toolchain ]]; then
    step "a 64-bit consumer does not take the 32-bit package"
    if cmake -S "$consumer" -B "$work/cmake-consumer64" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure64.log" 2>&1; then
        die "find_package accepted the 32-bit package for a 64-bit build"
    fi
    grep -q 'kro_sm_tavik' "$work/configure64.log" || die "unexpected configure failure: $(cat "$work/configure64.log")"
fi
echo "install: all passed"

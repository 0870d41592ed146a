#!/usr/bin/env bash
# install_test.sh PACKAGE_DIR CACHE_DIR: installs the packages on fresh
# Debian 12 (amd64) roots, with the install steps the README gives, run word
# for word in the root's shell from /root, where the packages lie in
# build/packages/:
#   dpkg --add-architecture i386
#   apt-get update
#   apt-get install ./build/packages/*.deb     (-y here)
# A host with the platform: only the library and the tool; tavikctl reads the
#   debug log of the folder the platform names, with the platform's libraries
#   named by TAVIK_PLATFORM_LIBS, and says in one line that it finds no
#   platform without them.
# A development machine (a compiler, pkg-config and cmake beforehand): every
#   package; tavikctl demo from PATH on the stand-ins and the sample store, and
#   a 32-bit C host built through pkg-config and through find_package.
# After each, apt-get purge and autoremove leave the root as it was, but for
# the package system's own records.
#
# The roots (fresh_root.sh) and the development machine's layer are kept in
# CACHE_DIR.
set -euo pipefail
dir=$(cd "$1" && pwd)
root_src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=fresh_root.sh
source "$root_src/tests/package/fresh_root.sh"
fresh_root_enter "$2" "$0" "$@"
multiarch=i386-linux-gnu
host_packages=(libkro-sm-tavik kro-sm-tavik-tools)
all_packages=(libkro-sm-tavik libkro-sm-tavik-dev kro-sm-tavik-tools kro-sm-tavik-standin)
dev_tools=(gcc-multilib pkg-config cmake make)
for p in "${all_packages[@]}"; do
  compgen -G "$dir/${p}_*_i386.deb" >/dev/null || die "no package $p in $dir"
done

# The paths of the root, to compare before and after; the package system's own
# records and logs change with any install and are left out.
snapshot() {
  (cd "$1" && find . -xdev \( -type f -o -type l -o -type d \) -print) | sed 's|^\.||' | grep -Ev \
    '^/var/(log|cache/(apt|debconf|ldconfig))(/|$)|^/var/lib/dpkg/(info/.*|arch|status|status-old|available|available-old|diversions|diversions-old|statoverride|statoverride-old|lock.*|triggers/.*)$|^/var/lib/apt/extended_states$|^/etc/ld\.so\.cache$|^/root/build(/|$)' |
    sort
}
# Nothing that was there is gone, and whatever is there now that was not is a
# file of a package still installed (the dependencies that apt keeps: the C
# library of i386 is protected from autoremove).
expect_as_before() {
  local label=$1 before=$2 root=$3
  snapshot "$root" >"$before.after"
  # dpkg records some files under /lib, which the merged /usr has in /usr/lib.
  cat "$root"/var/lib/dpkg/info/*.list | sed -E 's#^/(bin|sbin|lib|lib32|lib64|libx32)(/|$)#/usr/\1\2#' |
    sort -u >"$before.owned"
  local gone left
  gone=$(comm -23 "$before" "$before.after")
  left=$(comm -13 "$before" "$before.after" | comm -23 - "$before.owned")
  [[ -z $gone ]] || die "$label: gone since before the install: $gone"
  [[ -z $left ]] || die "$label: left behind by the purge: $left"
  left=$(cd "$root/var/lib/dpkg/info" && ls -1 | grep -E '^(lib)?kro-sm-tavik' || true)
  [[ -z $left ]] || die "$label: the package system still has records of: $left"
}

# ---- the development machine's layer
if [[ ! -f $cache/devtools.done ]]; then
  step "the development machine's tools into the cache: ${dev_tools[*]} (first run only)"
  open_layer devtools "$base"
  in_root "$scratch/devtools/root" "apt-get update -q && apt-get install -y -q --no-install-recommends ${dev_tools[*]}" \
    >"$cache/devtools.log" 2>&1 || die "the development tools: $(tail -5 "$cache/devtools.log")"
  close_layer devtools
fi
devtools=$cache/devtools

# place_packages ROOT: the packages in /root/build/packages/, as the README has them.
place_packages() {
  mkdir -p "$1/root/build/packages"
  cp "$dir"/*.deb "$1/root/build/packages/"
}
readme_steps() {
  local root=$1 debs=$2
  step "$3: dpkg --add-architecture i386; apt-get update; apt-get install -y $debs"
  in_root "$root" "dpkg --add-architecture i386 && apt-get update -q && apt-get install -y -q $debs" \
    >"$scratch/$3.install.log" 2>&1 || die "$3: the install steps: $(tail -20 "$scratch/$3.install.log")"
}
expect_installed() {
  local root=$1 p status
  shift
  for p in "$@"; do
    status=$(in_root "$root" "dpkg-query -W -f='\${Status}' $p:i386" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || die "$p: status '$status' after the install"
  done
}
purge_all() {
  local root=$1 label=$2 p status
  shift 2
  step "$label: apt-get purge $*; apt-get autoremove --purge"
  in_root "$root" "apt-get purge -y -q $* && apt-get autoremove --purge -y -q" >"$scratch/$label.purge.log" 2>&1 ||
    die "$label: the purge: $(tail -20 "$scratch/$label.purge.log")"
  for p in "$@"; do
    status=$(in_root "$root" "dpkg-query -W -f='\${Status}' $p:i386" 2>/dev/null || true)
    [[ -z $status || $status == "unknown ok not-installed" ]] || die "$label: $p: status '$status' after the purge"
  done
  if in_root "$root" "ldconfig -p" | grep -Eq 'libkro_sm_tavik|libstandin_'; then
    die "$label: ldconfig still lists the libraries after the purge"
  fi
}
started=$SECONDS

# ---- a host with the platform: the library and the tool only
host=$scratch/host/root
mount_root host "$base"
snapshot "$host" >"$scratch/host.before"
place_packages "$host"
version=$(dpkg-deb -f "$dir/libkro-sm-tavik_"*_i386.deb Version)
# Without the i386 architecture the packages cannot be installed: the first
# of the steps is needed.
in_root "$host" "apt-get update -q && apt-get install -y -q ./build/packages/kro-sm-tavik-tools_${version}_i386.deb" \
  >"$scratch/host.amd64-only.log" 2>&1 && die "host: the tool installed without the i386 architecture"
grep -q 'libc6:i386.* is not installable' "$scratch/host.amd64-only.log" ||
  die "host: without the i386 architecture: $(tail -5 "$scratch/host.amd64-only.log")"
readme_steps "$host" "./build/packages/libkro-sm-tavik_${version}_i386.deb ./build/packages/kro-sm-tavik-tools_${version}_i386.deb" host
expect_installed "$host" "${host_packages[@]}"
[[ -z $(find "$host/usr/lib/$multiarch" -name 'libstandin_*') && ! -e $host/usr/share/kro_sm_tavik ]] ||
  die "host: the stand-ins or the sample store came with the library and the tool"

step "host: tavikctl without a platform, then with the platform's libraries"
out=$(in_root "$host" "tavikctl ready" 2>&1) && die "host: tavikctl ready without a platform: exit 0: $out"
[[ $out == "tavikctl: no platform libraries: no stand-in libstandin_services.so in /usr/lib/$multiarch; set TAVIK_PLATFORM_LIBS to the platform's libraries" ]] ||
  die "host: tavikctl without a platform: '$out'"
# The platform: libraries of its own in a folder of its own, and its logging
# folder holding a log and one older generation.
platform=/opt/platform
mkdir -p "$host$platform/lib" "$host/var/log/platform" "$scratch/standin"
dpkg-deb -x "$dir/kro-sm-tavik-standin_${version}_i386.deb" "$scratch/standin"
cp "$scratch/standin/usr/lib/$multiarch"/libstandin_*.so "$host$platform/lib/"
printf '(T:00000001)[12-31 23:59:58:000] older line\n' >"$host/var/log/platform/zalmsnmp.log.1"
printf '(T:00000001)[12-31 23:59:59:000] newer line\n' >"$host/var/log/platform/zalmsnmp.log"
libs=$platform/lib/libstandin_services.so:$platform/lib/libstandin_datastore.so:$platform/lib/libstandin_xmlsup.so
out=$(in_root "$host" "TAVIK_PLATFORM_LIBS=$libs TAVIK_LOGGING_DIR=/var/log/platform/ tavikctl log" 2>&1) ||
  die "host: tavikctl log with the platform: $out"
[[ $out == *"older line"*"newer line"* ]] || die "host: tavikctl log does not show the platform's log: $out"
rm -rf "${host:?}$platform" "$host/var/log/platform"
purge_all "$host" host "${host_packages[@]}"
expect_as_before host "$scratch/host.before" "$host"

# ---- a development machine: every package
dev=$scratch/dev/root
mount_root dev "$devtools" "$base"
snapshot "$dev" >"$scratch/dev.before"
place_packages "$dev"
readme_steps "$dev" "./build/packages/*.deb" dev
expect_installed "$dev" "${all_packages[@]}"

step "dev: tavikctl demo from PATH"
[[ $(in_root "$dev" "command -v tavikctl") == /usr/bin/tavikctl ]] || die "dev: tavikctl is not on PATH"
in_root "$dev" "cd / && tavikctl demo" >"$scratch/demo.out" 2>&1 || die "dev: tavikctl demo: $(cat "$scratch/demo.out")"
grep -q '^data store: /usr/share/kro_sm_tavik/sample-store ' "$scratch/demo.out" ||
  die "dev: the demo did not use the installed sample store: $(head -3 "$scratch/demo.out")"
grep -q 'thermal  *1$' "$scratch/demo.out" || die "dev: the demo's answers: $(cat "$scratch/demo.out")"

expected=$'<ROOT><DataStoreStatus><State>ready</State><Version>4.2.1</Version></DataStoreStatus></ROOT>\nthermal 1'
mkdir -p "$dev/root/host"
cp "$root_src/tests/tool/consumer"/* "$root_src/cmake/i386-linux-gnu.cmake" "$dev/root/host/"
step "dev: a 32-bit C host through pkg-config"
pc='PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig pkg-config'
out=$(in_root "$dev" "cd host && gcc -m32 -std=c99 -Wall -Wextra -Werror consumer.c \$($pc --cflags --libs kro_sm_tavik kro_sm_tavik-standin) -o pc-host && ./pc-host" 2>&1) ||
  die "dev: the pkg-config host: $out"
[[ $out == "$expected" ]] || die "dev: the pkg-config host printed: $out"
step "dev: a 32-bit C host through find_package"
out=$(in_root "$dev" "cd host && cmake -S . -B cmake-host -DCMAKE_TOOLCHAIN_FILE=/root/host/i386-linux-gnu.cmake >cmake.log 2>&1 && cmake --build cmake-host >>cmake.log 2>&1 && cmake-host/consumer || cat cmake.log" 2>&1) ||
  die "dev: the find_package host: $out"
[[ $out == "$expected" ]] || die "dev: the find_package host printed: $out"
rm -rf "$dev/root/host"
purge_all "$dev" dev "${all_packages[@]}"
expect_as_before dev "$scratch/dev.before" "$dev"

echo "install: all passed, a host with the platform and a development machine, in $((SECONDS - started)) s"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# or only those named as arguments (scripts/deps.sh PACKAGE...).
# As root it installs what is missing (i386 packages through multiarch);
# otherwise it prints the command to run and fails.
set -euo pipefail

packages=(
  cmake make g++ gcc g++-multilib pkg-config
  libgtest-dev libgtest-dev:i386
  libexpat1-dev libexpat1-dev:i386
  libbenchmark-dev libbenchmark-dev:i386
  libspdlog-dev libspdlog-dev:i386
  nlohmann-json3-dev rsyslog
  postgresql pgbouncer libpq-dev libpq5:i386 librelp-dev librelp-dev:i386 librelp0:i386 rsyslog-relp rsyslog-pgsql
  valgrind libc6-dbg:i386
  clang libclang-rt-14-dev clang-format
  libxml2-utils strace gnuplot-nox acl
  abigail-tools build-essential debhelper dpkg-dev lintian binutils-i686-linux-gnu debootstrap
)
for arg in "$@"; do
  case $arg in
    -h | --help) echo "usage: scripts/deps.sh [PACKAGE...]"; exit 0 ;;
    -*) echo "usage: scripts/deps.sh [PACKAGE...]" >&2; exit 2 ;;
  esac
done
[[ $# -gt 0 ]] && packages=("$@")

native=$(dpkg --print-architecture)
missing=()
for p in "${packages[@]}"; do
  q=$p
  [[ $q == *:* ]] || q="$q:$native"
  status=$(dpkg-query -W -f='${Status}' "$q" 2>/dev/null || dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

needs_i386=0
for p in "${missing[@]}"; do [[ $p == *:i386 ]] && needs_i386=1; done

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them as root with:" >&2
  [[ $needs_i386 -eq 1 ]] && echo "  dpkg --add-architecture i386" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# scripts/build.sh NAME [cmake options...]: configures and builds build/NAME.
# NAME is a configure preset of CMakePresets.json (cmake --list-presets);
# another NAME takes the i386 preset when it ends in -i386, else x86_64.
# JOBS (environment) caps the compilers run at once; the default is one per core.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/build.sh NAME [cmake options...]   (JOBS=N to run fewer at once)"; }
case ${1-} in
  -h | --help) usage; exit 0 ;;
  "" | -*) usage >&2; exit 2 ;;
esac
jobs=${JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "build.sh: JOBS must be a whole number above 0" >&2; exit 2; }
name=$1
shift
presets=$(cmake --list-presets)
if [[ $presets == *"\"$name\""* ]]; then
  cmake --preset "$name" "$@" >/dev/null
  cmake --build --preset "$name" -j "$jobs"
else
  base=x86_64
  [[ $name == *-i386 ]] && base=i386
  cmake --preset "$base" -B "build/$name" "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
fi

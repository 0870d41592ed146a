#!/usr/bin/env bash
# scripts/build.sh NAME [cmake options...]: configures and builds build/NAME.
# NAME is a configure preset of CMakePresets.json (cmake --list-presets);
# another NAME takes the i386 preset when it ends in -i386, else x86_64.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 1 ]] || { echo "usage: scripts/build.sh NAME [cmake options...]" >&2; exit 2; }
name=$1
shift
presets=$(cmake --list-presets)
if [[ $presets == *"\"$name\""* ]]; then
  cmake --preset "$name" "$@" >/dev/null
  cmake --build --preset "$name" -j "$(nproc)"
else
  base=x86_64
  [[ $name == *-i386 ]] && base=i386
  cmake --preset "$base" -B "build/$name" "$@" >/dev/null
  cmake --build "build/$name" -j "$(nproc)"
fi

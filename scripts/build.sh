#!/usr/bin/env bash
# scripts/build.sh NAME [cmake options...]: configures and builds build/NAME.
# NAME i386 (or anything ending in -i386) selects the 32-bit product build.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
shift
args=()
[[ $name == i386 || $name == *-i386 ]] && args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake)
cmake -S . -B "build/$name" "${args[@]}" "$@" >/dev/null
cmake --build "build/$name" -j "$(nproc)"

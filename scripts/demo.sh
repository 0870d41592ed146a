#!/usr/bin/env bash
# Builds everything (32-bit) and runs the main job against the sample data store.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh i386 >/dev/null
log=$(mktemp -d)
build/i386/bin/query_host "$log"
rm -rf "$log"

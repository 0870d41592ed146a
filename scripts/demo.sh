#!/usr/bin/env bash
# Builds everything (32-bit) and runs the main job, tavikctl demo: every
# question once against the sample data store with the debug log on in a fresh
# folder, then the log's lines. Options go on to tavikctl (e.g. --log DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh i386 >/dev/null
exec build/i386/bin/tavikctl "$@" demo

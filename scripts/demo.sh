#!/usr/bin/env bash
# scripts/demo.sh [TAVIKCTL OPTION...]: installs what is missing, builds the
# 32-bit tree and runs the main job, tavikctl demo: every question once
# against the sample data store with the debug log on in a fresh folder, then
# the log's lines. Options go on to tavikctl (e.g. --log DIR to keep the log).
# JOBS (environment) caps the compilers run at once; the default is one per core.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/demo.sh [--log DIR [--force]] [--store DIR]   (options of tavikctl; JOBS=N)"; }
for arg in "$@"; do
  case $arg in
    -h | --help) usage; exit 0 ;;
  esac
done
scripts/deps.sh
scripts/build.sh i386 >/dev/null
exec build/i386/bin/tavikctl "$@" demo

#!/bin/sh
# Builds and runs every test in one configuration (default: release; also
# asan, debug). Usage: scripts/test.sh [preset]
set -eu
preset="${1:-release}"
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset "$preset"
cmake --build --preset "$preset" --parallel "$jobs"
ctest --preset "$preset" --parallel "$jobs"

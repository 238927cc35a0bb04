#!/bin/sh
# Builds the library and runs the main job on its built-in default.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$jobs" >/dev/null
exec build/release/examples/ladder "$@"

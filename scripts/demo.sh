#!/bin/sh
# Builds the library and the tool, then runs the main job: the tool's
# built-in synthetic clip through the full pow2 ladder, a 2x upscale and the
# 1.5x tail, written to ./tallowmere-demo (or -o DIR).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$jobs" >/dev/null
exec build/release/tools/tallowmere demo "$@"

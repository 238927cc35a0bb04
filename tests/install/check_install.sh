#!/bin/sh
# Installs a build tree into a scratch prefix and builds a tiny consumer
# against it twice: with find_package(tallowmere) and with pkg-config.
set -eu
build_dir="$1"
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}" "$work/cmake-build/consumer"
pc_dir=$(dirname "$(find "$work/prefix" -name tallowmere.pc | head -n1)")
# shellcheck disable=SC2046
cc -std=c99 "$source_dir/consumer/consumer.c" -o "$work/pc-consumer" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs tallowmere)
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}" "$work/pc-consumer"

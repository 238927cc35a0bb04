#!/bin/sh
# Builds the benchmarks in Release, runs them and writes docs/performance.md.
#
#   bench/run.sh              the full run (every case against every floor pass,
#                             five repetitions each: about 45 minutes on an AVX2
#                             machine, 70 minutes with the 512-bit floor passes)
#   bench/run.sh --quick      a short smoke run, report to standard output only
#   bench/run.sh ARGS...      extra arguments go to the benchmark binary,
#                             e.g. --benchmark_filter=pow2_ladder (report to
#                             standard output only)
#
# The peers (libyuv, libswscale) and Google Benchmark come from Debian and are
# installed with apt-get when missing. Environment: BUILD_DIR (default
# build-bench), JOBS (default: the number of processors, at most 8).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
CPUS=$(nproc 2>/dev/null || echo 4)
JOBS=${JOBS:-$(( CPUS < 8 ? CPUS : 8 ))}

missing=""
for package in libyuv-dev libswscale-dev libavutil-dev libbenchmark-dev pkg-config; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
for tool in cmake:cmake ninja:ninja-build python3:python3; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then
    echo "run.sh: installing$missing" >&2
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update
    # shellcheck disable=SC2086
    $SUDO apt-get install -y --no-install-recommends $missing
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTALLOWMERE_BUILD_BENCH=ON -DTALLOWMERE_BUILD_TESTS=OFF -DTALLOWMERE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target tallowmere_bench >&2

# Five repetitions per benchmark, interleaved in random order so that a
# change in the machine's load touches every subject alike; the report keeps
# the fastest of each.
RESULTS=$BUILD_DIR/bench-results.json
OUTPUT="--output $ROOT/docs/performance.md"
if [ "${1:-}" = "--quick" ]; then
    shift
    set -- --benchmark_min_time=0.01 --benchmark_repetitions=1 "$@"
    OUTPUT=""
elif [ $# -gt 0 ]; then
    OUTPUT=""
fi
"$BUILD_DIR/bench/tallowmere_bench" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
    --benchmark_out="$RESULTS" --benchmark_out_format=json "$@" >&2
mkdir -p "$ROOT/docs"
# shellcheck disable=SC2086
python3 "$ROOT/bench/report.py" "$RESULTS" $OUTPUT

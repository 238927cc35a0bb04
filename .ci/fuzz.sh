#!/bin/sh
# Builds the libFuzzer targets (the SDR scaler, and the 10-bit pipeline with
# its tone-map members) with clang (ASan + UBSan) and fuzzes each for half of
# a bounded time from its committed seed corpus. Any crash, sanitizer report,
# leak or broken invariant fails the step; the input that caused it is left
# in $build/fuzz-artifacts/ and printed in base64.
#   TALLOWMERE_FUZZ_SECONDS  total fuzzing time, split between the targets (default 60)
#   TALLOWMERE_FUZZ_BUILD    build directory (default build-fuzz)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWMERE_FUZZ_BUILD:-$root/build-fuzz}
seconds=${TALLOWMERE_FUZZ_SECONDS:-60}
jobs=$(nproc)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTALLOWMERE_FUZZ=ON \
    -DTALLOWMERE_BUILD_TESTS=OFF -DTALLOWMERE_BUILD_TOOLS=OFF -DTALLOWMERE_WERROR=ON >/dev/null
cmake --build "$build" --target tallowmere_fuzz_scaler tallowmere_fuzz_hdr -j"$jobs"

# New inputs go to a scratch directory; the committed corpora are only read.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts"
share=$((seconds / 2))
[ "$share" -ge 1 ] || share=1
status=0
for target in scaler:corpus hdr:corpus-hdr; do
    name=${target%%:*}
    corpus=${target#*:}
    echo "fuzz: tallowmere_fuzz_$name for $share s"
    mkdir -p "$scratch/$name"
    "$build/tests/fuzz/tallowmere_fuzz_$name" -max_total_time="$share" -timeout=10 \
        -rss_limit_mb=4096 -max_len=64 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
        "$scratch/$name" "$root/tests/fuzz/$corpus" || status=$?
    [ "$status" -eq 0 ] || break
done
if [ "$status" -ne 0 ]; then
    for input in "$artifacts"/*; do
        [ -f "$input" ] || continue
        echo "fuzz: failing input $input (base64):"
        base64 "$input"
    done
    exit "$status"
fi

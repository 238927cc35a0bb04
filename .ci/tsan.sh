#!/bin/sh
# Builds the thread suite (and only what it needs) with ThreadSanitizer and
# runs it: any data race between scalers running on different threads, or in
# the process-wide detection record and once-only flags, fails the step.
#   TALLOWMERE_TSAN_BUILD  build directory (default build-tsan)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWMERE_TSAN_BUILD:-$root/build-tsan}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWMERE_TSAN=ON \
    -DTALLOWMERE_BUILD_TOOLS=OFF -DTALLOWMERE_WERROR=ON >/dev/null
cmake --build "$build" --target test_threads -j"$(nproc)"
# halt_on_error: the first report fails the run; exitcode makes any report fatal.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$root/tests/scaler/tsan.supp ${TSAN_OPTIONS:-}" \
    "$build/tests/test_threads"

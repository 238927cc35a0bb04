#!/bin/sh
# Runs the whole test suite under valgrind's memcheck: any invalid read or
# write, use of uninitialised memory in a decision, or definitely/indirectly
# lost block fails the test (--error-exitcode), and so the step.
# Usage: .ci/valgrind.sh [build-dir]   (default: build/release, the release
# preset's tree, configured and built here when missing; valgrind needs no
# special build). The suites read TALLOWMERE_TEST_LIGHT=1 and shrink their
# heaviest sweeps so that the run stays within minutes on two cores.
# The GStreamer tests (label gstreamer) are left out: most run GStreamer's
# own tools, which are not ours to check, and the element suite checks for
# leaks itself through GStreamer's leak tracer. So are the Python package's
# (label python): they would check the interpreter, not the library.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
jobs=$(nproc)

if [ ! -f "$build/CTestTestfile.cmake" ]; then
    (cd "$root" && cmake --preset release && cmake --build --preset release --parallel "$jobs")
fi

export TALLOWMERE_TEST_LIGHT=1
options="--tool=memcheck --error-exitcode=99 --leak-check=full"
options="$options --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect"
options="$options --num-callers=30"
status=0
ctest --test-dir "$build" --parallel "$jobs" --timeout 1200 -T memcheck -LE "gstreamer|python" \
    --overwrite MemoryCheckCommand="$(command -v valgrind)" \
    --overwrite MemoryCheckCommandOptions="$options" || status=$?
if [ "$status" -ne 0 ]; then
    # Show the reports of the tests that failed under memcheck.
    for log in "$build"/Testing/Temporary/MemoryChecker.*.log; do
        [ -s "$log" ] || continue
        if grep -q -E 'ERROR SUMMARY: [1-9]|definitely lost: [1-9]|indirectly lost: [1-9]' "$log"; then
            echo "=== $log"
            cat "$log"
        fi
    done
fi
exit "$status"

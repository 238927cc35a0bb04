#!/bin/sh
# Pipelines through the installed tools of GStreamer, with the plugin of this
# build (GST_PLUGIN_PATH_1_0 set by ctest).
# Usage: launch_test.sh inspect|ladder|family WORKDIR
set -eu
check=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case "$check" in
inspect)
    # gst-inspect documents every pad and property.
    gst-inspect-1.0 tallowmerescale >inspect.txt 2>&1 || fail "gst-inspect-1.0 failed: $(cat inspect.txt)"
    for pad in down_1_5x down_2x down_3x down_4x down_6x down_8x down_12x down_16x \
        up_2x up_4x up_8x up_16x up_32x tail; do
        grep -q "SRC template: '$pad'" inspect.txt || fail "pad template $pad not listed"
        grep -q "$pad" inspect.txt || fail "pad $pad not described"
    done
    grep -q "SINK template: 'sink'" inspect.txt || fail "sink template not listed"
    grep -q "format: I420" inspect.txt || fail "I420 not listed"
    for property in crop strict-chroma; do
        grep -q "^  $property " inspect.txt || fail "property $property not listed"
    done
    grep -A2 "^  crop " inspect.txt | grep -q "Default: true" || fail "crop does not default to true"
    grep -A2 "^  strict-chroma " inspect.txt | grep -q "Default: false" ||
        fail "strict-chroma does not default to false"
    ;;
ladder)
    # The README's four-step ladder: every pad writes every frame, end-of-stream
    # reaches every branch (gst-launch exits 0 only after the pipeline's EOS).
    gst-launch-1.0 -q -e videotestsrc num-buffers=7 pattern=ball \
        ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 \
        ! tallowmerescale name=ladder \
        ladder.down_2x ! queue ! y4menc ! filesink location=down-2x.y4m \
        ladder.down_4x ! queue ! y4menc ! filesink location=down-4x.y4m \
        ladder.down_8x ! queue ! y4menc ! filesink location=down-8x.y4m \
        ladder.down_16x ! queue ! y4menc ! filesink location=down-16x.y4m \
        >launch.txt 2>&1 || fail "gst-launch-1.0 failed: $(cat launch.txt)"
    # 1280x720 crops to 1280x704 for 16x.
    for expected in "down-2x 640 352" "down-4x 320 176" "down-8x 160 88" "down-16x 80 44"; do
        set -- $expected
        [ -s "$1.y4m" ] || fail "$1.y4m missing"
        head -n1 "$1.y4m" | grep -q "^YUV4MPEG2 .*W$2 H$3 " || fail "$1.y4m header: $(head -n1 "$1.y4m")"
        size=$(wc -c <"$1.y4m")
        header=$(head -n1 "$1.y4m" | wc -c)
        # seven frames, each "FRAME\n" and its planes
        [ "$size" -eq $((header + 7 * (6 + $2 * $3 * 3 / 2))) ] ||
            fail "$1.y4m is $size bytes, not 7 frames of $2x$3"
    done
    ;;
family)
    # One element scales in one family: requesting down_3x next to down_2x is
    # refused, so the pipeline does not start.
    if gst-launch-1.0 -q videotestsrc num-buffers=1 ! tallowmerescale name=t \
        t.down_2x ! queue ! fakesink t.down_3x ! queue ! fakesink >family.txt 2>&1; then
        fail "a pipeline with pow2 and thirds pads ran"
    fi
    # A refused size stops the pipeline with the library's message.
    if gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=642,height=361 \
        ! tallowmerescale name=t t.down_2x ! queue ! fakesink >refused.txt 2>&1; then
        fail "a 642x361 source was accepted"
    fi
    grep -q "tallowmere: src_width=642 src_height=361 must be positive and even" refused.txt ||
        fail "no library message: $(cat refused.txt)"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"

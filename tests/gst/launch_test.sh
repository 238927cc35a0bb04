#!/bin/sh
# Pipelines through the installed tools of GStreamer, with the plugin of this
# build (GST_PLUGIN_PATH_1_0 set by ctest).
# Usage: launch_test.sh inspect|ladder|family|hdr WORKDIR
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

# check_y4m NAME WIDTH HEIGHT FRAMES: NAME.y4m holds FRAMES 4:2:0 frames of
# WIDTHxHEIGHT, each "FRAME\n" and its planes.
check_y4m() {
    [ -s "$1.y4m" ] || fail "$1.y4m missing"
    head -n1 "$1.y4m" | grep -q "^YUV4MPEG2 C420.* W$2 H$3 " || fail "$1.y4m header: $(head -n1 "$1.y4m")"
    size=$(wc -c <"$1.y4m")
    header=$(head -n1 "$1.y4m" | wc -c)
    [ "$size" -eq $((header + $4 * (6 + $2 * $3 * 3 / 2))) ] ||
        fail "$1.y4m is $size bytes, not $4 frames of $2x$3"
}

case "$check" in
inspect)
    # gst-inspect documents every pad and property.
    gst-inspect-1.0 tallowmerescale >inspect.txt 2>&1 || fail "gst-inspect-1.0 failed: $(cat inspect.txt)"
    for pad in down_1_5x down_2x down_3x down_4x down_6x down_8x down_12x down_16x \
        up_2x up_4x up_8x up_16x up_32x tail; do
        for form in "$pad" "${pad}_sdr"; do
            grep -q "SRC template: '$form'" inspect.txt || fail "pad template $form not listed"
        done
        grep -q "$pad" inspect.txt || fail "pad $pad not described"
    done
    grep -q "SRC template: 'tonemap_1x'" inspect.txt || fail "pad template tonemap_1x not listed"
    for format in I420_10LE I422_10LE P010_10LE; do
        grep -q "$format" inspect.txt || fail "$format not listed"
    done
    grep -q "SINK template: 'sink'" inspect.txt || fail "sink template not listed"
    grep -q "format: I420" inspect.txt || fail "I420 not listed"
    for property in crop strict-chroma transfer curve peak-nits target-nits src-range dst-range; do
        grep -q "^  $property " inspect.txt || fail "property $property not listed"
    done
    grep -A2 "^  crop " inspect.txt | grep -q "Default: true" || fail "crop does not default to true"
    grep -A2 "^  strict-chroma " inspect.txt | grep -q "Default: false" ||
        fail "strict-chroma does not default to false"
    grep -A2 "^  transfer " inspect.txt | grep -q 'Default: -1, "auto"' ||
        fail "transfer does not default to auto"
    grep -A6 "^  curve " inspect.txt | grep -q "bt2390" || fail "curve bt2390 not listed"
    ;;
hdr)
    # The README's 10-bit ladder: a 16-bit output, tone-mapped ones and the
    # tone-mapped 1:1 copy, each with every frame; P010 and I422_10LE too.
    gst-launch-1.0 -q -e videotestsrc num-buffers=5 \
        ! video/x-raw,format=I420_10LE,width=1280,height=720,framerate=30/1,colorimetry=bt2100-pq \
        ! tallowmerescale name=ladder curve=bt2390 \
        ladder.down_2x ! queue ! filesink location=down-2x-10bit.yuv \
        ladder.down_2x_sdr ! queue ! y4menc ! filesink location=down-2x-sdr.y4m \
        ladder.down_4x_sdr ! queue ! y4menc ! filesink location=down-4x-sdr.y4m \
        ladder.tonemap_1x ! queue ! y4menc ! filesink location=tonemap-1x.y4m \
        >launch.txt 2>&1 || fail "gst-launch-1.0 failed: $(cat launch.txt)"
    [ "$(wc -c <down-2x-10bit.yuv)" -eq $((5 * 640 * 360 * 3)) ] ||
        fail "down-2x-10bit.yuv is not 5 frames of 640x360 I420_10LE"
    for expected in "down-2x-sdr 640 360" "down-4x-sdr 320 180" "tonemap-1x 1280 720"; do
        check_y4m $expected 5
    done
    for format in P010_10LE I422_10LE; do
        gst-launch-1.0 -q -e videotestsrc num-buffers=3 \
            ! video/x-raw,format=$format,width=640,height=360,colorimetry=bt2100-hlg \
            ! tallowmerescale name=t t.down_4x ! queue ! filesink location=$format-4x.yuv \
            t.up_2x_sdr ! queue ! filesink location=$format-up.yuv >$format.txt 2>&1 ||
            fail "$format: $(cat $format.txt)"
        [ "$(wc -c <$format-4x.yuv)" -eq $((3 * 160 * 90 * 3)) ] || fail "$format-4x.yuv size"
        [ "$(wc -c <$format-up.yuv)" -eq $((3 * 1280 * 720 * 3 / 2)) ] || fail "$format-up.yuv size"
    done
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
        check_y4m $expected 7
    done
    ;;
family)
    # One element scales in one family: requesting down_3x next to down_2x is
    # refused, so the pipeline does not start.
    if timeout -k 5 60 gst-launch-1.0 -q videotestsrc num-buffers=1 ! tallowmerescale name=t \
        t.down_2x ! queue ! fakesink t.down_3x ! queue ! fakesink >family.txt 2>&1; then
        fail "a pipeline with pow2 and thirds pads ran"
    fi
    # A refused size stops the pipeline with the library's message. Now and
    # then (1 to 5 runs in 100 on a loaded machine) gst-launch-1.0 itself does
    # not exit: it quits its main loop from the thread that posts an error,
    # and an error posted before the main thread has entered the loop (the
    # refusal comes during preroll, in the source's streaming thread) is
    # lost; every thread then idles. A bounded run that printed the
    # library's message still shows the refusal.
    status=0
    timeout -k 5 60 gst-launch-1.0 -q videotestsrc num-buffers=1 \
        ! video/x-raw,width=642,height=361 ! tallowmerescale name=t t.down_2x ! queue \
        ! fakesink >refused.txt 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "a 642x361 source was accepted"
    [ "$status" -ne 124 ] || echo "note: gst-launch-1.0 did not exit after the error; stopped"
    grep -q "tallowmere: src_width=642 src_height=361 must be positive and even" refused.txt ||
        fail "no library message: $(cat refused.txt)"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"

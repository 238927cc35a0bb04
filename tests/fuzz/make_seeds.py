#!/usr/bin/env python3
"""Writes the hand-made seeds of scaler_fuzz and hdr_fuzz (their input layouts
are described at the top of scaler_fuzz.cpp and hdr_fuzz.cpp). Run from
anywhere; rewrites tests/fuzz/corpus/seed-* and tests/fuzz/corpus-hdr/seed-*.

The other corpus files (named by their SHA-1) are inputs the fuzzer found that
reach code the seeds do not, kept with libFuzzer's merge:
    tallowmere_fuzz_scaler -merge=1 -max_len=64 tests/fuzz/corpus NEW_INPUTS_DIR
    tallowmere_fuzz_hdr -merge=1 -max_len=64 tests/fuzz/corpus-hdr NEW_INPUTS_DIR
Inputs that once crashed are added the same way, named crash-<what>."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

RAW_WIDTH, RAW_HEIGHT, RAW_Y_STRIDE, RAW_UV_STRIDE, RAW_REQUESTED, RAW_UPSCALE = (
    1, 2, 4, 8, 16, 32)


def record(width, height, requested=0, upscale=0, tail=0, options=0, fail=0,
           y_extra=0, uv_extra=0, misaligned=False, seed=1, raw=()):
    mask = 0
    tail_bytes = b""
    for bit, value in raw:  # in bit order, as the target reads them
        mask |= bit
        tail_bytes += struct.pack("<I", value & 0xFFFFFFFF)
    head = struct.pack("<HHBBBBBBBBBB", width, height, y_extra, uv_extra, requested,
                       upscale, tail, options, fail, mask, 1 if misaligned else 0, seed)
    return head + tail_bytes


SEEDS = {
    "pow2-all-1080p": record(1920, 1080, requested=0xAA),
    "thirds-all-360p": record(640, 360, requested=0x55, misaligned=True),
    "pow2-2x-up3-tail": record(96, 64, requested=0x02, upscale=0x07, tail=1),
    "thirds-3x-up2": record(192, 108, requested=0x04, upscale=0x03, y_extra=1, uv_extra=2),
    "up5-small": record(64, 36, upscale=0x1F),
    "tail-only": record(640, 360, tail=1),
    "thirds-1-5x-odd-width-tail": record(196, 108, requested=0x01, tail=1),
    "no-crop-not-exact": record(512, 200, requested=0x82, options=1),
    "strict-chroma": record(384, 256, requested=0x0A, options=2),
    "fail-first-allocation": record(256, 128, requested=0x0A, fail=1),
    "fail-pool": record(256, 128, requested=0x02, fail=4),
    "fail-line-buffers": record(64, 32, upscale=0x03, fail=8),
    "huge-width-upscale": record(0, 4, upscale=0x01, tail=1, raw=[(RAW_WIDTH, 0x7FFFFFFE)]),
    "huge-width-2x": record(0, 2, requested=0x02, raw=[(RAW_WIDTH, 1 << 30)]),
    "huge-height-up": record(64, 0, upscale=0x1F, raw=[(RAW_HEIGHT, 1 << 24)]),
    "negative-height": record(64, 0, requested=0x02, raw=[(RAW_HEIGHT, -64)]),
    "bad-strides": record(640, 360, requested=0x02,
                          raw=[(RAW_Y_STRIDE, 608), (RAW_UV_STRIDE, 1 << 31)]),
    "unknown-flag-bits": record(640, 360, raw=[(RAW_REQUESTED, 0x102), (RAW_UPSCALE, 0x05)]),
}

HDR_RAW_WIDTH, HDR_RAW_HEIGHT, HDR_RAW_Y_STRIDE, HDR_RAW_UV_STRIDE = 1, 2, 4, 8
HDR_RAW_REQUESTED, HDR_RAW_HDR, HDR_RAW_SDR, HDR_RAW_UPSCALE = 16, 32, 64, 128
PLANAR_420, SEMIPLANAR_420, PLANAR_422, SEMIPLANAR_422 = 0, 1, 2, 3


def hdr_record(width, height, fmt=PLANAR_420, requested=0, hdr=0, sdr=0, options=0,
               tonemap_1x=0, upscale=0, upscale_sdr=0, tail=0, tail_sdr=0, transfer=0,
               curve=0, src_full=0, dst_full=0, null_table=False, peak=0, target=0, fail=0,
               y_extra=0, uv_extra=0, misaligned=False, wide_samples=False,
               v_plane=False, seed=1, raw=()):
    mask = 0
    tail_bytes = b""
    for bit, value in raw:  # in bit order, as the target reads them
        mask |= bit
        tail_bytes += struct.pack("<I", value & 0xFFFFFFFF)
    tone = curve | src_full << 2 | dst_full << 3 | (0x10 if null_table else 0)
    run = (1 if misaligned else 0) | (2 if wide_samples else 0) | (4 if v_plane else 0)
    head = struct.pack("<BHHBBBBBBBBBBBBBbbBBBB", 0, width, height, y_extra, uv_extra, fmt,
                       transfer, requested, hdr, sdr, options, tonemap_1x, upscale,
                       upscale_sdr, tail | tail_sdr << 1, tone, peak, target, fail, mask, run,
                       seed)
    return head + tail_bytes


def tonemap_case(width, height, interleaved=False, custom=False, hlg=False, src_full=0,
                 dst_full=0, curve=0, extra=(0, 0, 0, 0), offsets=(0,) * 6, seed=1,
                 pattern=1):
    mode = (1 | (2 if interleaved else 0) | (4 if custom else 0) | (8 if hlg else 0)
            | src_full << 4 | dst_full << 5 | curve << 6)
    return struct.pack("<BHB4B6BBB", mode, width, height, *extra, *offsets, seed, pattern)


HDR_SEEDS = {
    "pow2-both-levels-tail-1x": hdr_record(128, 64, requested=0x0A, hdr=0x02, sdr=0x0A,
                                           tonemap_1x=1, upscale=0x03, upscale_sdr=0x01,
                                           tail=1, tail_sdr=1, misaligned=True),
    "pow2-all-p010-hdr": hdr_record(512, 64, SEMIPLANAR_420, requested=0xAA, hdr=0xAA),
    "pow2-all-p010-1080p": hdr_record(1920, 1080, SEMIPLANAR_420, requested=0xAA, hdr=0x82,
                                      sdr=0x28, tonemap_1x=1),
    "thirds-all-422-sdr": hdr_record(384, 48, PLANAR_422, requested=0x55, sdr=0x55),
    "thirds-p010-422-both-hlg": hdr_record(576, 96, SEMIPLANAR_422, requested=0x15, hdr=0x05,
                                           sdr=0x14, transfer=1, curve=2, peak=125,
                                           target=80),
    "thirds-12x-up": hdr_record(384, 48, requested=0x44, hdr=0x40, sdr=0x04, upscale=0x01,
                                upscale_sdr=0x01, wide_samples=True),
    "upscale-only-p010": hdr_record(64, 32, SEMIPLANAR_420, upscale=0x07, upscale_sdr=0x05,
                                    tail=1),
    "tail-only-422": hdr_record(64, 32, PLANAR_422, tail=1, tail_sdr=1),
    "tonemap-1x-only-reinhard-full": hdr_record(66, 34, SEMIPLANAR_422, tonemap_1x=1, curve=1,
                                                src_full=1, dst_full=1, v_plane=True),
    "custom-table": hdr_record(128, 64, requested=0x02, sdr=0x02, curve=3),
    "custom-null-table": hdr_record(128, 64, requested=0x02, sdr=0x02, curve=3,
                                    null_table=True),
    "strict-chroma-16x": hdr_record(1920, 1080, requested=0x80, hdr=0x80, options=2),
    "no-crop-not-exact": hdr_record(520, 200, requested=0x82, hdr=0x82, options=1),
    "fail-plan": hdr_record(128, 64, requested=0x02, hdr=0x02, fail=1),
    "fail-temp": hdr_record(128, 64, requested=0x02, sdr=0x02, fail=5),
    "fail-deinterleave": hdr_record(128, 64, SEMIPLANAR_420, requested=0x02, hdr=0x02,
                                    fail=5),
    "fail-pool": hdr_record(192, 48, requested=0x05, hdr=0x05, fail=8),
    "fail-1x": hdr_record(64, 32, tonemap_1x=1, fail=2),
    "bad-format": hdr_record(128, 64, 5, requested=0x02, hdr=0x02),
    "huge-width": hdr_record(0, 2, requested=0x02, hdr=0x02, raw=[(HDR_RAW_WIDTH, 1 << 30)]),
    "huge-width-upscale": hdr_record(0, 4, upscale=0x01, tail=1,
                                     raw=[(HDR_RAW_WIDTH, 0x7FFFFFFE)]),
    "negative-height": hdr_record(64, 0, tonemap_1x=1, raw=[(HDR_RAW_HEIGHT, -64)]),
    "bad-strides": hdr_record(640, 360, requested=0x02, hdr=0x02,
                              raw=[(HDR_RAW_Y_STRIDE, 1280), (HDR_RAW_UV_STRIDE, 1 << 31)]),
    "flags-outside-requested": hdr_record(640, 360, requested=0x08,
                                          raw=[(HDR_RAW_HDR, 0x02), (HDR_RAW_SDR, 0x100)]),
    "unknown-bits": hdr_record(640, 360, tonemap_1x=1,
                               raw=[(HDR_RAW_REQUESTED, 0x102), (HDR_RAW_UPSCALE, 0x05)]),
    "tonemap-planar-130": tonemap_case(130, 5, extra=(2, 6, 3, 1), offsets=(1, 3, 5, 7, 9, 11)),
    "tonemap-p010-62": tonemap_case(62, 4, interleaved=True, pattern=2),
    "tonemap-planar-64-hlg-full": tonemap_case(64, 6, hlg=True, src_full=1, dst_full=1,
                                               curve=2, pattern=0),
    "tonemap-p010-odd-strides": tonemap_case(255, 7, interleaved=True, extra=(1, 3, 5, 7),
                                             offsets=(63, 17, 0, 33, 1, 2), pattern=3),
    "tonemap-custom-planar": tonemap_case(37, 9, custom=True, offsets=(2, 4, 6, 1, 1, 1)),
    "tonemap-custom-p010-width-1": tonemap_case(1, 3, interleaved=True, custom=True),
}

if __name__ == "__main__":
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(corpus, "seed-" + name), "wb") as f:
            f.write(data)
    corpus = os.path.join(HERE, "corpus-hdr")
    os.makedirs(corpus, exist_ok=True)
    for name, data in HDR_SEEDS.items():
        with open(os.path.join(corpus, "seed-" + name), "wb") as f:
            f.write(data)

#!/usr/bin/env python3
"""Writes the hand-made seeds of scaler_fuzz (the input layout is described at
the top of scaler_fuzz.cpp). Run from anywhere; rewrites tests/fuzz/corpus/seed-*.

The other corpus files (named by their SHA-1) are inputs the fuzzer found that
reach code the seeds do not, kept with libFuzzer's merge:
    tallowmere_fuzz_scaler -merge=1 -max_len=64 tests/fuzz/corpus NEW_INPUTS_DIR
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

if __name__ == "__main__":
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(corpus, "seed-" + name), "wb") as f:
            f.write(data)

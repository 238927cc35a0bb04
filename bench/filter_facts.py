#!/usr/bin/env python3
"""Measures, through the command-line tool, what the library's filters do to
a picture: the mean level each downscale adds (rounding), where the samples
of an upscale sit against a centre-aligned upscale, and where the rows of
the 1.5x downscale sit in their six-row strip.

usage: bench/filter_facts.py [TOOL]   (default build/release/tools/tallowmere)

Prints Markdown tables. Luma only: the chroma planes go through the same
filters at their own resolution.
"""

import os
import random
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/tools/tallowmere")


def write_y4m(path, width, height, luma_rows):
    """One frame; luma from a list of rows, chroma flat 128."""
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip C420jpeg\nFRAME\n" % (width, height))
        for row in luma_rows:
            f.write(bytes(row))
        f.write(bytes([128]) * (2 * (width // 2) * (height // 2)))


def read_luma(path):
    with open(path, "rb") as f:
        fields = dict((t[:1], t[1:]) for t in f.readline().split()[1:])
        width, height = int(fields[b"W"]), int(fields[b"H"])
        f.readline()
        data = f.read(width * height)
    return [list(data[r * width:(r + 1) * width]) for r in range(height)]


def scale(source, args, tmp):
    out = os.path.join(tmp, "out")
    subprocess.run([TOOL, "scale", source, "-o", out, "-q", "--no-crop"] + args, check=True)
    return {name[:-4]: read_luma(os.path.join(out, name)) for name in os.listdir(out)}


def mean(rows):
    return sum(map(sum, rows)) / float(sum(map(len, rows)))


def mean_rise(tmp):
    # Uniform noise: every sum of two is odd half the time.
    random.seed(1)
    size = 1536
    rows = [[random.randrange(256) for _ in range(size)] for _ in range(size)]
    source = os.path.join(tmp, "noise.y4m")
    write_y4m(source, size, size, rows)
    base = mean(rows)
    print("| step | mean rise (code values) | halvings | rise per halving |")
    print("|---|---|---|---|")
    for family, steps in (("2x,4x,8x,16x", [("2x", 1), ("4x", 2), ("8x", 3), ("16x", 4)]),
                          ("1.5x,3x,6x,12x", [("1.5x", None), ("3x", None), ("6x", None),
                                               ("12x", None)])):
        outputs = scale(source, ["--down", family], tmp)
        for name, halvings in steps:
            rise = mean(outputs["down-" + name]) - base
            per = "%.2f" % (rise / halvings) if halvings else "-"
            print("| %s | %+.2f | %s | %s |" % (name, rise, halvings or "-", per))
        subprocess.run(["rm", "-rf", os.path.join(tmp, "out")], check=True)


def upscale_shift(tmp):
    # Ramps of slope 2 per source column, one rising and one falling: an
    # output sample's value tells where it sits on the source grid, and the
    # round-half-up of the midpoints moves the two estimates in opposite
    # directions, so their mean is free of it.
    width, height = 128, 64
    ramps = {}
    for sign in (1, -1):
        source = os.path.join(tmp, "ramp.y4m")
        values = [2 * x if sign > 0 else 254 - 2 * x for x in range(width)]
        write_y4m(source, width, height, [values] * height)
        for levels in ("0", "1", "3"):
            for name, rows in scale(source, ["--up", levels, "--tail"], tmp).items():
                row = rows[len(rows) // 2]
                ramps.setdefault(name, []).append(
                    [v / 2.0 if sign > 0 else (254 - v) / 2.0 for v in row])
            subprocess.run(["rm", "-rf", os.path.join(tmp, "out")], check=True)
    print("| output | factor F | shift up and left, measured (source pixels) | (1 - 1/F) / 2 |")
    print("|---|---|---|---|")
    for name, estimates in sorted(ramps.items(), key=lambda item: len(item[1][0])):
        positions = [sum(p) / len(p) for p in zip(*estimates)]
        factor = len(positions) / float(width)
        # Interior columns only: the right edge repeats the last sample.
        ks = range(len(positions) // 8, len(positions) * 3 // 4)
        # Centre-aligned position of output k on the source grid (sample
        # centres at integers) against where this one puts it.
        shift = sum(((k + 0.5) / factor - 0.5) - positions[k] for k in ks) / len(ks)
        print("| %s | %g | %.3f | %.3f |" % (name, factor, -shift, (1 - 1 / factor) / 2))


def thirds_rows(tmp):
    # A vertical ramp of slope 6 per source row: the 171/85 blends stay
    # within a sixth of a row of their exact value.
    width, height = 96, 42
    source = os.path.join(tmp, "vramp.y4m")
    write_y4m(source, width, height, [[6 * y] * width for y in range(height)])
    rows = scale(source, ["--down", "1.5x"], tmp)["down-1.5x"]
    subprocess.run(["rm", "-rf", os.path.join(tmp, "out")], check=True)
    print("| row in strip | position, measured (source rows from the strip top) |"
          " evenly spaced (centre-aligned) |")
    print("|---|---|---|")
    strips = len(rows) // 4
    for j in range(4):
        # Strips 1 .. n-2: away from the edges.
        positions = [rows[4 * t + j][width // 2] / 6.0 - 6 * t for t in range(1, strips - 1)]
        print("| %d | %.2f | %.2f |" % (j, sum(positions) / len(positions), (j + 0.5) * 1.5 - 0.5))


def main():
    with tempfile.TemporaryDirectory(prefix="tallowmere-facts-") as tmp:
        print("Mean rise of the downscales (uniform noise, 1536x1536):\n")
        mean_rise(tmp)
        print("\nUpscale sample positions against a centre-aligned upscale (horizontal ramp):\n")
        upscale_shift(tmp)
        print("\n1.5x downscale rows within a six-row strip (vertical ramp):\n")
        thirds_rows(tmp)


if __name__ == "__main__":
    main()

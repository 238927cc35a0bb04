#!/usr/bin/env python3
"""Turns the benchmark binary's JSON output into the performance report.

Usage: report.py RESULTS.json [--output docs/performance.md]

The report goes to standard output and, with --output, to that file. Times
are the fastest real time per frame over the repetitions of each benchmark;
every ratio is a ratio of times (this library's time over the other's), so a
ratio below 1 means this library is faster.
"""

import argparse
import json
import sys

SIZES = ["1920x1080", "3840x2160"]
MODES = ["hot", "cold"]
TIERS = ["scalar", "avx2", "avx512"]

# Report wording of each case, in the binary's order.
CASES = [
    ("pow2_ladder", "pow2 ladder 2x+4x+8x+16x"),
    ("pow2_2x", "2x alone"),
    ("thirds_ladder", "thirds ladder 1.5x+3x+6x+12x"),
    ("thirds_1_5x", "1.5x alone"),
    ("up_2x", "upscale 2x"),
    ("up_2x_4x", "upscale 2x+4x"),
    ("up_tail", "1.5x upscale tail alone"),
    ("combined", "2x+4x down with 2x up"),
]

# (case, mode, limit on this library / tight floor, wording)
TARGETS = [
    ("pow2_ladder", "hot", 1.15, "fused pow2 ladder, hot"),
    ("pow2_ladder", "cold", 1.10, "fused pow2 ladder, cold"),
    ("thirds_ladder", "hot", 2.0, "thirds ladder, hot"),
    ("thirds_ladder", "cold", 1.3, "thirds ladder, cold"),
    ("up_2x", "hot", 1.15, "upscale 2x, hot"),
    ("up_2x", "cold", 1.15, "upscale 2x, cold"),
]

# Subjects of the read+write floor's variants: floor_rw_<variant>.
FLOOR_RW = "floor_rw_"

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

# Tone-map benchmarks: layouts (case component) and their wording.
TONEMAP_LAYOUTS = [("tm_planar", "planar U, V"), ("tm_p010", "interleaved U,V (P010)")]
# Goals of the 1:1 tone-mapped copy: at most this many times its floor, and
# at most this fraction of libswscale's 10-to-8-bit conversion time.
TONEMAP_FLOOR_LIMIT = 2.0
TONEMAP_SWSCALE_LIMIT = 0.2
# 16-bit upscale benchmarks: cases and their wording.
HDR_UPSCALE_CASES = [("up2x_16", "2x, 16-bit output"),
                     ("up2x_16_8", "2x, 16-bit output and its 8-bit copy")]
# 16-bit downscale ladders: family (subject prefix hdr_<family>_), heading,
# the steps, and the outputs measured (case component and wording).
HDR_LADDERS = [("pow2", "16-bit pow2 ladder", "2x, 4x, 8x and 16x", "a multiple of 32"),
               ("thirds", "16-bit thirds ladder", "1.5x, 3x, 6x and 12x", "a multiple of 24")]
HDR_LADDER_OUTPUTS = [("out16", "16-bit"), ("out8", "8-bit"), ("both", "both")]
# Goals of the pow2 ladder's 16-bit outputs on an AVX2 machine: at most this
# many times the floor, per cache mode.
HDR_POW2_FLOOR_LIMITS = {"hot": 1.6, "cold": 1.3}


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    samples, labels, errors, src_bytes = {}, {}, {}, {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b.get("run_name", b["name"])
        if name.endswith("/real_time"):
            name = name[: -len("/real_time")]
        parts = name.split("/")
        if len(parts) != 4:
            continue
        key = tuple(parts)  # subject, case, size, mode
        if b.get("error_occurred"):
            errors[key] = b.get("error_message", "error")
            continue
        ms = b["real_time"] * TO_MS[b.get("time_unit", "ns")]
        samples.setdefault(key, []).append(ms)
        if b.get("label"):
            labels[key] = b["label"]
        src_bytes[key] = b.get("src_bytes", 0.0)
    times = {k: min(v) for k, v in samples.items()}
    counts = {k: len(v) for k, v in samples.items()}
    return data.get("context", {}), times, labels, errors, counts, src_bytes


def fmt_ms(ms):
    if ms is None:
        return "-"
    if ms >= 100:
        return f"{ms:.0f}"
    if ms >= 10:
        return f"{ms:.1f}"
    if ms >= 1:
        return f"{ms:.2f}"
    return f"{ms:.3f}"


def fmt_ratio(a, b):
    if a is None or b is None or b <= 0:
        return "-"
    return f"{a / b:.2f}"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


class Report:
    def __init__(self, context, times, labels, errors, counts, src_bytes):
        self.context, self.times, self.labels = context, times, labels
        self.errors, self.counts, self.src_bytes = errors, counts, src_bytes
        self.tiers = [t for t in context.get("tallowmere_tiers", "scalar").split(",") if t]
        self.best = self.tiers[-1]

    def t(self, subject, case, size, mode):
        return self.times.get((subject, case, size, mode))

    def floor_rw(self, case, size, mode):
        """The tight floor: the fastest of the read+write floor's variants,
        and the variant that won."""
        best, name = None, None
        for (subject, c, z, m), ms in self.times.items():
            if subject.startswith(FLOOR_RW) and (c, z, m) == (case, size, mode):
                if best is None or ms < best:
                    best, name = ms, subject[len(FLOOR_RW):]
        return best, name

    def floor_cell(self, case, size, mode):
        ms, name = self.floor_rw(case, size, mode)
        return fmt_ms(ms) + (f" `{name}`" if name else "")

    def lib(self, case, size, mode, tier=None):
        return self.t("tallowmere_" + (tier or self.best), case, size, mode)

    def placeholder(self, case, size, mode, tier=None):
        """True when the binary found outputs that the entry left unwritten
        (a kernel still being written): its times do not count."""
        label = self.labels.get(("tallowmere_" + (tier or self.best), case, size, mode), "")
        return "[not written:" in label

    def lib_cell(self, case, size, mode, tier=None):
        ms = self.lib(case, size, mode, tier)
        return fmt_ms(ms) + (" †" if self.placeholder(case, size, mode, tier) else "")

    def source_bytes(self, case, size, mode):
        return self.src_bytes.get(("tallowmere_" + self.best, case, size, mode), 0.0)

    def entry(self, case, size, mode, tier):
        label = self.labels.get(("tallowmere_" + tier, case, size, mode), "")
        return label.replace(" (scalar_fallback)", "")

    def entry_cell(self, case, size, mode, tier):
        entry = self.entry(case, size, mode, tier)
        name, _, rest = entry.partition(" [")
        return f"`{name}`" + (f" [{rest}" if rest else "")

    def machine(self):
        c = self.context
        caches = ", ".join(
            f"L{x['level']} {x['type'].lower()} {x['size'] // 1024} KiB"
            + (f" x{c.get('num_cpus', 1) // max(1, x.get('num_sharing', 1))}" if x.get("num_sharing", 0) > 0 else "")
            for x in c.get("caches", [])
        )
        cache_bytes = int(c.get("tallowmere_cache_bytes", "0"))
        rows = [
            ("CPU", c.get("cpu_model", "unknown")
             + (" (virtual machine)" if c.get("virtual_machine") == "yes" else "")),
            ("Cores", f"{c.get('num_cpus', '?')} at {c.get('mhz_per_cpu', '?')} MHz"),
            ("Caches", caches or "unknown"),
            ("Largest cache (fused_detect_cpu)", f"{cache_bytes / 2**20:.1f} MiB"),
            ("Tiers measured", ", ".join(self.tiers) + (" (no AVX-512 on this machine)" if "avx512" not in self.tiers else "")),
            ("Date", c.get("date", "unknown")),
            ("Compiler", c.get("compiler", "unknown")),
            ("Peers", f"libyuv {c.get('libyuv_version', '?')}, libswscale {c.get('swscale_version', '?')}"),
            ("Cold pool", f"{int(c.get('cold_pool_bytes', '0')) / 2**20:.0f} MiB of frames per size"),
            ("Load average at start", ", ".join(f"{x:.2f}" for x in c.get("load_avg", [])) or "unknown"),
        ]
        return table(["", ""], rows)

    def targets(self):
        """One row per goal, size and vector tier: the goals are set for the
        AVX2 tier, and where the machine has AVX-512 that tier is reported
        beside it."""
        rows = []
        for case, mode, limit, wording in TARGETS:
            for size in SIZES:
                for tier in self.tiers[1:]:
                    ms = self.lib(case, size, mode, tier)
                    floor, _ = self.floor_rw(case, size, mode)
                    if ms is None or floor is None:
                        continue
                    if self.placeholder(case, size, mode, tier):
                        ms, verdict = None, "n/a: kernel not written yet"
                    else:
                        verdict = "yes" if ms / floor <= limit else "no"
                    rows.append([
                        wording, size, tier, fmt_ratio(ms, floor), f"{limit:.2f}", verdict,
                        self.floor_cell(case, size, mode),
                        fmt_ratio(ms, self.t("libyuv_cascade", case, size, mode)),
                        fmt_ratio(ms, self.t("libyuv_each", case, size, mode)),
                        fmt_ratio(ms, self.t("swscale", case, size, mode)),
                    ])
        return table(["target", "size", "tier", "this / floor", "limit", "met", "floor ms, variant",
                      "this / libyuv cascade", "this / libyuv each", "this / swscale"], rows)

    def results(self, size, mode):
        rows = []
        for case, wording in CASES:
            ms = self.lib(case, size, mode)
            if ms is None:
                continue
            if self.placeholder(case, size, mode):
                ms_for_ratios = None
            else:
                ms_for_ratios = ms
            floor_rw, _ = self.floor_rw(case, size, mode)
            floor_r = self.t("floor_read", case, size, mode)
            yuv_each = self.t("libyuv_each", case, size, mode)
            yuv_cascade = self.t("libyuv_cascade", case, size, mode)
            sws = self.t("swscale", case, size, mode)
            rows.append([
                wording, self.lib_cell(case, size, mode),
                f"{1000 / ms_for_ratios:.0f}" if ms_for_ratios else "-",
                f"{self.source_bytes(case, size, mode) / ms_for_ratios / 1e6:.1f}" if ms_for_ratios else "-",
                fmt_ms(yuv_each), fmt_ms(yuv_cascade), fmt_ms(sws), fmt_ms(floor_r), self.floor_cell(case, size, mode),
                fmt_ratio(ms_for_ratios, yuv_each), fmt_ratio(ms_for_ratios, yuv_cascade),
                fmt_ratio(ms_for_ratios, sws), fmt_ratio(ms_for_ratios, floor_rw),
                fmt_ratio(ms_for_ratios, floor_r),
            ])
        return table(["case", f"this ({self.best}) ms", "fps", "source GB/s", "libyuv each ms", "libyuv cascade ms",
                      "swscale ms", "floor read ms", "floor ms, variant", "this / libyuv each",
                      "this / libyuv cascade", "this / swscale", "this / floor",
                      "this / floor read"], rows)

    def tier_table(self):
        header = ["case", "size", "mode", "scalar ms"]
        for tier in self.tiers[1:]:
            header += [f"{tier} ms", f"{tier} / scalar"]
        header += ["entries init picked"]
        rows = []
        for case, wording in CASES:
            for size in SIZES:
                for mode in MODES:
                    scalar = self.lib(case, size, mode, "scalar")
                    if scalar is None:
                        continue
                    row = [wording, size, mode, self.lib_cell(case, size, mode, "scalar")]
                    for tier in self.tiers[1:]:
                        ms = self.lib(case, size, mode, tier)
                        if self.placeholder(case, size, mode, tier) or self.placeholder(case, size, mode, "scalar"):
                            ms = None
                        row += [self.lib_cell(case, size, mode, tier), fmt_ratio(ms, scalar)]
                    row.append(", ".join(self.entry_cell(case, size, mode, tier) for tier in self.tiers))
                    rows.append(row)
        return table(header, rows)

    def geometry(self):
        rows = []
        for case, wording in CASES:
            for size in SIZES:
                text = self.context.get(f"case/{case}/{size}")
                if text:
                    rows.append([wording, size, text])
        return table(["case", "frame", "effective source; outputs"], rows)

    def tonemap_floor(self, layout, size, mode):
        plain = self.t("tonemap_floor_write", layout, size, mode)
        stream = self.t("tonemap_floor_stream", layout, size, mode)
        if plain is None or (stream is not None and stream < plain):
            return stream, stream is not None
        return plain, False

    def has_tonemap(self):
        return any(k[0].startswith("tonemap_") for k in self.times)

    def tonemap(self):
        """The tone-map section: every member against the scalar member and
        the pass's floor, and the 1:1 copy against its goals."""
        def ns_per_pixel(ms, size):
            if ms is None:
                return "-"
            w, h = (int(x) for x in size.split("x"))
            return f"{ms * 1e6 / (w * h):.2f}"

        member_rows, copy_rows = [], []
        for size in SIZES:
            for mode in MODES:
                for layout, wording in TONEMAP_LAYOUTS:
                    floor, streamed = self.tonemap_floor(layout, size, mode)
                    scalar = self.t("tonemap_scalar", layout, size, mode)
                    for tier in self.tiers:
                        ms = self.t("tonemap_" + tier, layout, size, mode)
                        if ms is None:
                            continue
                        member_rows.append([
                            f"`fused_tonemap_apply{'_p010' if layout == 'tm_p010' else ''}_{tier}`",
                            size, mode, fmt_ms(ms), ns_per_pixel(ms, size),
                            fmt_ratio(ms, scalar), fmt_ms(floor) + (" nt" if streamed else ""),
                            ns_per_pixel(floor, size), fmt_ratio(ms, floor),
                        ])
                    copy = self.t("tonemap_copy", layout, size, mode)
                    sws = self.t("tonemap_swscale", "tm_planar", size, mode)
                    if copy is None or layout != "tm_planar":
                        continue
                    met_floor = floor is not None and copy / floor <= TONEMAP_FLOOR_LIMIT
                    met_sws = sws is not None and copy / sws <= TONEMAP_SWSCALE_LIMIT
                    copy_rows.append([
                        size, mode, fmt_ms(copy), ns_per_pixel(copy, size),
                        fmt_ms(floor) + (" nt" if streamed else ""), fmt_ratio(copy, floor),
                        "yes" if met_floor else "no", fmt_ms(sws), fmt_ratio(copy, sws),
                        "yes" if met_sws else "no",
                    ])
        return "\n".join([
            "## Tone mapping",
            "",
            "The tone-map apply members on whole 10-bit 4:2:0 pictures of seeded random 10-bit "
            "samples (PQ, limited range, Hable from 1000 to 100 cd/m2, 8-bit limited-range "
            "output), called directly with a plan whose tables `fused_tonemap_generate_luts` "
            "built. ns/px is per luma pixel. floor: one read of the 16-bit planes (Y, U, V or Y "
            "and the U,V pairs) plus one write of as many bytes as the 8-bit planes hold, with "
            "ordinary or non-temporal stores, the faster counted (nt). The 1:1 copy is "
            "`fused_tonemap_apply` over the whole planar picture, as the HDR run makes it, "
            "with the tier it picks on this machine; libswscale converts the same picture from "
            "`yuv420p10le` to `yuv420p` at the same size (`SWS_POINT`), with no tone curve, a "
            "lower bound on what a peer pays.",
            "",
            table(["member", "size", "mode", "ms", "ns/px", "/ scalar", "floor ms", "floor ns/px",
                   "/ floor"], member_rows),
            "",
            f"Goals of the 1:1 copy: at most {TONEMAP_FLOOR_LIMIT:.1f} times its floor, and at "
            f"most {TONEMAP_SWSCALE_LIMIT:.1f} times libswscale's conversion (5 times ahead).",
            "",
            table(["size", "mode", "1:1 copy ms", "ns/px", "floor ms", "copy / floor",
                   f"<= {TONEMAP_FLOOR_LIMIT:.1f}", "swscale ms", "copy / swscale",
                   f"<= {TONEMAP_SWSCALE_LIMIT:.1f}"], copy_rows),
            "",
        ])

    def below_floor(self):
        """One line per library run that came out faster than its floor."""
        lines = []
        for case, wording in CASES:
            for size in SIZES:
                for mode in MODES:
                    floor, name = self.floor_rw(case, size, mode)
                    for tier in self.tiers:
                        ms = self.lib(case, size, mode, tier)
                        if ms is None or floor is None or self.placeholder(case, size, mode, tier):
                            continue
                        if ms < floor:
                            lines.append(f"- {wording}, {size}, {mode}, {tier}: {fmt_ms(ms)} ms "
                                         f"against {fmt_ms(floor)} ms (`{name}`)")
        return lines

    def has_hdr_upscale(self):
        return any(k[0].startswith("hdr_up_") for k in self.times)

    def hdr_upscale(self):
        """The 16-bit upscale section: fused_hdr_run per tier against the
        floor and libswscale's bilinear 2x."""
        rows = []
        for case, wording in HDR_UPSCALE_CASES:
            for size in SIZES:
                for mode in MODES:
                    plain = self.t("hdr_up_floor_write", case, size, mode)
                    stream = self.t("hdr_up_floor_stream", case, size, mode)
                    streamed = plain is None or (stream is not None and stream < plain)
                    floor = stream if streamed else plain
                    sws = self.t("hdr_up_swscale", case, size, mode)
                    scalar = self.t("hdr_up_scalar", case, size, mode)
                    for tier in self.tiers:
                        ms = self.t("hdr_up_" + tier, case, size, mode)
                        if ms is None:
                            continue
                        rows.append([wording, size, mode, tier, fmt_ms(ms),
                                     f"{1000 / ms:.0f}", fmt_ratio(ms, scalar),
                                     fmt_ms(floor) + (" nt" if streamed and floor else ""),
                                     fmt_ratio(ms, floor), fmt_ms(sws), fmt_ratio(ms, sws)])
        return "\n".join([
            "## 10-bit upscale",
            "",
            "`fused_hdr_run` on planar 10-bit 4:2:0 frames of seeded random 10-bit codes with "
            "the 2x upscale level as a 16-bit output, alone or with its 8-bit copy (PQ, the "
            "zero-filled tone-map settings), under each tier. floor: one read of the 16-bit "
            "source plus one write of as many bytes as the outputs hold, with ordinary or "
            "non-temporal stores, the faster counted (nt). swscale: `SWS_BILINEAR` from "
            "`yuv420p10le` to `yuv420p10le` at twice the size, and for the copy then "
            "`SWS_POINT` to `yuv420p` (no tone curve, a lower bound on what a peer pays).",
            "",
            table(["case", "size", "mode", "tier", "ms", "fps", "/ scalar", "floor ms",
                   "/ floor", "swscale ms", "/ swscale"], rows),
            "",
        ])

    def has_hdr_ladder(self, family):
        return any(k[0].startswith(f"hdr_{family}_") for k in self.times)

    def hdr_ladder(self, family):
        """A 16-bit downscale ladder's section: fused_hdr_run per tier against
        the scalar tier, the floor and the peers' 16-bit ladders."""
        _, heading, steps, crop = next(x for x in HDR_LADDERS if x[0] == family)
        prefix = f"hdr_{family}_"

        def unwritten(subject, case, size, mode):
            return "[not written:" in self.labels.get((prefix + subject, case, size, mode), "")

        def timed(subject, case, size, mode):
            """The time, and the time the ratios use (none for a run that left
            outputs unwritten)."""
            ms = self.t(prefix + subject, case, size, mode)
            return ms, None if unwritten(subject, case, size, mode) else ms

        def cell(subject, case, size, mode):
            ms = self.t(prefix + subject, case, size, mode)
            return fmt_ms(ms) + (" †" if ms is not None and unwritten(subject, case, size, mode) else "")

        rows, goal_rows, below = [], [], []
        for case, wording in HDR_LADDER_OUTPUTS:
            for size in SIZES:
                for mode in MODES:
                    floor, floor_name = None, None
                    for (subject, c, z, m), ms in self.times.items():
                        if (subject.startswith(prefix + FLOOR_RW) and (c, z, m) == (case, size, mode)
                                and (floor is None or ms < floor)):
                            floor, floor_name = ms, subject[len(prefix + FLOOR_RW):]
                    _, scalar = timed("scalar", case, size, mode)
                    peers = [timed(p, case, size, mode)[1]
                             for p in ("libyuv_each", "libyuv_cascade", "swscale")]
                    for tier in self.tiers:
                        ms, ms_for_ratios = timed(tier, case, size, mode)
                        if ms is None:
                            continue
                        row = [wording, size, mode, tier, cell(tier, case, size, mode),
                               f"{1000 / ms_for_ratios:.0f}" if ms_for_ratios else "-",
                               fmt_ratio(ms_for_ratios, scalar),
                               fmt_ms(floor) + (f" `{floor_name}`" if floor_name else ""),
                               fmt_ratio(ms_for_ratios, floor)]
                        for peer, peer_ms in zip(("libyuv_each", "libyuv_cascade", "swscale"), peers):
                            row += [cell(peer, case, size, mode), fmt_ratio(ms_for_ratios, peer_ms)]
                        rows.append(row)
                        if ms_for_ratios and floor and ms_for_ratios < floor:
                            below.append(f"{wording} {size} {mode} {tier} "
                                         f"({fmt_ratio(ms_for_ratios, floor)})")
                    limit = HDR_POW2_FLOOR_LIMITS.get(mode)
                    _, best = timed(self.best, case, size, mode)
                    if family == "pow2" and case == "out16" and limit and best and floor:
                        goal_rows.append([size, mode, self.best, fmt_ms(best), fmt_ms(floor),
                                          fmt_ratio(best, floor), f"{limit:.1f}",
                                          "yes" if best / floor <= limit else "no"])
        geometry = "; ".join(
            f"{size}: {self.context[key]}" for size in SIZES
            if (key := f"hdr_ladder/{family}/{size}") in self.context)
        parts = [
            f"## {heading}",
            "",
            f"{steps} of a planar 10-bit 4:2:0 frame of seeded random 10-bit codes through "
            "`fused_hdr_run` (PQ, the zero-filled tone-map settings) under each tier, "
            + ("as 16-bit outputs, 8-bit tone-mapped outputs or both; "
               if len({k[1] for k in self.times if k[0].startswith(prefix)}) > 1
               else "as 16-bit outputs; ")
            + f"the source cropped to {crop} as init crops it ({geometry or 'geometry not recorded'}). "
            "Every subject makes the same output sizes, and every output is filled with a marker "
            "and checked after one untimed frame († marks a run that left some unwritten; its "
            "ratios are left out). floor: one read of the effective 16-bit source plus one write "
            "of as many bytes as the outputs hold; for the 16-bit outputs the fastest of the "
            "read+write passes the SDR tables use (named as there), for the others the plain "
            "pass with ordinary (`r1a4`) or non-temporal (`r1a4_nt`) stores, the faster "
            "counted. The peers make the 16-bit outputs only: libyuv each is "
            "`I420Scale_16` with `kFilterBox` from the source to every output, libyuv cascade the "
            "same with every output made from the next larger one, the first from the source "
            "(libyuv turns its box filter into its bilinear one wherever an axis shrinks by 2 or "
            "less: its exact halves are still 2x2 averages, its 1.5x step is bilinear); swscale is `sws_scale` from `yuv420p10le` to `yuv420p10le` with "
            "`SWS_AREA`, from the source to every output. fps = 1000 / ms; every ratio is this "
            "library's time over the other's.",
            "",
            table(["outputs", "size", "mode", "tier", "ms", "fps", "/ scalar", "floor ms",
                   "/ floor", "libyuv each ms", "/ libyuv each", "libyuv cascade ms",
                   "/ libyuv cascade", "swscale ms", "/ swscale"], rows),
            "",
        ]
        if below:
            parts += [
                "Faster than the floor: " + ", ".join(below) + ". No pass of the floor "
                "comes as close to the memory's pace here as the kernel does, so these ratios "
                "bound nothing.",
                "",
            ]
        if goal_rows:
            parts += [
                f"Goals of the 16-bit outputs on an AVX2 machine: at most "
                f"{HDR_POW2_FLOOR_LIMITS['hot']:.1f} times the floor hot and "
                f"{HDR_POW2_FLOOR_LIMITS['cold']:.1f} times cold.",
                "",
                table(["size", "mode", "tier", "ms", "floor ms", "/ floor", "limit", "met"],
                      goal_rows),
                "",
            ]
        return "\n".join(parts)

    def render(self):
        reps = sorted(set(self.counts.values()))
        rep_text = "/".join(str(r) for r in reps) if reps else "?"
        parts = [
            "# Performance",
            "",
            "Generated by `bench/run.sh` (Google Benchmark output turned into tables by "
            "`bench/report.py`); rerun it to refresh this page. Everything below was measured "
            "in one run of one binary on the machine described here, single thread, "
            "8-bit 4:2:0 frames of seeded random content.",
            "",
            "## Machine",
            "",
            self.machine(),
            "",
            "## How to read the tables",
            "",
            f"- Times are milliseconds per frame, the fastest of {rep_text} repetitions run in "
            "random interleaved order (the machine may be shared: the fastest repetition is the "
            "one other work disturbed least, for every subject alike); fps = 1000 / ms; source "
            "GB/s = bytes of the effective source planes read per second.",
            "- Every ratio is a ratio of times: this library's time over the other's. Below 1, "
            "this library is faster; above 1, it is slower by that factor.",
            f"- \"this\" is the tier init picks by default on this machine ({self.best}); the tier "
            "table compares every tier with the scalar reference.",
            "- hot: the same source frame every iteration (it stays in cache). cold: a rotating "
            "pool of frames several times the largest cache, so each source comes from memory.",
            "- libyuv each: `I420Scale` of every output from the source; libyuv cascade: every "
            "output from the one it depends on (each downscale step from the next larger one, "
            "each upscale level from the level below); box filter down, bilinear up. swscale: "
            "`sws_scale` of every output from the source, `SWS_AREA` down, `SWS_BILINEAR` up. "
            "Peers get the same output sizes, and for pow2 requests the same cropped region.",
            "- floor read: one plain pass of 256-bit loads over the effective source planes "
            "(one row at a time, four accumulators, no prefetch). floor: the tight floor, the "
            "fastest of several passes that read the same source once and, spread over the "
            "source rows, store as many bytes as the outputs hold, each "
            "pass timed in the same interleaved rounds as everything else; the table names "
            "the pass that won: rN = N rows read side by side, aN = N independent "
            "accumulators, pfNk = software prefetch N KiB ahead of each load (pfgN: the "
            "same columns N row groups down; pfgNh: every second row only, into L2), il = stores "
            "issued inside the read loop (else after each row group), wN = the output "
            "written as N parts side by side, nt = non-temporal stores (ntY: for the first two "
            "thirds of the output only, the luma share, as a scaler streams only its large "
            "luma planes), z = 512-bit loads and "
            "stores (timed only where the processor has AVX-512 F and BW; without z, 256-bit "
            "ones). It bounds every scaler from below: each source byte is read once and "
            "each output byte written once, with nothing computed; no kernel may come out "
            "faster than it.",
            "- † marks a run that left some outputs unwritten (the binary fills every output "
            "with a marker and checks it after one untimed frame): a kernel still being "
            "written. Its time is shown but its ratios are left out; the tier table names "
            "the outputs.",
            "",
            "## Targets",
            "",
            "The limits are set for the AVX2 tier; "
            + ("this machine has AVX-512 as well, so each row is given for both tiers "
               "(the AVX-512 one is what init picks here)." if "avx512" in self.tiers
               else "this machine has AVX2 only, so no AVX-512 row is given.")
            + " \"this / floor\" is against the tight floor (the fastest read+write pass).",
            "",
            self.targets(),
            "",
        ]
        for size in SIZES:
            for mode in MODES:
                if any(self.lib(case, size, mode) is not None for case, _ in CASES):
                    parts += [f"## {size}, {mode}", "", self.results(size, mode), ""]
        parts += ["## Tiers against the scalar reference", "", self.tier_table(), ""]
        if self.has_tonemap():
            parts += [self.tonemap()]
        for family, *_ in HDR_LADDERS:
            if self.has_hdr_ladder(family):
                parts += [self.hdr_ladder(family)]
        if self.has_hdr_upscale():
            parts += [self.hdr_upscale()]
        parts += ["## Cases", "", self.geometry(), ""]
        below = self.below_floor()
        if below:
            parts += ["## Faster than the floor", "",
                      "A run faster than the tight floor means the floor is not tight (a "
                      "faster pure memory pass exists): these ratios are not to be trusted.", ""]
            parts += below + [""]
        if self.errors:
            parts += ["## Benchmarks that did not run", ""]
            parts += [f"- `{'/'.join(k)}`: {v}" for k, v in sorted(self.errors.items())]
            parts.append("")
        return "\n".join(parts)


def kept_sections(old_text, report):
    """The "## " sections of the existing page that this report does not
    write (figures other scripts measure, such as the tool's I/O), so that a
    rerun refreshes its own tables without dropping them."""
    generated = {line for line in report.splitlines() if line.startswith("## ")}
    kept, current = [], None
    for line in old_text.splitlines():
        if line.startswith("## "):
            current = None if line in generated else [line]
            if current is not None:
                kept.append(current)
        elif current is not None:
            current.append(line)
    return ["\n".join(section).rstrip() + "\n" for section in kept]


# --section choices: the section and the benchmark filter that reruns it.
SECTIONS = {
    "tonemap": (Report.tonemap, "^tonemap_"),
    "hdr_upscale": (Report.hdr_upscale, "^hdr_up_"),
    "hdr_pow2": (lambda r: r.hdr_ladder("pow2"), "^hdr_pow2_"),
    "hdr_thirds": (lambda r: r.hdr_ladder("thirds"), "^hdr_thirds_"),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", help="JSON written by tallowmere_bench --benchmark_out")
    parser.add_argument("--output", help="also write the report to this file")
    parser.add_argument("--section", choices=list(SECTIONS),
                        help="print only that section (to standard output)")
    parser.add_argument("--pinned", metavar="CPU",
                        help="with --section: the run was pinned to this core with taskset")
    args = parser.parse_args()
    if args.section:
        report = Report(*load(args.results))
        c = report.context
        make, prefix = SECTIONS[args.section]
        section = make(report)
        sys.stdout.write(section.replace(
            "\n\n", "\n\n" + (
                f"Measured on its own ({c.get('date', 'unknown date')}, "
                f"{c.get('cpu_model', 'unknown CPU')}"
                + (", virtual machine" if c.get("virtual_machine") == "yes" else "")
                + f", tiers {', '.join(report.tiers)}"
                + ("" if "avx512" in report.tiers else " (no AVX-512)")
                + ", load average at start "
                + (", ".join(f"{x:.2f}" for x in c.get("load_avg", [])) or "unknown")
                + (f", pinned to core {args.pinned} with `taskset -c {args.pinned}`"
                   if args.pinned else "")
                + "), not in the run of the sections above: compare its figures with each "
                "other, not with theirs. `bench/run.sh --benchmark_filter=" + prefix + "` reruns "
                "it; the full `bench/run.sh` run refreshes it with the rest of the page.\n\n"), 1))
        return
    report = Report(*load(args.results)).render()
    sys.stdout.write(report)
    if args.output:
        try:
            with open(args.output, encoding="utf-8") as f:
                kept = kept_sections(f.read(), report)
        except FileNotFoundError:
            kept = []
        with open(args.output, "w", encoding="utf-8") as f:
            f.write("\n".join([report.rstrip() + "\n"] + kept))


if __name__ == "__main__":
    main()

// The 16-bit downscale ladder benchmarks, shared by both families: the HDR
// pipeline per tier on 10-bit planar 4:2:0 frames with every step of one
// family as a 16-bit output, an 8-bit tone-mapped output or both, next to
// libswscale (yuv420p10le, SWS_AREA, each output from the source), libyuv's
// 16-bit scaler (box filter, each output from the source or from the next
// larger one) and the memory floor (one read of the effective 16-bit source,
// one write of every output byte, in the plain pass and, for 16-bit outputs,
// every other read+write pass, the fastest counted). Every subject makes the same output sizes,
// those init gives the ladder; every output is filled with a marker before
// one untimed frame and checked after it. hdr_pow2_bench.h and
// hdr_thirds_bench.h describe the two ladders; main.cpp registers them as
// hdr_<family>_<subject>/<out16|out8|both>/WIDTHxHEIGHT/hot|cold.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "benchmarks.h"

namespace bench {

enum class hdr_outputs { out16, out8, both };
const char *hdr_outputs_name(hdr_outputs outputs);

// One downscale step of a ladder: its flag and its luma size.
struct hdr_ladder_step {
    uint32_t flag;
    const char *name;  // "2x", "1.5x", ...
    int width;
    int height;
};

// One family's ladder on one frame size: the frame, the region init keeps
// after crop-to-fit and the steps, largest first (each step of a cascade is
// made from the one before it, the first from the source).
struct hdr_ladder {
    const char *family;  // "pow2" or "thirds"
    uint32_t flags;      // the steps requested, all of one family
    int width;
    int height;
    int effective_width;
    int effective_height;
    std::vector<hdr_ladder_step> steps;
};

struct hdr_ladder_run {
    hdr_ladder ladder;
    hdr_outputs outputs;
    bool cold;
};

void bench_hdr_ladder_tallowmere(benchmark::State &state, const hdr_ladder_run &run, const tier &t);
// Peers make the 16-bit outputs only.
void bench_hdr_ladder_swscale(benchmark::State &state, const hdr_ladder_run &run);
void bench_hdr_ladder_libyuv(benchmark::State &state, const hdr_ladder_run &run, bool cascade);
// One read+write pass of the floor (memory_floor.h): the plain pass with
// ordinary or streaming stores, or one of the other variants.
struct floor_variant;
void bench_hdr_ladder_floor(benchmark::State &state, const hdr_ladder_run &run,
                            const floor_variant &variant);

}  // namespace bench

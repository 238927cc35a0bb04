// The 16-bit pow2 ladder benchmarks: the HDR pipeline per tier on 10-bit
// planar 4:2:0 frames with 2x, 4x, 8x and 16x as 16-bit outputs, 8-bit
// tone-mapped outputs or both, next to libswscale (yuv420p10le area, each
// output from the source), libyuv's 16-bit box scaler (each output from the
// next larger one) and the memory floor (one read of the 16-bit source, one
// write of every output byte). main.cpp registers them as
// hdr_pow2_<subject>/<out16|out8|both>/WIDTHxHEIGHT/hot|cold.
#pragma once

#include <benchmark/benchmark.h>

#include "benchmarks.h"

namespace bench {

enum class hdr_outputs { out16, out8, both };
const char *hdr_outputs_name(hdr_outputs outputs);

struct hdr_pow2_run {
    int width;
    int height;
    hdr_outputs outputs;
    bool cold;
};

void bench_hdr_pow2_tallowmere(benchmark::State &state, const hdr_pow2_run &run, const tier &t);
// Peers make the 16-bit outputs only.
void bench_hdr_pow2_swscale(benchmark::State &state, const hdr_pow2_run &run);
void bench_hdr_pow2_libyuv(benchmark::State &state, const hdr_pow2_run &run);
void bench_hdr_pow2_floor(benchmark::State &state, const hdr_pow2_run &run, bool streaming);

}  // namespace bench

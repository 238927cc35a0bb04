// The 16-bit upscale benchmarks: fused_hdr_run on 10-bit 4:2:0 frames with
// the 2x level as a 16-bit output, alone or with its 8-bit copy, per tier;
// libswscale's bilinear 2x of the same frames (yuv420p10le), followed by a
// 10-to-8-bit conversion for the copy; and the memory floor (one read of the
// 16-bit source, one write of the outputs' bytes). main.cpp registers them as
// hdr_up_<subject>/up2x_16|up2x_16_8/WIDTHxHEIGHT/hot|cold.
#pragma once

#include <benchmark/benchmark.h>

#include "benchmarks.h"

namespace bench {

struct hdr_upscale_run {
    int width;
    int height;
    bool sdr_copy;  // the 2x level also gets its 8-bit copy
    bool cold;
};

void bench_hdr_upscale(benchmark::State &state, const hdr_upscale_run &run, const tier &t);
void bench_hdr_upscale_swscale(benchmark::State &state, const hdr_upscale_run &run);
void bench_hdr_upscale_floor(benchmark::State &state, const hdr_upscale_run &run, bool streaming);

}  // namespace bench

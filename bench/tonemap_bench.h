// The tone-map benchmarks: each apply member, the dispatching entry as the
// 1:1 copy of the HDR run, libswscale's 10-to-8-bit conversion and the pass's
// memory floor, on whole 10-bit pictures. main.cpp registers them as
// tonemap_<subject>/tm_planar|tm_p010/WIDTHxHEIGHT/hot|cold.
#pragma once

#include <benchmark/benchmark.h>

#include "benchmarks.h"
#include "tallowmere.h"

namespace bench {

struct tonemap_run {
    int width;
    int height;
    bool interleaved;  // chroma as U,V pairs (the semi-planar members)
    bool cold;
};

using fused_tonemap_planar_fn = void (*)(const fused_hdr_kernel_plan *, const uint16_t *, int32_t,
                                         const uint16_t *, int32_t, const uint16_t *, uint8_t *,
                                         int32_t, uint8_t *, int32_t, uint8_t *, int32_t, int32_t);
using fused_tonemap_interleaved_fn = void (*)(const fused_hdr_kernel_plan *, const uint16_t *,
                                              int32_t, const uint16_t *, int32_t, uint8_t *,
                                              int32_t, uint8_t *, int32_t, uint8_t *, int32_t,
                                              int32_t);

// One member of the tier, or (dispatch) fused_tonemap_apply / _p010, which
// pick the tier themselves.
void bench_tonemap_member(benchmark::State &state, const tonemap_run &run, const tier &t,
                          bool dispatch);
// sws_scale from yuv420p10le to yuv420p at the same size (planar runs only).
void bench_tonemap_swscale(benchmark::State &state, const tonemap_run &run);
// One read of the 16-bit planes and one write of the 8-bit planes' bytes.
void bench_tonemap_floor(benchmark::State &state, const tonemap_run &run, bool streaming);

}  // namespace bench

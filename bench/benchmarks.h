// The benchmark bodies: this library per tier, the peers, and the memory floor.
// main.cpp registers one of them per case, frame size and cache mode.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "cases.h"

namespace bench {

// What one registered benchmark measures: a case on frames of one size,
// hot (one frame again and again) or cold (a pool larger than the cache).
struct bench_run {
    const bench_case *request;
    case_geometry geometry;
    int width;
    int height;
    bool cold;
};

// A tier as a user selects it: its name (as fused_scaler_tier says it) and
// the environment switches that make init choose it.
struct tier {
    const char *name;
    bool force_scalar;
    bool no_avx512;
};
constexpr tier tier_scalar = {"scalar", true, false};
constexpr tier tier_avx2 = {"avx2", false, true};
constexpr tier tier_avx512 = {"avx512", false, false};

// Sets TALLOWMERE_FORCE_SCALAR / TALLOWMERE_NO_AVX512 for the tier and resets
// the CPU detection, so that the next init detects again under them.
void select_tier(const tier &t);

// The detected CPU record with neither switch set.
const fused_cpu_info &native_cpu();

void bench_tallowmere(benchmark::State &state, const bench_run &run, const tier &t);
void bench_libyuv(benchmark::State &state, const bench_run &run, bool cascade);
void bench_swscale(benchmark::State &state, const bench_run &run);
// The memory floor: one read of the source alone (variant null), or with one
// write of the outputs' bytes the way the variant says (which variant is
// fastest depends on the machine, the size and the cache mode; the report
// keeps the fastest).
struct floor_variant;
void bench_floor(benchmark::State &state, const bench_run &run, const floor_variant *variant);

// Bytes per second of source read, frames per second, and the sizes the
// report needs to compare a run with its floor.
void set_counters(benchmark::State &state, const bench_run &run);

}  // namespace bench

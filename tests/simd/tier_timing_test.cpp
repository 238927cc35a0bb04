// Opt-in timing of every family's timing case under scalar and each tier
// (TALLOWMERE_SIMD_BENCH=1): milliseconds per frame and the speed-up over
// scalar. A measurement, not a test: nothing is asserted; bench/ holds the
// real benchmarks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simd/families.h"
#include "simd/harness.h"
#include "simd/tiers.h"

namespace tmsimd {
namespace {

// Best of several rounds of ms per frame.
double ms_per_frame(fused_kernel_fn entry, const fused_kernel_plan &plan, const source_frame &src) {
    using clock = std::chrono::steady_clock;
    entry(&plan, src.plane(0), src.plane(1), src.plane(2));  // warm caches and pages
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        int frames = 0;
        const clock::time_point start = clock::now();
        double elapsed = 0;
        do {
            entry(&plan, src.plane(0), src.plane(1), src.plane(2));
            ++frames;
            elapsed = std::chrono::duration<double, std::milli>(clock::now() - start).count();
        } while (elapsed < 100.0);
        if (elapsed / frames < best) best = elapsed / frames;
    }
    return best;
}

TEST(TierTiming, MillisecondsPerFrame) {
    const char *enabled = getenv("TALLOWMERE_SIMD_BENCH");
    if (!enabled || !*enabled) GTEST_SKIP() << "set TALLOWMERE_SIMD_BENCH=1 to time the tiers";
    for (int f = 0; f < family_count; ++f) {
        const kernel_family &family = families[f];
        const scaler_case &c = family.timing;
        fused_scaler s;
        memset(&s, 0, sizeof s);
        s.src_width = c.width;
        s.src_height = c.height;
        s.src_y_stride = (c.width + 31) / 32 * 32;
        s.src_uv_stride = (c.width / 2 + 31) / 32 * 32;
        s.requested_flags = c.requested_flags;
        s.upscale_flags = c.upscale_flags;
        s.upscale_tail_1_5x = c.tail;
        s.error_sink.mode = FUSED_LOG_SILENT;
        s.warning_sink.mode = FUSED_LOG_SILENT;
        ASSERT_GE(fused_scaler_init(&s), 0) << describe(c);
        source_frame src(*s.plan, 32);
        src.fill(input_random, 1);
        const double scalar = ms_per_frame(family.scalar, *s.plan, src);
        printf("%-10s %-52s scalar %8.3f ms/frame\n", family.name, describe(c).c_str(), scalar);
        for (const tier &t : tiers) {
            // The SIMDe emulation says nothing about speed.
            if (t.id == tier_avx512_emulated) continue;
            if (!tier_unavailable(t.id).empty() || !family.entries[t.id]) continue;
            const double ms = ms_per_frame(family.entries[t.id], *s.plan, src);
            printf("%-10s %-52s %-6s %8.3f ms/frame  x%.2f\n", family.name, "", t.name, ms,
                   scalar / ms);
        }
        fused_scaler_free(&s);
    }
}

}  // namespace
}  // namespace tmsimd

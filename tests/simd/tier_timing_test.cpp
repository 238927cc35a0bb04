// Opt-in timing of every family's timing case under scalar and each tier
// (TALLOWMERE_SIMD_BENCH=1, or a family name such as pow2 to time only that
// family): milliseconds per frame and the speed-up over
// scalar, with one source frame used again and again (hot: it stays in the
// caches) and with a rotation of frames larger than the caches (cold), next
// to a memory floor: copying the source planes once and filling the outputs
// once. A measurement, not a test: nothing is asserted; bench/ holds the
// real benchmarks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "simd/families.h"
#include "simd/harness.h"
#include "simd/tiers.h"

namespace tmsimd {
namespace {

using frame_list = std::vector<std::unique_ptr<source_frame>>;

// Best of five rounds of at least 100 ms each, in ms per frame.
template <typename Body>
double ms_per_frame(Body body) {
    using clock = std::chrono::steady_clock;
    body(0);  // warm up pages and code
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        int frames = 0;
        double elapsed = 0;
        const clock::time_point start = clock::now();
        do {
            for (int i = 0; i < 8; ++i) body(frames++);
            elapsed = std::chrono::duration<double, std::milli>(clock::now() - start).count();
        } while (elapsed < 100.0);
        if (elapsed / frames < best) best = elapsed / frames;
    }
    return best;
}

double run_ms(fused_kernel_fn entry, const fused_kernel_plan &plan, const frame_list &frames) {
    return ms_per_frame([&](int n) {
        const source_frame &src = *frames[static_cast<size_t>(n) % frames.size()];
        entry(&plan, src.plane(0), src.plane(1), src.plane(2));
    });
}

size_t output_bytes_of(const fused_kernel_plan &plan) {
    size_t bytes = 0;
    for (int slot = 0; slot < slot_count; ++slot) {
        const fused_plane_set &set = slot_planes(plan, slot);
        if (set.y) bytes += static_cast<size_t>(set.y_stride) * set.height;
        if (set.u) bytes += 2 * static_cast<size_t>(set.uv_stride) * (set.height / 2);
    }
    return bytes;
}

TEST(TierTiming, MillisecondsPerFrame) {
    const char *enabled = getenv("TALLOWMERE_SIMD_BENCH");
    if (!enabled || !*enabled) GTEST_SKIP() << "set TALLOWMERE_SIMD_BENCH=1 to time the tiers";
    for (int f = 0; f < family_count; ++f) {
        const kernel_family &family = families[f];
        if (strcmp(enabled, "1") != 0 && strcmp(enabled, family.name) != 0) continue;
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
        const fused_kernel_plan &plan = *s.plan;

        frame_list hot, cold;
        hot.emplace_back(new source_frame(plan, 32));
        hot[0]->fill(input_random, 1);
        const size_t source_bytes = static_cast<size_t>(plan.y_stride) * plan.height +
                                    2 * static_cast<size_t>(plan.uv_stride) * (plan.height / 2);
        const size_t cold_count = (size_t{256} << 20) / source_bytes + 2;
        for (size_t i = 0; i < cold_count && i < 64; ++i) {
            cold.emplace_back(new source_frame(plan, 32));
            cold.back()->fill(input_random, static_cast<uint32_t>(i));
        }
        std::vector<uint8_t> copy(source_bytes);
        const size_t out_bytes = output_bytes_of(plan);
        std::vector<uint8_t> outputs(out_bytes);
        const double floor_ms = ms_per_frame([&](int n) {
            const source_frame &src = *cold[static_cast<size_t>(n) % cold.size()];
            size_t at = 0;
            for (int p = 0; p < 3; ++p) {
                memcpy(copy.data() + at, src.plane(p), src.planes[p].span());
                at += src.planes[p].span();
            }
            memset(outputs.data(), n & 0xFF, out_bytes);
        });
        printf(
            "%s: %s; source %.2f MB, outputs %.2f MB; memory floor (copy source, fill outputs, "
            "cold) %.3f ms/frame\n",
            family.name, describe(c).c_str(), source_bytes / 1e6, out_bytes / 1e6, floor_ms);
        const double scalar_hot = run_ms(family.scalar, plan, hot);
        const double scalar_cold = run_ms(family.scalar, plan, cold);
        printf("  %-8s hot %8.3f ms/frame            cold %8.3f ms/frame\n", "scalar", scalar_hot,
               scalar_cold);
        for (const tier &t : tiers) {
            // The SIMDe emulation says nothing about speed.
            if (t.id == tier_avx512_emulated) continue;
            if (!tier_unavailable(t.id).empty() || !family.entries[t.id]) continue;
            const double tier_hot = run_ms(family.entries[t.id], plan, hot);
            const double tier_cold = run_ms(family.entries[t.id], plan, cold);
            printf(
                "  %-8s hot %8.3f ms/frame (x%5.2f)  cold %8.3f ms/frame (x%5.2f, %.2f x floor)\n",
                t.name, tier_hot, scalar_hot / tier_hot, tier_cold, scalar_cold / tier_cold,
                tier_cold / floor_ms);
        }
        fused_scaler_free(&s);
    }
}

}  // namespace
}  // namespace tmsimd

// Opt-in timing of every family's timing case under scalar and each tier
// (TALLOWMERE_SIMD_BENCH=1, or a family name such as pow2 to time only that
// family): milliseconds per frame and the speed-up over
// scalar, with one source frame used again and again (hot: it stays in the
// caches) and with a rotation of frames larger than the caches (cold), next
// to a memory floor: reading the source planes once and writing the output
// bytes once with ordinary 16-byte stores (the kind the downscale kernels
// use), hot and cold. TALLOWMERE_SIMD_BENCH_SIZE=WxH (3840x2160, say) times
// another frame size. A measurement, not a test: nothing is asserted; bench/
// holds the real benchmarks. The 16-bit pow2 ladder is timed the same way
// (TALLOWMERE_SIMD_BENCH=pow2_hdr times only that).
#include <emmintrin.h>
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
#include "support/hdr_frame.h"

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

// Reads `bytes` bytes once with 16-byte loads, folding them into `acc` so the
// loads cannot be dropped.
__m128i read_once(const uint8_t *p, size_t bytes, __m128i acc) {
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 48));
        acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    }
    for (; i < bytes; ++i) acc = _mm_or_si128(acc, _mm_cvtsi32_si128(p[i]));
    return acc;
}

// Writes `bytes` bytes (a multiple of 16) once with ordinary 16-byte stores;
// the value changes per store so the loop is not turned into memset, which
// may stream.
void write_once(uint8_t *p, size_t bytes, __m128i v) {
    const __m128i step = _mm_set1_epi8(1);
    for (size_t i = 0; i + 16 <= bytes; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
        v = _mm_add_epi8(v, step);
    }
}

// The frame size to time: the family's timing case unless
// TALLOWMERE_SIMD_BENCH_SIZE gives WxH.
void timing_size(const scaler_case &c, int32_t *width, int32_t *height) {
    *width = c.width;
    *height = c.height;
    const char *size = getenv("TALLOWMERE_SIMD_BENCH_SIZE");
    int w = 0, h = 0;
    if (size && sscanf(size, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
        *width = w;
        *height = h;
    }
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
        int32_t width = 0, height = 0;
        timing_size(c, &width, &height);
        s.src_width = width;
        s.src_height = height;
        s.src_y_stride = (width + 31) / 32 * 32;
        s.src_uv_stride = (width / 2 + 31) / 32 * 32;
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
        const size_t out_bytes = (output_bytes_of(plan) + 15) / 16 * 16;
        std::vector<uint8_t> outputs(out_bytes);
        __m128i sink = _mm_setzero_si128();
        auto floor_ms = [&](const frame_list &frames) {
            return ms_per_frame([&](int n) {
                const source_frame &src = *frames[static_cast<size_t>(n) % frames.size()];
                __m128i acc = _mm_setzero_si128();
                for (int p = 0; p < 3; ++p)
                    acc = read_once(src.plane(p), src.planes[p].span(), acc);
                write_once(outputs.data(), out_bytes, acc);
                sink = _mm_or_si128(sink, acc);
            });
        };
        const double floor_hot = floor_ms(hot);
        const double floor_cold = floor_ms(cold);
        printf(
            "%s: %dx%d requested=0x%02X upscale=0x%02X tail=%d; source %.2f MB, outputs %.2f MB; "
            "memory floor (read source, write outputs) hot %.3f, cold %.3f ms/frame\n",
            family.name, plan.width, plan.height, c.requested_flags, c.upscale_flags, c.tail,
            source_bytes / 1e6, out_bytes / 1e6, floor_hot, floor_cold);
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
                "  %-8s hot %8.3f ms/frame (x%5.2f, %.2f x floor)  cold %8.3f ms/frame (x%5.2f, "
                "%.2f x floor)\n",
                t.name, tier_hot, scalar_hot / tier_hot, tier_hot / floor_hot, tier_cold,
                scalar_cold / tier_cold, tier_cold / floor_cold);
        }
        fused_scaler_free(&s);
        volatile int keep = _mm_cvtsi128_si32(sink);
        (void)keep;
    }
}

// The 16-bit pow2 ladder (2x, 4x, 8x and 16x as 16-bit outputs) of a 10-bit
// planar 4:2:0 frame, 1920x1080 unless TALLOWMERE_SIMD_BENCH_SIZE says
// otherwise (TALLOWMERE_SIMD_BENCH=1 or pow2_hdr), the entries called
// directly, against the same memory floor.
TEST(TierTiming, Pow2HdrLadder) {
    const char *enabled = getenv("TALLOWMERE_SIMD_BENCH");
    if (!enabled || !*enabled) GTEST_SKIP() << "set TALLOWMERE_SIMD_BENCH=1 to time the tiers";
    if (strcmp(enabled, "1") != 0 && strcmp(enabled, "pow2_hdr") != 0) GTEST_SKIP();
    int32_t width = 0, height = 0;
    timing_size({1920, 1080, FUSED_FAMILY_POW2}, &width, &height);
    using hdr_frames = std::vector<std::unique_ptr<tmtest::hdr_frame>>;
    hdr_frames hot, cold;
    hot.emplace_back(new tmtest::hdr_frame(width, height));
    hot[0]->fill_random(1);
    fused_hdr h = tmtest::make_hdr(*hot[0], FUSED_FAMILY_POW2, FUSED_FAMILY_POW2, 0);
    ASSERT_GE(fused_hdr_init(&h), 0);
    const fused_hdr_kernel_plan &plan = *h.plan;
    const size_t source_bytes = hot[0]->storage.size() * sizeof(uint16_t);
    const size_t cold_count = (size_t{256} << 20) / source_bytes + 2;
    for (size_t i = 0; i < cold_count && i < 64; ++i) {
        cold.emplace_back(new tmtest::hdr_frame(width, height));
        cold.back()->fill_random(static_cast<uint32_t>(i));
    }
    size_t out_bytes = 0;
    for (const fused_plane_set16 &step : plan.steps)
        if (step.y)
            out_bytes += static_cast<size_t>(step.y_stride) * step.height +
                         2 * static_cast<size_t>(step.uv_stride) * (step.height / 2);
    out_bytes = (out_bytes + 15) / 16 * 16;
    std::vector<uint8_t> outputs(out_bytes);
    __m128i sink = _mm_setzero_si128();
    auto floor_ms = [&](const hdr_frames &frames) {
        return ms_per_frame([&](int n) {
            const tmtest::hdr_frame &src = *frames[static_cast<size_t>(n) % frames.size()];
            const __m128i acc =
                read_once(reinterpret_cast<const uint8_t *>(src.storage.data()),
                          src.storage.size() * sizeof(uint16_t), _mm_setzero_si128());
            write_once(outputs.data(), out_bytes, acc);
            sink = _mm_or_si128(sink, acc);
        });
    };
    auto entry_ms = [&](fused_hdr_kernel_fn entry, const hdr_frames &frames) {
        return ms_per_frame([&](int n) {
            const tmtest::hdr_frame &src = *frames[static_cast<size_t>(n) % frames.size()];
            entry(&plan, src.y, src.u, src.v);
        });
    };
    const double floor_hot = floor_ms(hot);
    const double floor_cold = floor_ms(cold);
    printf(
        "pow2_hdr: %dx%d 10-bit planar 4:2:0, 16-bit outputs 0x%02X; source %.2f MB, outputs "
        "%.2f MB; memory floor (read source, write outputs) hot %.3f, cold %.3f ms/frame\n",
        plan.width, plan.height, FUSED_FAMILY_POW2, source_bytes / 1e6, out_bytes / 1e6, floor_hot,
        floor_cold);
    const double scalar_hot = entry_ms(fused_kernel_pow2_hdr_scalar, hot);
    const double scalar_cold = entry_ms(fused_kernel_pow2_hdr_scalar, cold);
    printf("  %-8s hot %8.3f ms/frame            cold %8.3f ms/frame\n", "scalar", scalar_hot,
           scalar_cold);
    const fused_hdr_kernel_fn entries[] = {fused_kernel_pow2_hdr_avx2,
                                           fused_kernel_pow2_hdr_avx512};
    for (const tier &t : tiers) {
        if (t.id == tier_avx512_emulated || !tier_unavailable(t.id).empty()) continue;
        const double tier_hot = entry_ms(entries[t.id], hot);
        const double tier_cold = entry_ms(entries[t.id], cold);
        printf(
            "  %-8s hot %8.3f ms/frame (x%5.2f, %.2f x floor)  cold %8.3f ms/frame (x%5.2f, "
            "%.2f x floor)\n",
            t.name, tier_hot, scalar_hot / tier_hot, tier_hot / floor_hot, tier_cold,
            scalar_cold / tier_cold, tier_cold / floor_cold);
    }
    fused_hdr_free(&h);
    volatile int keep = _mm_cvtsi128_si32(sink);
    (void)keep;
}

}  // namespace
}  // namespace tmsimd

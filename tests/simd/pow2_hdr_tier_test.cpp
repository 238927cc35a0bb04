// The tier-equality harness for the 16-bit pow2 entries: every vector entry
// against fused_kernel_pow2_hdr_scalar on hand-made plans of every width
// 2..140 and some wider ones, every step subset, all four source layouts,
// heights with a partial trailing block, seeded random and extreme samples.
// Every source, de-interleave and destination plane touches a guard page at
// its end in one run and at its start in another; every destination byte up
// to the guard (padding and rows left unwritten included) and the
// de-interleave buffers are compared. Also: plans from init, init's choice
// of entry, and the silent scratch shortage.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "simd/tiers.h"
#include "support/emulated_entries.h"
#include "support/frame.h"
#include "support/guard_page.h"
#include "support/hdr_frame.h"
#include "support/log_capture.h"
#include "tallowmere.h"

namespace tmsimd {
namespace {

using tmtest::guard_side;
using tmtest::guarded_plane;

fused_hdr_kernel_fn entry_of(tier_id tier) {
    switch (tier) {
        case tier_avx2:
            return fused_kernel_pow2_hdr_avx2;
        case tier_avx512:
            return fused_kernel_pow2_hdr_avx512;
        case tier_avx512_emulated:
#if defined(TALLOWMERE_HAVE_EMULATED_AVX512)
            return fused_kernel_pow2_hdr_avx512_emulated;
#endif
        default:
            return nullptr;
    }
}

#define SKIP_UNLESS_RUNNABLE(tier_)                                                    \
    do {                                                                               \
        const std::string why = tier_unavailable(tier_);                               \
        if (!why.empty()) GTEST_SKIP() << tiers[tier_].name << " skipped: " << why;    \
        if (!entry_of(tier_)) GTEST_SKIP() << tiers[tier_].name << " entry not built"; \
    } while (0)

enum pattern {
    random_10_bit,
    random_15_bit,  // the widest samples every tier must agree on
    random_16_bit,  // beyond that: these tiers' averages are exact anyway
    all_zero,
    all_1023,
    all_32767,
    all_ffff,
    alternate_rows,  // 0 and 1023 in alternate rows
    pattern_count
};
const char *const pattern_names[pattern_count] = {"random 10-bit", "random 15-bit", "random 16-bit",
                                                  "all 0",         "all 1023",      "all 32767",
                                                  "all 0xFFFF",    "0 / 1023 rows"};

void fill_plane(guarded_plane &plane, int p, std::mt19937 &rng) {
    // The whole span, row padding included: a tier that reads padding into
    // a result shows up as a mismatch.
    uint16_t *samples = reinterpret_cast<uint16_t *>(plane.data());
    const size_t count = plane.span() / 2;
    const size_t pitch = static_cast<size_t>(plane.stride() / 2);
    for (size_t i = 0; i < count; ++i) {
        switch (p) {
            case random_10_bit:
                samples[i] = static_cast<uint16_t>(rng() & 0x3FF);
                break;
            case random_15_bit:
                samples[i] = static_cast<uint16_t>(rng() & 0x7FFF);
                break;
            case random_16_bit:
                samples[i] = static_cast<uint16_t>(rng());
                break;
            case all_zero:
                samples[i] = 0;
                break;
            case all_1023:
                samples[i] = 1023;
                break;
            case all_32767:
                samples[i] = 32767;
                break;
            case all_ffff:
                samples[i] = 0xFFFF;
                break;
            default:
                samples[i] = (i / pitch) % 2 ? 1023 : 0;
                break;
        }
    }
}

constexpr uint8_t marker = 0xA5;

size_t round32(size_t bytes) {
    return (bytes + 31) / 32 * 32;
}

// Pool bytes init gives a plan of luma width `width` whose deepest step is
// `deepest` (level 1..4).
size_t pool_bytes(int deepest, int32_t width) {
    const size_t w = static_cast<size_t>(width);
    const size_t bytes = deepest == 4   ? 320 + 32 * w
                         : deepest == 3 ? 256 + 16 * w
                         : deepest == 2 ? 192 + 8 * w
                                        : 128 + 4 * w;
    return (bytes + 63) / 64 * 64;
}

constexpr uint32_t level_flags[5] = {0, FUSED_SCALE_2X, FUSED_SCALE_4X, FUSED_SCALE_8X,
                                     FUSED_SCALE_16X};
constexpr int level_rows[5] = {0, 1, 3, 5, 7};

int deepest_level(uint32_t mask) {
    int deepest = 0;
    for (int level = 1; level <= 4; ++level)
        if (mask & level_flags[level]) deepest = level;
    return deepest;
}

// One hand-made plan of a W x H source in one layout, with every plane in a
// guarded mapping touching its guard at `side`. Destination widths are the
// plane width halved once per level, which is what init makes of every
// width it accepts; one row more than the whole blocks fill shows that
// nothing is written below them.
struct hand_made {
    fused_hdr_kernel_plan plan{};
    std::vector<std::unique_ptr<guarded_plane>> sources;  // y, then u (and v)
    std::vector<std::unique_ptr<guarded_plane>> outputs;  // destinations, then de-interleave
    std::unique_ptr<uint8_t, decltype(&free)> pool{nullptr, &free};
    const uint16_t *y = nullptr, *u = nullptr, *v = nullptr;

    guarded_plane *add(std::vector<std::unique_ptr<guarded_plane>> &list, int32_t width_bytes,
                       int32_t rows, int32_t stride, guard_side side) {
        // With the guard after, rows are only sample-aligned, so that every
        // plane's last byte is the one before the guard (the tiers need no
        // alignment); with the guard before, every plane starts a page.
        const size_t alignment = side == guard_side::after_end ? 2 : 32;
        list.push_back(std::make_unique<guarded_plane>(width_bytes, rows, stride, alignment, side));
        return list.back().get();
    }

    hand_made(int32_t w, int32_t h, uint32_t format, uint32_t mask, guard_side side,
              int32_t padding) {
        const bool interleaved =
            format == FUSED_FMT_SEMIPLANAR_420 || format == FUSED_FMT_SEMIPLANAR_422;
        const bool tall_chroma = format >= FUSED_FMT_PLANAR_422;  // one chroma row per luma row
        const int32_t cw = w / 2;
        const int32_t stored_chroma_rows = tall_chroma ? h : h / 2;
        plan.width = w;
        plan.height = h;
        plan.y_stride = static_cast<int32_t>(round32(2 * static_cast<size_t>(w))) + padding;
        const int32_t chroma_bytes = interleaved ? 4 * cw : 2 * cw;
        const int32_t caller_uv_stride = static_cast<int32_t>(round32(chroma_bytes)) + padding;
        plan.uv_stride = tall_chroma ? 2 * caller_uv_stride : caller_uv_stride;
        plan.pow2 = 1;
        plan.steps_mask = mask;
        plan.y_pitch = plan.y_stride / 2;
        plan.uv_pitch = plan.uv_stride / 2;
        plan.interleaved_uv = interleaved;
        y = reinterpret_cast<uint16_t *>(add(sources, 2 * w, h, plan.y_stride, side)->data());
        u = reinterpret_cast<uint16_t *>(
            add(sources, chroma_bytes, stored_chroma_rows, caller_uv_stride, side)->data());
        if (!interleaved)
            v = reinterpret_cast<uint16_t *>(
                add(sources, chroma_bytes, stored_chroma_rows, caller_uv_stride, side)->data());
        const int deepest = deepest_level(mask);
        for (int level = 1; level <= 4; ++level) {
            if (!(mask & level_flags[level])) continue;
            fused_plane_set16 &step = plan.steps[level_rows[level]];
            step.width = w >> level;
            step.height = h >> level;
            step.y_stride =
                static_cast<int32_t>(round32(2 * static_cast<size_t>(step.width))) + padding;
            step.uv_stride =
                static_cast<int32_t>(round32(2 * static_cast<size_t>(step.width / 2))) + padding;
            const int32_t rows = (h >> level) + 1, chroma_rows = ((h / 2) >> level) + 1;
            step.y = reinterpret_cast<uint16_t *>(
                add(outputs, 2 * step.width, rows, step.y_stride, side)->data());
            step.u = reinterpret_cast<uint16_t *>(
                add(outputs, 2 * (step.width / 2), chroma_rows, step.uv_stride, side)->data());
            step.v = reinterpret_cast<uint16_t *>(
                add(outputs, 2 * (step.width / 2), chroma_rows, step.uv_stride, side)->data());
        }
        if (interleaved) {
            plan.deint_stride = static_cast<int32_t>(round32(2 * static_cast<size_t>(cw)));
            plan.deint_u = reinterpret_cast<uint16_t *>(
                add(outputs, 2 * cw, h / 2, plan.deint_stride, side)->data());
            plan.deint_v = reinterpret_cast<uint16_t *>(
                add(outputs, 2 * cw, h / 2, plan.deint_stride, side)->data());
        }
        if (deepest) {
            plan.pool_size = pool_bytes(deepest, w);
            void *block = nullptr;
            if (posix_memalign(&block, 64, plan.pool_size) != 0) abort();
            pool.reset(static_cast<uint8_t *>(block));
            plan.pool = pool.get();
        }
    }

    void fill_sources(int p, uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto &plane : sources) fill_plane(*plane, p, rng);
    }
    void mark_outputs() {
        for (auto &plane : outputs) memset(plane->data(), marker, plane->span());
    }
    std::vector<std::vector<uint8_t>> snapshot() const {
        std::vector<std::vector<uint8_t>> bytes;
        for (const auto &plane : outputs)
            bytes.emplace_back(plane->data(), plane->data() + plane->span());
        return bytes;
    }
};

// "" or where the two snapshots first differ: plane index, x and row in
// 16-bit samples, both values.
std::string first_mismatch(const hand_made &m, const std::vector<std::vector<uint8_t>> &expected,
                           const std::vector<std::vector<uint8_t>> &actual) {
    for (size_t i = 0; i < expected.size(); ++i) {
        for (size_t b = 0; b + 1 < expected[i].size(); b += 2) {
            if (expected[i][b] == actual[i][b] && expected[i][b + 1] == actual[i][b + 1]) continue;
            const size_t stride = static_cast<size_t>(m.outputs[i]->stride());
            uint16_t e, a;
            memcpy(&e, &expected[i][b], 2);
            memcpy(&a, &actual[i][b], 2);
            return "output plane " + std::to_string(i) + " x " + std::to_string((b % stride) / 2) +
                   " row " + std::to_string(b / stride) + ": scalar " + std::to_string(e) +
                   ", tier " + std::to_string(a);
        }
    }
    return "";
}

std::string compare_once(hand_made &m, fused_hdr_kernel_fn entry) {
    m.mark_outputs();
    fused_kernel_pow2_hdr_scalar(&m.plan, m.y, m.u, m.v);
    const auto expected = m.snapshot();
    m.mark_outputs();
    entry(&m.plan, m.y, m.u, m.v);
    return first_mismatch(m, expected, m.snapshot());
}

class Pow2HdrTier : public testing::TestWithParam<tier_id> {};

std::string tier_name(const testing::TestParamInfo<tier_id> &param) {
    return tiers[param.param].name;
}

TEST_P(Pow2HdrTier, HandMadePlansMatchScalar) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    const fused_hdr_kernel_fn entry = entry_of(tier);
    std::vector<int32_t> widths;
    for (int32_t w = 2; w <= 140; ++w) widths.push_back(w);
    for (int32_t w : {190, 254, 256, 258, 318, 510, 1088}) widths.push_back(w);
    const uint32_t seed = tmtest::test_seed();
    const int stride_step = tmtest::light_run() ? 3 : 1;
    int run = 0;
    for (uint32_t format = 0; format < 4; ++format) {
        for (uint32_t subset = 1; subset < 16; ++subset) {
            uint32_t mask = 0;
            for (int level = 1; level <= 4; ++level)
                if (subset >> (level - 1) & 1u) mask |= level_flags[level];
            const int32_t block = 1 << deepest_level(mask);  // source rows
            for (size_t wi = 0; wi < widths.size(); wi += stride_step) {
                const int32_t w = widths[wi];
                for (guard_side side : {guard_side::after_end, guard_side::before_start}) {
                    // Guard after: whole blocks only, so that the last row
                    // read is the one before the guard. Guard before: a
                    // partial trailing block too, whose rows are not read.
                    const int32_t h = side == guard_side::after_end
                                          ? 4 * block
                                          : 4 * block + 1 + (w * 7) % (2 * block - 1);
                    const int p = run % pattern_count;
                    hand_made m(w, h, format, mask, side, (run % 3) * 32);
                    m.fill_sources(p, seed + run);
                    const std::string fault = compare_once(m, entry);
                    ++run;
                    ASSERT_EQ(fault, "")
                        << tiers[tier].name << ": " << w << "x" << h << " format " << format
                        << " steps 0x" << std::hex << mask << std::dec << " " << pattern_names[p]
                        << (side == guard_side::after_end ? ", guard after" : ", guard before")
                        << ", seed " << seed << " (TALLOWMERE_TEST_SEED reproduces)";
                }
            }
        }
    }
}

// A source shorter than one block writes nothing; a plan without pow2 steps
// writes nothing either.
TEST_P(Pow2HdrTier, NothingBelowOneBlock) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    for (uint32_t mask : {0x02u, 0x80u, 0x00u}) {
        hand_made m(128, mask == 0x80u ? 15 : 1, FUSED_FMT_SEMIPLANAR_420, mask,
                    guard_side::after_end, 0);
        m.fill_sources(random_10_bit, tmtest::test_seed());
        m.mark_outputs();
        const auto untouched = m.snapshot();
        entry_of(tier)(&m.plan, m.y, m.u, m.v);
        // The de-interleave buffers are scratch; compare the destinations.
        const size_t destinations = m.outputs.size() - 2;
        for (size_t i = 0; i < destinations; ++i)
            EXPECT_TRUE(m.snapshot()[i] == untouched[i]) << "mask 0x" << std::hex << mask;
    }
}

// Without a pool, or with one a byte short of the luma pass's carve, a tier
// writes nothing for the planes that do not fit and prints nothing (the
// scalar entry reports the shortage once per process); with the luma pass
// short, the chroma outputs still equal the scalar entry's.
TEST_P(Pow2HdrTier, ScratchShortageIsSilent) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    hand_made m(256, 64, FUSED_FMT_PLANAR_420, FUSED_FAMILY_POW2, guard_side::after_end, 0);
    m.fill_sources(random_10_bit, tmtest::test_seed());
    // Luma 256 samples at 16x: V1 8 rows, V2 4, V3 2, V4 1, the line, each
    // a multiple of 64 bytes: 16 * 512 bytes in all.
    const size_t luma_need = 16 * 512;
    uint8_t *const pool = m.plan.pool;
    for (size_t size : {size_t{0}, luma_need - 1}) {
        m.plan.pool = size ? pool : nullptr;
        m.plan.pool_size = size;
        m.mark_outputs();
        const auto untouched = m.snapshot();
        tmtest::capture_stderr([&] { fused_kernel_pow2_hdr_scalar(&m.plan, m.y, m.u, m.v); });
        const auto expected = m.snapshot();
        m.mark_outputs();
        const std::string printed =
            tmtest::capture_stderr([&] { entry_of(tier)(&m.plan, m.y, m.u, m.v); });
        EXPECT_EQ(printed, "") << "pool_size " << size;
        EXPECT_EQ(first_mismatch(m, expected, m.snapshot()), "") << "pool_size " << size;
        if (size == 0) {
            EXPECT_EQ(first_mismatch(m, untouched, m.snapshot()), "") << "an output was written";
        }
    }
}

// A semi-planar plan whose de-interleave buffers are missing: the tiers set
// the chroma destinations as the scalar entry does, and never read V.
TEST_P(Pow2HdrTier, MissingDeinterleaveBuffers) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    hand_made m(192, 32, FUSED_FMT_SEMIPLANAR_420, FUSED_FAMILY_POW2, guard_side::after_end, 0);
    m.fill_sources(random_10_bit, tmtest::test_seed());
    m.plan.deint_u = m.plan.deint_v = nullptr;
    m.plan.deint_stride = 0;
    EXPECT_EQ(compare_once(m, entry_of(tier)), "");
}

// Plans that init builds, for every layout, on a frame whose chroma widths
// are not multiples of 32 at the deeper steps.
TEST_P(Pow2HdrTier, InitPlansMatchScalar) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    for (uint32_t format = 0; format < 4; ++format) {
        for (uint32_t steps :
             {FUSED_FAMILY_POW2, FUSED_SCALE_2X | FUSED_SCALE_16X, FUSED_SCALE_8X}) {
            tmtest::hdr_frame frame(480, 96, format);
            frame.fill_random(tmtest::test_seed() + format);
            fused_hdr h = tmtest::make_hdr(frame, steps, steps & 0x22u, steps & ~0x22u);
            ASSERT_GE(fused_hdr_init(&h), 0);
            const fused_hdr_kernel_plan &plan = *h.plan;
            std::vector<std::vector<uint8_t>> expected;
            auto snapshot = [&] {
                std::vector<std::vector<uint8_t>> bytes;
                for (int row = 0; row < 8; ++row) {
                    const fused_plane_set16 &s = plan.steps[row];
                    if (!s.y) continue;
                    const uint8_t *planes[3] = {reinterpret_cast<uint8_t *>(s.y),
                                                reinterpret_cast<uint8_t *>(s.u),
                                                reinterpret_cast<uint8_t *>(s.v)};
                    for (int p = 0; p < 3; ++p) {
                        const size_t size = static_cast<size_t>(p ? s.uv_stride : s.y_stride) *
                                            (p ? s.height / 2 : s.height);
                        bytes.emplace_back(planes[p], planes[p] + size);
                    }
                }
                return bytes;
            };
            auto mark = [&] {
                for (int row = 0; row < 8; ++row) {
                    const fused_plane_set16 &s = plan.steps[row];
                    if (!s.y) continue;
                    memset(s.y, marker, static_cast<size_t>(s.y_stride) * s.height);
                    memset(s.u, marker, static_cast<size_t>(s.uv_stride) * (s.height / 2));
                    memset(s.v, marker, static_cast<size_t>(s.uv_stride) * (s.height / 2));
                }
            };
            mark();
            fused_kernel_pow2_hdr_scalar(&plan, frame.y, frame.u, frame.v);
            expected = snapshot();
            mark();
            entry_of(tier)(&plan, frame.y, frame.u, frame.v);
            EXPECT_TRUE(snapshot() == expected)
                << "format " << format << " steps 0x" << std::hex << steps;
            fused_hdr_free(&h);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hdr, Pow2HdrTier,
                         testing::Values(tier_avx2, tier_avx512, tier_avx512_emulated), tier_name);

// Init stores the vector entry of the tier it picks.
TEST(Pow2HdrTierSelection, InitStoresTheTierEntry) {
    for (const tier &t : tiers) {
        if (!t.chosen_by_init || !tier_unavailable(t.id).empty()) continue;
        scoped_tier_environment env(false, t.needs_no_avx512);
        tmtest::hdr_frame frame(256, 64);
        fused_hdr h = tmtest::make_hdr(frame, FUSED_SCALE_2X, FUSED_SCALE_2X, 0);
        ASSERT_GE(fused_hdr_init(&h), 0);
        EXPECT_EQ(h.plan->kernel, entry_of(t.id)) << t.name;
        fused_hdr_free(&h);
    }
}

}  // namespace
}  // namespace tmsimd

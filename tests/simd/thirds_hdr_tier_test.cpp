// The tier-equality harness for the 16-bit thirds entries: every vector entry
// against fused_kernel_thirds_hdr_scalar on hand-made plans of every width
// 1..150 and some wider ones, every step subset, all four source layouts,
// heights with a partial trailing strip and odd strip counts, seeded random
// and extreme samples. The samples stay within the range the 16-bit thirds
// tiers agree on (at most a third of 65535, so that a sum of three fits 16
// bits): beyond it the tiers' 16-bit sums differ from the scalar one's.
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

#include "kernels/sdr/thirds_layout.h"
#include "simd/hdr_hand_made.h"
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
            return fused_kernel_thirds_hdr_avx2;
        case tier_avx512:
            return fused_kernel_thirds_hdr_avx512;
        case tier_avx512_emulated:
#if defined(TALLOWMERE_HAVE_EMULATED_AVX512)
            return fused_kernel_thirds_hdr_avx512_emulated;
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

constexpr uint16_t contract_max = 21845;  // a third of 65535

enum pattern {
    random_10_bit,
    random_contract,  // any sample up to contract_max
    all_zero,
    all_1023,
    all_contract_max,
    alternate_rows,  // 0 and 1023 in alternate rows
    pattern_count
};
const char *const pattern_names[pattern_count] = {
    "random 10-bit", "random up to 21845", "all 0", "all 1023", "all 21845", "0 / 1023 rows"};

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
            case random_contract:
                samples[i] = static_cast<uint16_t>(rng() % (contract_max + 1));
                break;
            case all_zero:
                samples[i] = 0;
                break;
            case all_1023:
                samples[i] = 1023;
                break;
            case all_contract_max:
                samples[i] = contract_max;
                break;
            default:
                samples[i] = (i / pitch) % 2 ? 1023 : 0;
                break;
        }
    }
}

constexpr uint32_t level_flags[4] = {FUSED_SCALE_1_5X, FUSED_SCALE_3X, FUSED_SCALE_6X,
                                     FUSED_SCALE_12X};
constexpr int level_rows[4] = {0, 2, 4, 6};

// The destination of a level of a plan of W x H: 1.5x (2W+1)/3 wide, so
// that odd widths end in a partial group, 3x W/3, 6x W/6, 12x W/12; rows
// 2H/3, H/3, H/6, H/12; left out under two samples or rows.
void level_size(int level, int32_t w, int32_t h, int32_t *width, int32_t *height) {
    const int32_t widths[4] = {(2 * w + 1) / 3, w / 3, w / 6, w / 12};
    const int32_t heights[4] = {2 * h / 3, h / 3, h / 6, h / 12};
    *width = widths[level];
    *height = heights[level];
}

// One hand-made plan of a W x H source in one layout, its destinations as
// level_size gives them.
struct hand_made : hdr_hand_made {
    hand_made(int32_t w, int32_t h, uint32_t format, uint32_t mask, guard_side side,
              int32_t padding)
        : hdr_hand_made(w, h, format, side, padding, 0) {
        for (int level = 0; level < 4; ++level) {
            int32_t width, height;
            level_size(level, w, h, &width, &height);
            if ((mask & level_flags[level]) && width >= 2 && height >= 2)
                add_step(level_rows[level], level_flags[level], width, height);
        }
        finish(plan.steps_mask
                   ? (tallowmere::thirds::scratch_bytes(static_cast<uint64_t>(w), 2) + 63) / 64 * 64
                   : 0);
    }

    void fill_sources(int p, uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto &plane : sources) fill_plane(*plane, p, rng);
    }
};

std::string compare_once(hand_made &m, fused_hdr_kernel_fn entry) {
    return tmsimd::compare_once(m, fused_kernel_thirds_hdr_scalar, entry);
}

class ThirdsHdrTier : public testing::TestWithParam<tier_id> {};

std::string tier_name(const testing::TestParamInfo<tier_id> &param) {
    return tiers[param.param].name;
}

TEST_P(ThirdsHdrTier, HandMadePlansMatchScalar) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    const fused_hdr_kernel_fn entry = entry_of(tier);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 150; ++w) widths.push_back(w);
    for (int32_t w : {190, 191, 254, 288, 290, 481, 1086}) widths.push_back(w);
    const uint32_t seed = tmtest::test_seed();
    const int stride_step = tmtest::light_run() ? 3 : 1;
    int run = 0;
    for (uint32_t format = 0; format < 4; ++format) {
        for (uint32_t subset = 1; subset < 16; ++subset) {
            uint32_t mask = 0;
            for (int level = 0; level < 4; ++level)
                if (subset >> level & 1u) mask |= level_flags[level];
            for (size_t wi = 0; wi < widths.size(); wi += stride_step) {
                const int32_t w = widths[wi];
                for (guard_side side : {guard_side::after_end, guard_side::before_start}) {
                    // Strips of six rows: 2 to 5 of them (odd counts leave a
                    // 12x strip unpaired), and 0 to 5 rows after them, which
                    // with a chroma plane of an odd strip count feed the
                    // unwritten-cell fill.
                    const int32_t h = 6 * (2 + (w + run) % 4) +
                                      (side == guard_side::after_end ? 0 : (w * 7 + run) % 6);
                    const int p = run % pattern_count;
                    hand_made m(w, h, format, mask, side, (run % 3) * 32);
                    ++run;
                    if (!m.plan.steps_mask) continue;
                    m.fill_sources(p, seed + run);
                    const std::string fault = compare_once(m, entry);
                    ASSERT_EQ(fault, "")
                        << tiers[tier].name << ": " << w << "x" << h << " format " << format
                        << " steps 0x" << std::hex << m.plan.steps_mask << std::dec << " "
                        << pattern_names[p]
                        << (side == guard_side::after_end ? ", guard after" : ", guard before")
                        << ", seed " << seed << " (TALLOWMERE_TEST_SEED reproduces)";
                }
            }
        }
    }
}

// A plan without thirds steps writes nothing. A plane of five rows has no
// whole strip: the tier writes what the scalar entry does (the cells of a
// destination as tall as the plane maps to, from the partial strip).
TEST_P(ThirdsHdrTier, NoStepsOrNoWholeStrip) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    hand_made m(144, 12, FUSED_FMT_SEMIPLANAR_420, FUSED_SCALE_3X, guard_side::after_end, 0);
    m.plan.steps_mask = FUSED_SCALE_2X;
    m.fill_sources(random_10_bit, tmtest::test_seed());
    m.mark_outputs();
    const auto untouched = m.snapshot();
    entry_of(tier)(&m.plan, m.y, m.u, m.v);
    // The de-interleave buffers are scratch; compare the destinations.
    const auto after = m.snapshot();
    for (size_t i = 0; i + 2 < after.size(); ++i) EXPECT_TRUE(after[i] == untouched[i]);
    for (uint32_t mask : {0x01u, 0x05u, 0x55u}) {
        hand_made few(144, 5, FUSED_FMT_PLANAR_420, mask, guard_side::after_end, 0);
        few.fill_sources(random_10_bit, tmtest::test_seed());
        EXPECT_EQ(compare_once(few, entry_of(tier)), "") << "steps 0x" << std::hex << mask;
    }
}

// Only 12x uses the pool. Without a pool the tier still writes every level
// of 1.5x, 3x and 6x, silently (the scalar entry reports the shortage);
// with 12x requested and a pool one byte short of the luma pass's regions
// (four for AVX2, two for AVX-512), or none, it writes nothing for the
// planes that do not fit and prints nothing.
TEST_P(ThirdsHdrTier, ScratchOnlyFor12xAndSilent) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    for (uint32_t mask : {0x15u, 0x55u}) {
        hand_made m(288, 48, FUSED_FMT_PLANAR_420, mask, guard_side::after_end, 0);
        m.fill_sources(random_10_bit, tmtest::test_seed());
        m.mark_outputs();
        fused_kernel_thirds_hdr_scalar(&m.plan, m.y, m.u, m.v);
        const auto with_pool = m.snapshot();
        // Luma 288 samples: two rows of 576 bytes, for AVX2 then T3 of 192
        // and T6 of 96, each from a multiple of 64 bytes.
        const size_t luma_need = tier == tier_avx2 ? 576 + 576 + 192 + 96 : 576 + 576;
        uint8_t *const pool = m.plan.pool;
        for (size_t size : {size_t{0}, luma_need - 1}) {
            m.plan.pool = size ? pool : nullptr;
            m.plan.pool_size = size;
            m.mark_outputs();
            const auto untouched = m.snapshot();
            const std::string printed =
                tmtest::capture_stderr([&] { entry_of(tier)(&m.plan, m.y, m.u, m.v); });
            EXPECT_EQ(printed, "") << "pool_size " << size;
            if (!(mask & FUSED_SCALE_12X)) {
                EXPECT_EQ(first_mismatch(m, with_pool, m.snapshot()), "") << "pool_size " << size;
            } else if (size == 0) {
                EXPECT_EQ(first_mismatch(m, untouched, m.snapshot()), "")
                    << "an output was written";
            } else {
                // Chroma passes fit: the luma planes are untouched, chroma is complete.
                const auto now = m.snapshot();
                for (size_t i = 0; i < now.size(); ++i)
                    EXPECT_TRUE(now[i] == (i % 3 == 0 ? untouched[i] : with_pool[i]))
                        << "plane " << i;
            }
        }
    }
}

// A semi-planar plan whose de-interleave buffers are missing: the tiers set
// the chroma destinations as the scalar entry does, and never read V.
TEST_P(ThirdsHdrTier, MissingDeinterleaveBuffers) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    hand_made m(192, 48, FUSED_FMT_SEMIPLANAR_420, FUSED_FAMILY_THIRDS, guard_side::after_end, 0);
    m.fill_sources(random_10_bit, tmtest::test_seed());
    m.plan.deint_u = m.plan.deint_v = nullptr;
    m.plan.deint_stride = 0;
    EXPECT_EQ(compare_once(m, entry_of(tier)), "");
}

// Plans that init builds, for every layout, on a frame whose chroma widths
// are not multiples of 32 at the deeper steps.
TEST_P(ThirdsHdrTier, InitPlansMatchScalar) {
    const tier_id tier = GetParam();
    SKIP_UNLESS_RUNNABLE(tier);
    for (uint32_t format = 0; format < 4; ++format) {
        for (uint32_t steps : {FUSED_FAMILY_THIRDS, FUSED_SCALE_1_5X | FUSED_SCALE_12X,
                               FUSED_SCALE_1_5X, FUSED_SCALE_3X}) {
            // 1.5x or 3x alone crop 1924x1086 to an odd width or an odd
            // multiple of 6 rows: the chroma cells the fill completes.
            const bool alone = steps == FUSED_SCALE_1_5X || steps == FUSED_SCALE_3X;
            tmtest::hdr_frame frame(alone ? 1924 : 960, alone ? 66 : 96, format);
            frame.fill_random(tmtest::test_seed() + format);
            fused_hdr h = tmtest::make_hdr(frame, steps, steps & 0x11u, steps & ~0x11u);
            ASSERT_GE(fused_hdr_init(&h), 0);
            EXPECT_TRUE(init_plan_outputs_equal(*h.plan, frame.y, frame.u, frame.v,
                                                fused_kernel_thirds_hdr_scalar, entry_of(tier)))
                << "format " << format << " steps 0x" << std::hex << steps;
            fused_hdr_free(&h);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hdr, ThirdsHdrTier,
                         testing::Values(tier_avx2, tier_avx512, tier_avx512_emulated), tier_name);

// Init stores the vector entry of the tier it picks.
TEST(ThirdsHdrTierSelection, InitStoresTheTierEntry) {
    for (const tier &t : tiers) {
        if (!t.chosen_by_init || !tier_unavailable(t.id).empty()) continue;
        scoped_tier_environment env(false, t.needs_no_avx512);
        tmtest::hdr_frame frame(256, 64);
        fused_hdr h = tmtest::make_hdr(frame, FUSED_SCALE_3X, FUSED_SCALE_3X, 0);
        ASSERT_GE(fused_hdr_init(&h), 0);
        EXPECT_EQ(h.plan->kernel, entry_of(t.id)) << t.name;
        fused_hdr_free(&h);
    }
}

}  // namespace
}  // namespace tmsimd

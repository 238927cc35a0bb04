// The tier-equality harness: every vector entry of every SDR family against
// its scalar entry, byte for byte over every output plane (padding included),
// on plans that init builds, with sources that end at a guard page. Also:
// init stores the tier's entry, and the pow2 and thirds tiers' own contracts
// (hand-made plans of any width, silent scratch shortage).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "scaler/scaler_internal.h"
#include "simd/families.h"
#include "simd/harness.h"
#include "simd/tiers.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace tmsimd {
namespace {

struct family_tier {
    int family;
    tier_id tier;
};

std::vector<family_tier> family_tiers(bool only_chosen_by_init) {
    std::vector<family_tier> all;
    for (int f = 0; f < family_count; ++f)
        for (const tier &t : tiers)
            if (t.chosen_by_init || !only_chosen_by_init) all.push_back({f, t.id});
    return all;
}

void PrintTo(const family_tier &param, std::ostream *out) {
    *out << families[param.family].name << "/" << tiers[param.tier].name;
}

std::string family_tier_name(const testing::TestParamInfo<family_tier> &info) {
    return std::string(families[info.param.family].name) + "_" + tiers[info.param.tier].name;
}

fused_scaler scaler_for(const scaler_case &c) {
    fused_scaler s;
    memset(&s, 0, sizeof s);
    s.src_width = c.width;
    s.src_height = c.height;
    s.src_y_stride = (c.width + 31) / 32 * 32 + c.stride_padding;
    s.src_uv_stride = (c.width / 2 + 31) / 32 * 32 + c.stride_padding;
    s.requested_flags = c.requested_flags;
    s.upscale_flags = c.upscale_flags;
    s.upscale_tail_1_5x = c.tail;
    s.options = c.options;
    s.error_sink.mode = FUSED_LOG_SILENT;
    s.warning_sink.mode = FUSED_LOG_SILENT;
    return s;
}

// Skips (returns true after GTEST_SKIP) when the tier cannot run here.
#define SKIP_UNLESS_RUNNABLE(tier_, entry_)                                         \
    do {                                                                            \
        const std::string why = tier_unavailable(tier_);                            \
        if (!why.empty()) GTEST_SKIP() << tiers[tier_].name << " skipped: " << why; \
        if (!(entry_)) GTEST_SKIP() << tiers[tier_].name << " entry not built";     \
    } while (0)

// Runs the scalar and the tier entry on one plan and source; "" or the first
// mismatch, or the first row-padding byte either entry wrote (beyond what the
// family's padding rule allows the tier).
std::string compare_once(const fused_kernel_plan &plan, const source_frame &src,
                         const kernel_family &family, tier_id tier) {
    fill_outputs(plan, output_marker);
    family.scalar(&plan, src.plane(0), src.plane(1), src.plane(2));
    const output_bytes expected = snapshot_outputs(plan);
    std::string fault = first_padding_write(plan, expected, output_marker, family, nullptr);
    if (!fault.empty()) return family.scalar_name + std::string(": ") + fault;
    fill_outputs(plan, output_marker);
    family.entries[tier](&plan, src.plane(0), src.plane(1), src.plane(2));
    const output_bytes actual = snapshot_outputs(plan);
    fault = first_padding_write(plan, actual, output_marker, family, &tier);
    if (!fault.empty()) return family.entry_names[tier] + std::string(": ") + fault;
    return first_mismatch(plan, expected, actual, family, tier);
}

class TierEquality : public testing::TestWithParam<family_tier> {};

TEST_P(TierEquality, MatchesScalarOnEveryCase) {
    const kernel_family &family = families[GetParam().family];
    const tier_id tier = GetParam().tier;
    SKIP_UNLESS_RUNNABLE(tier, family.entries[tier]);
    const uint32_t base_seed = tmtest::test_seed();
    const std::vector<scaler_case> cases = family.cases();
    for (size_t index = 0; index < cases.size(); ++index) {
        const scaler_case &c = cases[index];
        fused_scaler s = scaler_for(c);
        const int32_t result = fused_scaler_init(&s);
        ASSERT_GE(result, 0) << "init failed for case " << index << ": " << describe(c);
        const fused_kernel_plan &plan = *s.plan;
        const uint32_t seed = base_seed + static_cast<uint32_t>(index) * 7919u;
        std::string mismatch, where;
        // Aligned rows as the run guarantees, each plane's end at a guard
        // page; then, for tiers that load from any address, each plane's last
        // byte right before the guard; then each plane's first row right
        // after a guard page (page-aligned, so for every tier).
        struct placement {
            size_t alignment;
            tmtest::guard_side side;
            const char *what;
        };
        static const placement placements[] = {
            {32, tmtest::guard_side::after_end, ", source rows 32-byte aligned"},
            {1, tmtest::guard_side::after_end, ", source rows unaligned, last byte at the guard"},
            {32, tmtest::guard_side::before_start, ", source planes start right after a guard"},
        };
        for (const placement &place : placements) {
            if (place.alignment == 1 && !family.any_source_address[tier]) continue;
            source_frame src(plan, place.alignment, place.side);
            for (int pattern = 0; pattern < input_pattern_count && mismatch.empty(); ++pattern) {
                // The later placements check addresses, not arithmetic, and so
                // does a light run (under a memory checker): random input only.
                const bool addresses_only = &place != placements || tmtest::light_run();
                if (addresses_only && pattern != input_random) continue;
                where = std::string("input ") + pattern_name(pattern) + place.what;
                set_crash_context(std::string(family.entry_names[tier]) + " case " +
                                  std::to_string(index) + ": " + describe(c) + ", " + where);
                src.fill(pattern, seed);
                mismatch = compare_once(plan, src, family, tier);
            }
            if (!mismatch.empty()) break;
        }
        fused_scaler_free(&s);
        if (!mismatch.empty()) {
            ADD_FAILURE() << family.entry_names[tier] << " (tier " << tiers[tier].name
                          << ") differs from " << family.scalar_name << "\n  case " << index << ": "
                          << describe(c) << "\n  " << where << "\n  " << mismatch << "\n  seed "
                          << base_seed << " (TALLOWMERE_TEST_SEED=" << base_seed << " reproduces)";
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sdr, TierEquality, testing::ValuesIn(family_tiers(false)),
                         family_tier_name);

class TierSelection : public testing::TestWithParam<family_tier> {};

// Init under the tier's environment stores the tier's entry of the family.
TEST_P(TierSelection, InitStoresTheTierEntry) {
    const kernel_family &family = families[GetParam().family];
    const tier &t = tiers[GetParam().tier];
    SKIP_UNLESS_RUNNABLE(t.id, family.entries[t.id]);
    scoped_tier_environment environment(false, t.needs_no_avx512);
    fused_scaler s = scaler_for(family.cases().front());
    ASSERT_GE(fused_scaler_init(&s), 0);
    EXPECT_EQ(s.plan->kernel, family.entries[t.id])
        << "init under " << t.name << " should store " << family.entry_names[t.id];
    fused_scaler_free(&s);
}

// The SIMDe build is reachable only through its entries, never through init.
INSTANTIATE_TEST_SUITE_P(Sdr, TierSelection, testing::ValuesIn(family_tiers(true)),
                         family_tier_name);

TEST(TierSelection, ForcedScalarStoresTheScalarEntry) {
    scoped_tier_environment environment(true, false);
    for (int f = 0; f < family_count; ++f) {
        fused_scaler s = scaler_for(families[f].cases().front());
        ASSERT_GE(fused_scaler_init(&s), 0);
        EXPECT_EQ(s.plan->kernel, families[f].scalar) << families[f].scalar_name;
        fused_scaler_free(&s);
    }
}

// The downscale tiers on hand-made plans of every width (odd ones included)
// and heights that leave rows beyond the last strip, outside what init
// builds: each level's destination follows the plane's geometry, which is
// what these plans give the scalar entry too. Sources and outputs end right
// at a guard page, so any read or write past a row's last byte faults. One
// row per downscale family.
struct level_shape {
    bool present;
    uint32_t flag;
    int slot;  // index in the plan's steps
    int32_t width, height;
};

struct hand_made_family {
    const char *name;
    int family;  // index in `families`
    int32_t pow2;
    std::vector<uint32_t> masks;
    int32_t last_width;
    int32_t (*next_width)(int32_t width);
    int32_t (*height)(uint32_t mask, int32_t width);
    // The destination of level `level` (0..3) of a plan of this size.
    level_shape (*level)(uint32_t mask, int level, int32_t width, int32_t height);
};

// Pow2: widths 1 to 160; level L (1..4) is the plane width halved L times.
int32_t pow2_strip(uint32_t mask) {
    int depth = 0;
    for (int level = 1; level <= 4; ++level)
        if (mask & (1u << (2 * level - 1))) depth = level;
    return 1 << depth;
}
level_shape pow2_level(uint32_t mask, int index, int32_t width, int32_t height) {
    const int level = index + 1;
    const int32_t strip = pow2_strip(mask);
    const uint32_t flag = 1u << (2 * level - 1);
    return {(mask & flag) != 0, flag, 2 * level - 1, width >> level,
            height / strip * (strip >> level)};
}

// Thirds: widths 1 to 200, then sparser to 400; heights that leave 0 to 5
// rows after the last strip or an odd number of strips. 1.5x is (2w+1)/3
// wide, so odd widths end in a partial group; 3x w/3, 6x w/6, 12x w/12; rows
// 2h/3, h/3, h/6, h/12. A level under two samples or rows is left out.
level_shape thirds_level(uint32_t mask, int level, int32_t width, int32_t height) {
    const int64_t h = height;
    const int32_t widths[4] = {(2 * width + 1) / 3, width / 3, width / 6, width / 12};
    const int32_t heights[4] = {static_cast<int32_t>(2 * h / 3), static_cast<int32_t>(h / 3),
                                static_cast<int32_t>(h / 6), static_cast<int32_t>(h / 12)};
    const uint32_t flag = 1u << (2 * level);
    const bool present = (mask & flag) && widths[level] >= 2 && heights[level] >= 2;
    return {present, flag, 2 * level, widths[level], heights[level]};
}

const hand_made_family hand_made_families[] = {
    {"pow2",
     0,
     1,
     {0x02, 0x0A, 0x80, 0xA0, 0xAA},
     160,
     [](int32_t w) { return w + 1; },
     [](uint32_t mask, int32_t w) { return 2 * pow2_strip(mask) + 3 + w % 2 * pow2_strip(mask); },
     pow2_level},
    {"thirds",
     1,
     0,
     {0x01, 0x05, 0x14, 0x40, 0x55},
     400,
     [](int32_t w) { return w + (w < 200 ? 1 : 7); },
     [](uint32_t, int32_t w) { return 6 * (2 + w % 3) + w % 6; },
     thirds_level},
};

struct hand_made_tier {
    int row;  // index in hand_made_families
    tier_id tier;
};

std::vector<hand_made_tier> hand_made_tiers() {
    std::vector<hand_made_tier> all;
    for (int row = 0; row < static_cast<int>(std::size(hand_made_families)); ++row)
        for (const tier &t : tiers) all.push_back({row, t.id});
    return all;
}

void PrintTo(const hand_made_tier &param, std::ostream *out) {
    *out << hand_made_families[param.row].name << "/" << tiers[param.tier].name;
}

std::string hand_made_tier_name(const testing::TestParamInfo<hand_made_tier> &param) {
    return std::string(hand_made_families[param.param.row].name) + "_" +
           tiers[param.param.tier].name;
}

class HandMadePlans : public testing::TestWithParam<hand_made_tier> {};

struct hand_made_outputs {
    tmtest::guarded_plane planes[4][3];
};

TEST_P(HandMadePlans, AnyWidthMatchesScalar) {
    const hand_made_family &row = hand_made_families[GetParam().row];
    const kernel_family &family = families[row.family];
    const tier_id tier = GetParam().tier;
    SKIP_UNLESS_RUNNABLE(tier, family.entries[tier]);
    const uint32_t base_seed = tmtest::test_seed();
    for (uint32_t mask : row.masks) {
        for (int32_t width = 1; width <= row.last_width; width = row.next_width(width)) {
            fused_kernel_plan plan{};
            plan.width = width;
            plan.height = row.height(mask, width);
            plan.y_stride = width + 3;
            plan.uv_stride = width / 2 + 5;
            plan.pow2 = row.pow2;
            hand_made_outputs outputs;
            for (int level = 0; level < 4; ++level) {
                const level_shape shape = row.level(mask, level, width, plan.height);
                if (!shape.present) continue;
                plan.steps_mask |= shape.flag;
                fused_plane_set &set = plan.steps[shape.slot];
                set.width = shape.width;
                set.height = shape.height;
                set.y_stride = set.width + 7;
                set.uv_stride = set.width / 2 + 1;
                tmtest::guarded_plane *planes = outputs.planes[level];
                // The last row's padding is part of the plane, so the whole
                // stride x rows can be compared; anything past it faults.
                planes[0] = tmtest::guarded_plane(set.y_stride, set.height, set.y_stride, 1);
                for (int p = 1; p < 3; ++p)
                    planes[p] =
                        tmtest::guarded_plane(set.uv_stride, set.height / 2, set.uv_stride, 1);
                set.y = planes[0].data();
                set.u = planes[1].data();
                set.v = planes[2].data();
            }
            if (!plan.steps_mask) continue;
            const uint64_t pool_bytes =
                tallowmere::downscale_pool_bytes(row.pow2, plan.steps_mask, width, 1);
            std::vector<uint8_t> pool(pool_bytes);
            plan.pool = pool.data();
            plan.pool_size = pool.size();
            source_frame src(plan, 1);
            set_crash_context(std::string(family.entry_names[tier]) + " hand-made plan width " +
                              std::to_string(width) + " steps_mask " +
                              std::to_string(plan.steps_mask));
            for (int pattern : {input_random, input_alternating_columns}) {
                src.fill(pattern, base_seed + static_cast<uint32_t>(width));
                const std::string mismatch = compare_once(plan, src, family, tier);
                ASSERT_EQ(mismatch, "")
                    << "hand-made plan " << width << "x" << plan.height << " steps_mask=0x"
                    << std::hex << plan.steps_mask << std::dec << ", input "
                    << pattern_name(pattern) << ", seed " << base_seed;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sdr, HandMadePlans, testing::ValuesIn(hand_made_tiers()),
                         hand_made_tier_name);

class Pow2Tier : public testing::TestWithParam<tier_id> {};

std::string tier_test_name(const testing::TestParamInfo<tier_id> &param) {
    return tiers[param.param].name;
}

// Without a pool, or with one too small for any plane, a pow2 vector tier
// writes no output and prints nothing (the scalar entry reports the shortage
// once per process instead). A pool that holds the chroma passes but not the
// luma pass leaves only the luma outputs unwritten, as in the scalar entry.
TEST_P(Pow2Tier, MissingScratchIsSilent) {
    const tier_id tier = GetParam();
    const kernel_family &family = families[0];
    SKIP_UNLESS_RUNNABLE(tier, family.entries[tier]);
    fused_scaler s = scaler_for({1024, 64, 0xAA});
    ASSERT_GE(fused_scaler_init(&s), 0);
    fused_kernel_plan plan = *s.plan;
    source_frame src(plan, 32);
    src.fill(input_random, tmtest::test_seed());
    const size_t luma_need = 16 * 1024;  // V1..V4 and the line, all 64-byte multiples
    for (size_t pool_size : {size_t{0}, size_t{1024}, luma_need - 1}) {
        plan.pool = pool_size ? s.plan->pool : nullptr;
        plan.pool_size = pool_size;
        fill_outputs(plan, output_marker);
        tmtest::capture_stderr(
            [&] { family.scalar(&plan, src.plane(0), src.plane(1), src.plane(2)); });
        const output_bytes scalar = snapshot_outputs(plan);
        fill_outputs(plan, output_marker);
        const output_bytes untouched = snapshot_outputs(plan);
        const std::string printed = tmtest::capture_stderr(
            [&] { family.entries[tier](&plan, src.plane(0), src.plane(1), src.plane(2)); });
        EXPECT_EQ(printed, "") << "pool_size " << pool_size;
        EXPECT_EQ(first_mismatch(plan, scalar, snapshot_outputs(plan), family, tier), "")
            << "pool_size " << pool_size;
        if (pool_size < luma_need / 2) {
            EXPECT_EQ(first_mismatch(plan, untouched, snapshot_outputs(plan), family, tier), "")
                << "pool_size " << pool_size << ": an output was written";
        }
    }
    fused_scaler_free(&s);
}

INSTANTIATE_TEST_SUITE_P(Sdr, Pow2Tier,
                         testing::Values(tier_avx2, tier_avx512, tier_avx512_emulated),
                         tier_test_name);

class ThirdsTier : public testing::TestWithParam<tier_id> {};

// Only 12x uses the pool in the thirds tiers. Without one they still write
// every level of 0x15, silently; with 12x requested they write nothing, also
// silently (the scalar entry needs the pool for every level and reports the
// shortage once per process).
TEST_P(ThirdsTier, ScratchOnlyFor12xAndSilent) {
    const tier_id tier = GetParam();
    const kernel_family &family = families[1];
    SKIP_UNLESS_RUNNABLE(tier, family.entries[tier]);
    fused_scaler s = scaler_for({768, 96, 0x55});
    ASSERT_GE(fused_scaler_init(&s), 0);
    source_frame src(*s.plan, 32);
    src.fill(input_random, tmtest::test_seed());
    for (uint32_t mask : {0x15u, 0x55u}) {
        fused_kernel_plan plan = *s.plan;
        plan.steps_mask = mask;
        fill_outputs(plan, output_marker);
        family.entries[tier](&plan, src.plane(0), src.plane(1), src.plane(2));
        const output_bytes with_pool = snapshot_outputs(plan);
        fill_outputs(plan, output_marker);
        const output_bytes untouched = snapshot_outputs(plan);
        plan.pool = nullptr;
        plan.pool_size = 0;
        const std::string printed = tmtest::capture_stderr(
            [&] { family.entries[tier](&plan, src.plane(0), src.plane(1), src.plane(2)); });
        EXPECT_EQ(printed, "") << "steps_mask 0x" << std::hex << mask;
        const output_bytes &expected = mask & FUSED_SCALE_12X ? untouched : with_pool;
        EXPECT_EQ(first_mismatch(plan, expected, snapshot_outputs(plan), family, tier), "")
            << "steps_mask 0x" << std::hex << mask;
    }
    fused_scaler_free(&s);
}

INSTANTIATE_TEST_SUITE_P(Sdr, ThirdsTier,
                         testing::Values(tier_avx2, tier_avx512, tier_avx512_emulated),
                         tier_test_name);

}  // namespace
}  // namespace tmsimd

// The tier-equality harness for the 16-bit upscale entries and the combined
// 16-bit entries: every vector entry against its scalar one on plans from
// init, over source widths through every remainder class of the 16-sample
// vector, level counts 1 to 5 with and without the tail, the tail alone, an
// odd effective width (1923), all four source layouts, and 10-bit, full
// 16-bit and extreme samples (for the combined thirds entries only up to a
// third of 65535, the range their downscale tiers agree on). Every upscale plane, row padding
// included, is compared after two runs over two different marker fills, so a sample one tier writes
// and the other does not shows under one of them. Also: the interleaved source without its chroma
// plane, a level whose source level was not produced, a final level large enough to stream, and
// init's choice of entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simd/tiers.h"
#include "support/emulated_entries.h"
#include "support/frame.h"
#include "support/hdr_frame.h"
#include "support/hdr_model.h"
#include "tallowmere.h"

namespace tmsimd {
namespace {

// The 16-bit entries of one family: scalar, then per vector tier. The
// AVX-512 upscale entry runs the AVX2 code, so it stands for the emulated
// tier too.
struct hdr_family {
    const char *name;
    fused_hdr_kernel_fn scalar;
    fused_hdr_kernel_fn vector[tier_count];
    // The largest sample the family's tiers must agree on: a third of 65535
    // for the thirds downscale (its vector tiers sum three samples in 16
    // bits), 0xFFFF for the others. The full-range patterns stop there.
    uint16_t largest = 0xFFFF;
};

const hdr_family upscale_family = {"upscale_hdr",
                                   fused_kernel_upscale_hdr_scalar,
                                   {fused_kernel_upscale_hdr_avx2, fused_kernel_upscale_hdr_avx512,
                                    fused_kernel_upscale_hdr_avx512}};
#if defined(TALLOWMERE_HAVE_EMULATED_AVX512)
// The combined entry of the emulated tier, built as the library builds the
// AVX-512 one: the AVX-512 downscale, then the AVX2 upscale.
void pow2_up_hdr_avx512_emulated(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                 const uint16_t *u, const uint16_t *v) {
    if (plan->steps_mask) fused_kernel_pow2_hdr_avx512_emulated(plan, y, u, v);
    if (plan->upscale_mask) fused_kernel_upscale_hdr_avx2(plan, y, u, v);
}
void thirds_up_hdr_avx512_emulated(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                   const uint16_t *u, const uint16_t *v) {
    if (plan->steps_mask) fused_kernel_thirds_hdr_avx512_emulated(plan, y, u, v);
    if (plan->upscale_mask) fused_kernel_upscale_hdr_avx2(plan, y, u, v);
}
#define POW2_UP_HDR_EMULATED pow2_up_hdr_avx512_emulated
#define THIRDS_UP_HDR_EMULATED thirds_up_hdr_avx512_emulated
#else
#define POW2_UP_HDR_EMULATED nullptr
#define THIRDS_UP_HDR_EMULATED nullptr
#endif
const hdr_family combined_families[] = {
    {"pow2_up_hdr",
     fused_kernel_pow2_up_hdr_scalar,
     {fused_kernel_pow2_up_hdr_avx2, fused_kernel_pow2_up_hdr_avx512, POW2_UP_HDR_EMULATED}},
    {"thirds_up_hdr",
     fused_kernel_thirds_up_hdr_scalar,
     {fused_kernel_thirds_up_hdr_avx2, fused_kernel_thirds_up_hdr_avx512, THIRDS_UP_HDR_EMULATED},
     21845},
};

enum pattern { random_10_bit, random_16_bit, all_zero, all_ffff, alternating, pattern_count };
const char *const pattern_names[pattern_count] = {"random 10-bit", "random 16-bit", "all 0",
                                                  "all 0xFFFF", "0 / 0xFFFF alternating"};

// Samples above `largest` are folded to at most it (0xFFFF becomes it).
void fill_source(tmtest::hdr_frame &f, pattern p, uint32_t seed, uint16_t largest) {
    if (p == random_10_bit || p == random_16_bit) {
        f.fill_random(seed, p == random_10_bit ? 0x3FF : 0xFFFF);
    } else {
        for (size_t i = 0; i < f.storage.size(); ++i)
            f.storage[i] = p == all_zero ? 0 : p == all_ffff ? 0xFFFF : (i % 3 ? 0xFFFF : 0);
    }
    if (largest == 0xFFFF) return;
    for (uint16_t &sample : f.storage)
        if (sample > largest) sample = sample == 0xFFFF ? largest : sample % (largest + 1);
}

struct hdr_case {
    int32_t width, height;
    uint32_t format;
    uint32_t requested;  // downscale steps (16-bit outputs), or a crop-only request
    uint32_t levels;
    int32_t tail;
    bool keep_steps;  // false: `requested` only crops
};

std::string describe(const hdr_case &c) {
    char text[160];
    snprintf(text, sizeof text, "%dx%d format %u requested=0x%02X upscale=0x%02X tail=%d", c.width,
             c.height, c.format, c.requested, c.levels, c.tail);
    return text;
}

fused_hdr make_record(const tmtest::hdr_frame &f, const hdr_case &c) {
    fused_hdr h = tmtest::make_hdr(f, c.requested, c.keep_steps ? c.requested : 0, 0);
    h.upscale_flags = c.levels;
    h.upscale_tail_1_5x = c.tail;
    return h;
}

// Every 16-bit output plane of the record, row padding included.
std::vector<const fused_output *> outputs_of(const fused_hdr &h) {
    std::vector<const fused_output *> outs;
    for (const fused_output &o : h.hdr_outputs)
        if (o.y) outs.push_back(&o);
    for (const fused_output &o : h.upscale_outputs)
        if (o.y) outs.push_back(&o);
    return outs;
}

void fill_outputs(const fused_hdr &h, uint16_t value) {
    for (const fused_output *o : outputs_of(h)) {
        std::fill_n(reinterpret_cast<uint16_t *>(o->y), o->y_stride / 2 * o->height, value);
        std::fill_n(reinterpret_cast<uint16_t *>(o->u), o->uv_stride / 2 * (o->height / 2), value);
        std::fill_n(reinterpret_cast<uint16_t *>(o->v), o->uv_stride / 2 * (o->height / 2), value);
    }
}

// Runs `entry` over the marker-filled outputs and returns every plane.
std::vector<std::vector<uint16_t>> run_entry(fused_hdr_kernel_fn entry, const fused_hdr &h,
                                             const fused_hdr_kernel_plan *plan,
                                             const tmtest::hdr_frame &f, uint16_t marker) {
    fill_outputs(h, marker);
    entry(plan, f.y, f.u, f.v);
    std::vector<std::vector<uint16_t>> planes;
    for (const fused_output *o : outputs_of(h))
        for (int p = 0; p < 3; ++p) {
            const uint8_t *data = p == 0 ? o->y : p == 1 ? o->u : o->v;
            const size_t count = p == 0 ? static_cast<size_t>(o->y_stride / 2) * o->height
                                        : static_cast<size_t>(o->uv_stride / 2) * (o->height / 2);
            planes.emplace_back(reinterpret_cast<const uint16_t *>(data),
                                reinterpret_cast<const uint16_t *>(data) + count);
        }
    return planes;
}

// Scalar and vector over the same plan and source, under two markers; the
// first differing sample is reported with its output, plane and position.
void expect_equal(const hdr_family &fam, tier_id tier, const fused_hdr &h,
                  const fused_hdr_kernel_plan *plan, const tmtest::hdr_frame &f,
                  const std::string &what) {
    const std::vector<const fused_output *> outs = outputs_of(h);
    for (uint16_t marker : {uint16_t{0x0000}, uint16_t{0xFFFF}}) {
        const auto want = run_entry(fam.scalar, h, plan, f, marker);
        const auto got = run_entry(fam.vector[tier], h, plan, f, marker);
        ASSERT_EQ(want.size(), got.size());
        for (size_t k = 0; k < want.size(); ++k) {
            if (want[k] == got[k]) continue;
            const fused_output &o = *outs[k / 3];
            const size_t pitch = static_cast<size_t>((k % 3 ? o.uv_stride : o.y_stride) / 2);
            size_t i = 0;
            while (want[k][i] == got[k][i]) ++i;
            FAIL() << fam.name << " " << tiers[tier].name << ", " << what << ": output " << o.width
                   << "x" << o.height << " plane "
                   << "YUV"[k % 3] << " x " << i % pitch << " y " << i / pitch << ": scalar "
                   << want[k][i] << ", vector " << got[k][i] << " (marker " << marker << ")";
        }
    }
}

std::vector<hdr_case> upscale_cases() {
    std::vector<hdr_case> cases;
    // Luma and chroma widths through every remainder class of 16 and 8, one
    // or two vectors wide, chroma as narrow as 1.
    for (int width = 2; width <= 72; width += 2) {
        cases.push_back({width, 4, FUSED_FMT_PLANAR_420, 0, 0x01, 0, false});
        if (width % 4 == 0) cases.push_back({width, 4, FUSED_FMT_PLANAR_420, 0, 0, 1, false});
    }
    for (int width = 2; width <= 66; width += 8)
        cases.push_back({width, 6, FUSED_FMT_SEMIPLANAR_420, 0, 0x01, 1, false});
    for (int levels = 1; levels <= 5; ++levels) {
        const uint32_t flags = (1u << levels) - 1;
        cases.push_back({66, 10, FUSED_FMT_PLANAR_422, 0, flags, 0, false});
        cases.push_back({46, 6, FUSED_FMT_SEMIPLANAR_422, 0, flags, 1, false});
        cases.push_back({100, 4, FUSED_FMT_PLANAR_420, 0, flags, 1, false});
    }
    // 1.5x crops 1924 to 1923: the level-1 chroma is one column wider than
    // twice the source chroma, and the tail bases are odd.
    for (uint32_t format : {FUSED_FMT_PLANAR_420, FUSED_FMT_SEMIPLANAR_420}) {
        cases.push_back({1924, 12, format, FUSED_SCALE_1_5X, 0x01, 0, false});
        cases.push_back({1924, 12, format, FUSED_SCALE_1_5X, 0x00, 1, false});
        cases.push_back({1924, 12, format, FUSED_SCALE_1_5X, 0x03, 1, false});
    }
    cases.push_back({512, 4, FUSED_FMT_PLANAR_420, 0, 0x1F, 0, false});  // 32x: the 16384 cap
    return cases;
}

std::vector<hdr_case> combined_cases(bool pow2) {
    if (pow2)
        return {{96, 8, FUSED_FMT_PLANAR_420, FUSED_SCALE_2X, 0x01, 0, true},
                {160, 32, FUSED_FMT_SEMIPLANAR_420, FUSED_SCALE_2X | FUSED_SCALE_4X, 0x07, 1, true},
                {640, 64, FUSED_FMT_PLANAR_422, 0xAA, 0x03, 1, true}};
    return {{150, 36, FUSED_FMT_PLANAR_420, FUSED_SCALE_1_5X, 0x01, 0, true},
            {288, 48, FUSED_FMT_SEMIPLANAR_422, FUSED_SCALE_1_5X | FUSED_SCALE_3X, 0x01, 1, true},
            {1924, 12, FUSED_FMT_SEMIPLANAR_420, FUSED_SCALE_1_5X, 0x03, 1, true}};
}

void run_cases(const hdr_family &fam, tier_id tier, const std::vector<hdr_case> &cases) {
    uint32_t seed = tmtest::test_seed();
    for (const hdr_case &c : cases) {
        tmtest::hdr_frame f(c.width, c.height, c.format);
        fused_hdr h = make_record(f, c);
        ASSERT_GE(fused_hdr_init(&h), 0) << describe(c);
        for (int p = 0; p < pattern_count; ++p) {
            fill_source(f, static_cast<pattern>(p), ++seed, fam.largest);
            expect_equal(fam, tier, h, h.plan, f,
                         describe(c) + ", " + pattern_names[p] + " (at most " +
                             std::to_string(fam.largest) + "), seed " + std::to_string(seed));
            if (testing::Test::HasFatalFailure()) break;
        }
        fused_hdr_free(&h);
        if (testing::Test::HasFatalFailure()) return;
    }
}

class HdrUpscaleTiers : public testing::TestWithParam<tier_id> {
  protected:
    void SetUp() override {
        const std::string why = tier_unavailable(GetParam());
        if (!why.empty()) GTEST_SKIP() << tiers[GetParam()].name << " skipped: " << why;
    }
};

TEST_P(HdrUpscaleTiers, MatchesScalarOnEveryCase) {
    run_cases(upscale_family, GetParam(), upscale_cases());
}

TEST_P(HdrUpscaleTiers, CombinedEntriesMatchScalar) {
    for (const hdr_family &fam : combined_families) {
        if (!fam.vector[GetParam()]) continue;
        run_cases(fam, GetParam(), combined_cases(fam.name[0] == 'p'));
    }
}

TEST_P(HdrUpscaleTiers, InterleavedSourceWithoutItsChromaPlaneWritesNothing) {
    tmtest::hdr_frame f(64, 16, FUSED_FMT_SEMIPLANAR_420);
    f.fill_random(tmtest::test_seed());
    fused_hdr h = make_record(f, {64, 16, 1, 0, 0x03, 1, false});
    ASSERT_GE(fused_hdr_init(&h), 0);
    fill_outputs(h, 0x1234);
    upscale_family.vector[GetParam()](h.plan, f.y, nullptr, nullptr);
    for (const fused_output &o : h.upscale_outputs) {
        if (!o.y) continue;
        for (int p = 0; p < 3; ++p)
            for (uint16_t s : tmtest::plane16(o, p)) ASSERT_EQ(s, 0x1234);
    }
    fused_hdr_free(&h);
}

// Init gave up on the 4x level (here: its planes are taken out of a copy of
// the plan); 8x and the tail, which would read it, stay untouched.
TEST_P(HdrUpscaleTiers, LevelsAboveAMissingLevelAreNotComputed) {
    tmtest::hdr_frame f(48, 8);
    f.fill_random(tmtest::test_seed());
    fused_hdr h = make_record(f, {48, 8, 0, 0, 0x07, 1, false});
    ASSERT_GE(fused_hdr_init(&h), 0);
    fused_hdr_kernel_plan holed = *h.plan;
    holed.upscale[1] = {};
    holed.upscale_mask &= ~FUSED_UPSCALE_4X;
    expect_equal(upscale_family, GetParam(), h, &holed, f, "4x missing");
    fill_outputs(h, 0x4321);
    upscale_family.vector[GetParam()](&holed, f.y, f.u, f.v);
    for (int i : {2, 5})
        for (int p = 0; p < 3; ++p)
            for (uint16_t s : tmtest::plane16(h.upscale_outputs[i], p)) ASSERT_EQ(s, 0x4321) << i;
    fused_hdr_free(&h);
}

// 1080p with 4x as the deepest level: its 16-bit luma plane (about 63 MiB)
// is streamed unless the largest cache exceeds 42 MiB; 2x below it is not.
// At 1916 wide every row of the streamed stage ends in a block that
// overlaps the one before, in ordinary stores.
TEST_P(HdrUpscaleTiers, MatchesScalarWhenTheFinalLevelStreams) {
    for (int32_t width : {1920, 1916}) {
        tmtest::hdr_frame f(width, 1080, FUSED_FMT_SEMIPLANAR_420);
        f.fill_random(tmtest::test_seed());
        fused_hdr h = make_record(f, {width, 1080, 1, 0, 0x03, 0, false});
        ASSERT_GE(fused_hdr_init(&h), 0);
        expect_equal(upscale_family, GetParam(), h, h.plan, f,
                     std::to_string(width) + "x1080 P010, 2x + 4x");
        fused_hdr_free(&h);
    }
}

TEST_P(HdrUpscaleTiers, InitStoresTheTierEntry) {
    if (!tiers[GetParam()].chosen_by_init) GTEST_SKIP() << "init never picks this build";
    scoped_tier_environment env(false, tiers[GetParam()].needs_no_avx512);
    for (const hdr_family *fam : {&upscale_family, &combined_families[0], &combined_families[1]}) {
        const bool thirds = fam == &combined_families[1];
        const uint32_t steps = fam == &upscale_family ? 0
                               : thirds               ? FUSED_SCALE_1_5X
                                                      : FUSED_SCALE_2X;
        tmtest::hdr_frame src(thirds ? 96 : 64, 12);
        fused_hdr h = make_record(src, {0, 0, 0, steps, 0x01, 0, true});
        ASSERT_GE(fused_hdr_init(&h), 0) << fam->name;
        EXPECT_EQ(h.plan->kernel, fam->vector[GetParam()]) << fam->name;
        fused_hdr_free(&h);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, HdrUpscaleTiers,
                         testing::Values(tier_avx2, tier_avx512, tier_avx512_emulated),
                         [](const testing::TestParamInfo<tier_id> &param) {
                             return std::string(tiers[param.param].name);
                         });

}  // namespace
}  // namespace tmsimd

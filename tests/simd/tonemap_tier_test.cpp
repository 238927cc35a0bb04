// The tier-equality harness for the tone-map apply members: every vector
// member (planar and interleaved) against its scalar member, byte for byte
// over every destination byte up to the planes' guard pages (untouched cells
// included), for every width 2..200 and heights 2, 3 and 5, source and
// destination planes at every address alignment, seeded random and extreme
// inputs with bits above bit 9 set. Also the AVX2 luma loop of the
// custom-table mode against the plain table lookup.
#include <gtest/gtest.h>

#include <cstdio>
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
#include "tallowmere.h"
#include "tonemap/custom_luma.h"

namespace tmsimd {
namespace {

using planar_fn = void (*)(const fused_hdr_kernel_plan *, const uint16_t *, int32_t,
                           const uint16_t *, int32_t, const uint16_t *, uint8_t *, int32_t,
                           uint8_t *, int32_t, uint8_t *, int32_t, int32_t);
using interleaved_fn = void (*)(const fused_hdr_kernel_plan *, const uint16_t *, int32_t,
                                const uint16_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t,
                                uint8_t *, int32_t, int32_t);

struct member_set {
    planar_fn planar;
    interleaved_fn interleaved;
    const char *planar_name, *interleaved_name;
};

member_set members_of(tier_id tier) {
    switch (tier) {
        case tier_avx2:
            return {fused_tonemap_apply_avx2, fused_tonemap_apply_p010_avx2,
                    "fused_tonemap_apply_avx2", "fused_tonemap_apply_p010_avx2"};
        case tier_avx512:
            return {fused_tonemap_apply_avx512, fused_tonemap_apply_p010_avx512,
                    "fused_tonemap_apply_avx512", "fused_tonemap_apply_p010_avx512"};
        case tier_avx512_emulated:
#if defined(TALLOWMERE_HAVE_EMULATED_AVX512)
            return {fused_tonemap_apply_avx512_emulated, fused_tonemap_apply_p010_avx512_emulated,
                    "fused_tonemap_apply_avx512_emulated",
                    "fused_tonemap_apply_p010_avx512_emulated"};
#endif
        default:
            return {nullptr, nullptr, "", ""};
    }
}

enum pattern {
    random_16_bit,  // every bit of every unit random
    random_10_bit,
    all_zero,
    all_max,   // 1023
    all_ones,  // 0xFFFF: 1023 with every bit above bit 9 set
    extremes,  // luma and chroma each 0 or 1023 (with high bits), varying per block
    pattern_count
};
const char *const pattern_names[pattern_count] = {"random 16-bit", "random 10-bit", "all 0",
                                                  "all 1023",      "all 0xFFFF",    "extremes"};

uint16_t sample_for(int p, std::mt19937 &rng) {
    switch (p) {
        case random_16_bit:
            return static_cast<uint16_t>(rng());
        case random_10_bit:
            return static_cast<uint16_t>(rng() & 0x3FF);
        case all_zero:
            return 0;
        case all_max:
            return 1023;
        case all_ones:
            return 0xFFFF;
        default:
            return static_cast<uint16_t>((rng() & 1 ? 1023 : 0) | (rng() & 0xFC00));
    }
}

// A plane of `rows` rows of `row_bytes` bytes, `stride` apart, whose first
// byte sits at `alignment` (mod 64) and whose last row ends as close to an
// unreadable page as that allows (at most 63 bytes before it).
tmtest::guarded_plane place_plane(int32_t row_bytes, int32_t rows, int32_t stride,
                                  int32_t alignment) {
    const int32_t used = (rows - 1) * stride + row_bytes;
    // The guard page starts at a multiple of 64, so the start is at -(used + gap).
    const int32_t gap = ((-used - alignment) % 64 + 64) % 64;
    return tmtest::guarded_plane(row_bytes + gap, rows, stride, 1);
}

void fill_bytes(tmtest::guarded_plane &plane, uint8_t value) {
    memset(plane.data(), value, plane.span());
}

// Random 16-bit samples of the pattern in every unit up to the guard (row
// padding included; a member must not read it, and must not depend on it).
void fill_samples(tmtest::guarded_plane &plane, int p, std::mt19937 &rng) {
    const size_t units = plane.span() / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint16_t value = sample_for(p, rng);
        memcpy(plane.data() + 2 * i, &value, 2);
    }
}

constexpr uint8_t marker = 0x5A;

struct tonemap_case {
    int32_t width, height;
    bool interleaved;
    int32_t alignment[6];  // source y, u (or uv), v; destination y, u, v
    int32_t padding;       // bytes added to every row's minimum stride
    int p;                 // input pattern
    uint32_t seed;
};

std::string describe(const tonemap_case &c) {
    char text[200];
    snprintf(text, sizeof text,
             "%dx%d %s, alignments src %d/%d/%d dst %d/%d/%d, stride padding %d, %s, seed %u",
             c.width, c.height, c.interleaved ? "interleaved" : "planar", c.alignment[0],
             c.alignment[1], c.alignment[2], c.alignment[3], c.alignment[4], c.alignment[5],
             c.padding, pattern_names[c.p], c.seed);
    return text;
}

struct destination {
    tmtest::guarded_plane planes[3];
    int32_t strides[3];
};

// Runs one member on the case's source into freshly marked destination
// planes and returns every destination byte up to the guards.
std::vector<uint8_t> run_member(const tonemap_case &c, const fused_hdr_kernel_plan &plan,
                                const tmtest::guarded_plane *source, const int32_t *src_strides,
                                destination &dst, planar_fn planar, interleaved_fn interleaved) {
    for (tmtest::guarded_plane &plane : dst.planes) fill_bytes(plane, marker);
    const auto *y = reinterpret_cast<const uint16_t *>(source[0].data());
    const auto *u = reinterpret_cast<const uint16_t *>(source[1].data());
    if (c.interleaved) {
        interleaved(&plan, y, src_strides[0], u, src_strides[1], dst.planes[0].data(),
                    dst.strides[0], dst.planes[1].data(), dst.strides[1], dst.planes[2].data(),
                    c.width, c.height);
    } else {
        const auto *v = reinterpret_cast<const uint16_t *>(source[2].data());
        planar(&plan, y, src_strides[0], u, src_strides[1], v, dst.planes[0].data(), dst.strides[0],
               dst.planes[1].data(), dst.strides[1], dst.planes[2].data(), c.width, c.height);
    }
    std::vector<uint8_t> bytes;
    for (const tmtest::guarded_plane &plane : dst.planes)
        bytes.insert(bytes.end(), plane.data(), plane.data() + plane.span());
    return bytes;
}

// "" when the tier's member writes exactly what the scalar member writes.
std::string compare_case(const tonemap_case &c, const fused_hdr_kernel_plan &plan,
                         const member_set &tier_members) {
    const int32_t chroma_width = c.width / 2, chroma_rows = c.height / 2 > 0 ? c.height / 2 : 1;
    const int32_t chroma_units = c.interleaved ? 2 * chroma_width : chroma_width;
    const int32_t src_strides[2] = {2 * c.width + c.padding, 2 * (chroma_units + 1) + c.padding};
    tmtest::guarded_plane source[3] = {
        place_plane(2 * c.width, c.height, src_strides[0], c.alignment[0]),
        place_plane(2 * chroma_units + 2, chroma_rows, src_strides[1], c.alignment[1]),
        place_plane(2 * chroma_units + 2, chroma_rows, src_strides[1], c.alignment[2])};
    std::mt19937 rng(c.seed);
    for (tmtest::guarded_plane &plane : source) fill_samples(plane, c.p, rng);

    destination dst;
    dst.strides[0] = c.width + c.padding;
    dst.strides[1] = dst.strides[2] = chroma_width + 1 + c.padding;
    const int32_t dst_widths[3] = {c.width, chroma_width + 1, chroma_width + 1};
    const int32_t dst_rows[3] = {c.height, chroma_rows, chroma_rows};
    for (int p = 0; p < 3; ++p)
        dst.planes[p] = place_plane(dst_widths[p], dst_rows[p], dst.strides[p], c.alignment[3 + p]);

    const std::vector<uint8_t> expected =
        run_member(c, plan, source, src_strides, dst, fused_tonemap_apply_scalar,
                   fused_tonemap_apply_p010_scalar);
    const std::vector<uint8_t> actual = run_member(c, plan, source, src_strides, dst,
                                                   tier_members.planar, tier_members.interleaved);
    if (expected == actual) return "";
    size_t offset = 0;
    const char *const names[3] = {"Y", "U", "V"};
    for (int p = 0; p < 3; ++p) {
        const size_t span = dst.planes[p].span();
        for (size_t i = 0; i < span; ++i)
            if (expected[offset + i] != actual[offset + i]) {
                char text[300];
                snprintf(text, sizeof text, "%s: plane %s x=%d y=%d: scalar %d, vector %d",
                         c.interleaved ? tier_members.interleaved_name : tier_members.planar_name,
                         names[p], static_cast<int>(i % dst.strides[p]),
                         static_cast<int>(i / dst.strides[p]), expected[offset + i],
                         actual[offset + i]);
                return text;
            }
        offset += span;
    }
    return "sizes differ";
}

std::unique_ptr<fused_hdr_kernel_plan> plan_for(int variant) {
    const struct {
        uint32_t curve, transfer, src_range, dst_range;
    } settings[] = {
        {FUSED_TONEMAP_HABLE, FUSED_TRANSFER_PQ, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED},
        {FUSED_TONEMAP_BT2390, FUSED_TRANSFER_HLG, FUSED_RANGE_FULL, FUSED_RANGE_FULL},
        {FUSED_TONEMAP_REINHARD, FUSED_TRANSFER_PQ, FUSED_RANGE_FULL, FUSED_RANGE_LIMITED}};
    const auto &s = settings[variant % 3];
    std::unique_ptr<fused_hdr_kernel_plan> plan(new fused_hdr_kernel_plan());
    fused_tonemap_settings t{};
    t.curve = s.curve;
    t.src_range = s.src_range;
    t.dst_range = s.dst_range;
    fused_log_sink silent{};
    silent.mode = FUSED_LOG_SILENT;
    fused_tonemap_generate_luts(plan.get(), static_cast<int32_t>(s.transfer), &t, &silent);
    return plan;
}

class TonemapTier : public testing::TestWithParam<tier_id> {};

std::string tier_param_name(const testing::TestParamInfo<tier_id> &info) {
    return tiers[info.param].name;
}

#define SKIP_UNLESS_RUNNABLE(tier_)                                                               \
    do {                                                                                          \
        const std::string why = tier_unavailable(tier_);                                          \
        if (!why.empty()) GTEST_SKIP() << tiers[tier_].name << " skipped: " << why;               \
        if (!members_of(tier_).planar) GTEST_SKIP() << tiers[tier_].name << " members not built"; \
    } while (0)

// Every width 2..200 and heights 2, 3, 5, both layouts; the six planes'
// alignments and the stride padding walk through every value mod 64 across
// the sweep, the input pattern and the tables cycle with them.
TEST_P(TonemapTier, MatchesScalarForEveryWidth) {
    SKIP_UNLESS_RUNNABLE(GetParam());
    const member_set members = members_of(GetParam());
    const uint32_t seed = tmtest::test_seed();
    std::printf("tone-map tier equality: seed %u (TALLOWMERE_TEST_SEED overrides)\n", seed);
    std::unique_ptr<fused_hdr_kernel_plan> plans[3] = {plan_for(0), plan_for(1), plan_for(2)};
    const int32_t heights[] = {2, 3, 5};
    int counter = 0;
    for (int32_t width = 2; width <= 200; ++width)
        for (int32_t height : heights)
            for (bool interleaved : {false, true}) {
                tonemap_case c{};
                c.width = width;
                c.height = height;
                c.interleaved = interleaved;
                for (int p = 0; p < 6; ++p) c.alignment[p] = (counter * (2 * p + 5) + p * 11) % 64;
                c.padding = 2 * ((counter * 7) % 40);
                c.p = counter % pattern_count;
                c.seed = seed + static_cast<uint32_t>(counter);
                const std::string fault = compare_case(c, *plans[counter % 3], members);
                ASSERT_EQ(fault, "") << describe(c);
                ++counter;
            }
}

// Each plane alone at each of the 64 alignments, on widths that exercise the
// vector loop, the remainder and both together in every tier.
TEST_P(TonemapTier, MatchesScalarAtEveryAlignment) {
    SKIP_UNLESS_RUNNABLE(GetParam());
    const member_set members = members_of(GetParam());
    const auto plan = plan_for(0);
    const int32_t widths[] = {30, 32, 62, 64, 97, 130};
    int counter = 0;
    for (int32_t width : widths)
        for (bool interleaved : {false, true})
            for (int plane = 0; plane < 6; ++plane)
                for (int32_t alignment = 0; alignment < 64; ++alignment) {
                    tonemap_case c{};
                    c.width = width;
                    c.height = 3;
                    c.interleaved = interleaved;
                    c.alignment[plane] = alignment;
                    c.p = random_16_bit;
                    c.seed = tmtest::test_seed() + static_cast<uint32_t>(counter++);
                    const std::string fault = compare_case(c, *plan, members);
                    ASSERT_EQ(fault, "") << describe(c);
                }
}

// Pictures below 2x2 are left alone by every member.
TEST_P(TonemapTier, WritesNothingBelowTwoByTwo) {
    SKIP_UNLESS_RUNNABLE(GetParam());
    const member_set members = members_of(GetParam());
    const auto plan = plan_for(0);
    const struct { int32_t width, height; } sizes[] = {{1, 1}, {1, 5}, {77, 1}, {0, 4}, {4, 0}};
    for (const auto &size : sizes)
        for (bool interleaved : {false, true}) {
            std::vector<uint16_t> source(4096, 512);
            std::vector<uint8_t> y(1024, marker), u(1024, marker), v(1024, marker);
            if (interleaved)
                members.interleaved(plan.get(), source.data(), 256, source.data(), 256, y.data(),
                                    128, u.data(), 64, v.data(), size.width, size.height);
            else
                members.planar(plan.get(), source.data(), 256, source.data(), 256, source.data(),
                               y.data(), 128, u.data(), 64, v.data(), size.width, size.height);
            const std::vector<uint8_t> untouched(1024, marker);
            EXPECT_TRUE(y == untouched && u == untouched && v == untouched)
                << size.width << "x" << size.height << (interleaved ? " interleaved" : " planar");
        }
}

INSTANTIATE_TEST_SUITE_P(Tonemap, TonemapTier,
                         testing::Values(tier_avx2, tier_avx512, tier_avx512_emulated),
                         tier_param_name);

// The custom-table mode's AVX2 luma loop: every width 1..200 (the 16-wide
// loop and the per-sample tail), several heights, any alignment.
TEST(TonemapCustomLumaAvx2, MatchesTheTableLookup) {
    const std::string why = tier_unavailable(tier_avx2);
    if (!why.empty()) GTEST_SKIP() << "avx2 skipped: " << why;
    std::unique_ptr<fused_hdr_kernel_plan> plan(new fused_hdr_kernel_plan());
    std::mt19937 rng(tmtest::test_seed());
    for (uint8_t &entry : plan->luts.luma_lut) entry = static_cast<uint8_t>(rng());
    const int32_t heights[] = {1, 2, 5};
    int counter = 0;
    for (int32_t width = 1; width <= 200; ++width)
        for (int32_t height : heights) {
            const int32_t src_stride = 2 * width + 2 * (counter % 5);
            const int32_t dst_stride = width + counter % 7;
            tmtest::guarded_plane src = place_plane(2 * width, height, src_stride, counter % 64);
            tmtest::guarded_plane dst = place_plane(width, height, dst_stride, (counter * 13) % 64);
            fill_samples(src, random_16_bit, rng);
            fill_bytes(dst, marker);
            fused_tonemap_custom_luma_avx2(plan->luts.luma_lut,
                                           reinterpret_cast<const uint16_t *>(src.data()),
                                           src_stride / 2, dst.data(), dst_stride, width, height);
            for (size_t i = 0; i < dst.span(); ++i) {
                const int32_t x = static_cast<int32_t>(i % dst_stride);
                const int32_t row = static_cast<int32_t>(i / dst_stride);
                int want = marker;
                if (x < width && row < height) {
                    uint16_t sample;
                    memcpy(&sample, src.data() + static_cast<size_t>(row) * src_stride + 2 * x, 2);
                    want = plan->luts.luma_lut[sample & 0x3FF];
                }
                ASSERT_EQ(dst.data()[i], want)
                    << width << "x" << height << " x=" << x << " y=" << row;
            }
            ++counter;
        }
}

}  // namespace
}  // namespace tmsimd

// Tone-map apply: the scalar members against a plain per-pixel model, the
// worked grey block, coverage (odd trailing row and column untouched, nothing
// for pictures below 2x2), 10-bit masking, the chroma limits of both output
// ranges, planar and interleaved alike, and the custom-table mode of the
// dispatching entries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/frame.h"
#include "support/tier_env.h"
#include "tallowmere.h"

namespace {

// Fill value for destination bytes; where no output is expected, a byte that no longer holds it
// shows a stray write.
constexpr uint8_t marker = 0xC3;

// Builds a plan with the library's own table generator and a silent sink. Peak and target nits
// stay zero, which the generator reads as 1000 and 100, the case checked in luts_test.cpp.
std::unique_ptr<fused_hdr_kernel_plan> make_plan(uint32_t curve, uint32_t dst_range,
                                                 uint32_t transfer = FUSED_TRANSFER_PQ,
                                                 uint32_t src_range = FUSED_RANGE_LIMITED) {
    std::unique_ptr<fused_hdr_kernel_plan> plan(new fused_hdr_kernel_plan());
    fused_tonemap_settings s{};
    s.curve = curve;
    s.src_range = src_range;
    s.dst_range = dst_range;
    fused_log_sink silent{};
    silent.mode = FUSED_LOG_SILENT;
    fused_tonemap_generate_luts(plan.get(), static_cast<int32_t>(transfer), &s, &silent);
    return plan;
}

// A 16-bit source (planar U and V, and the same chroma interleaved) and an
// 8-bit destination, with padded strides; the destination starts as `marker`.
struct picture {
    int32_t width, height;
    int32_t src_y_stride, src_uv_stride, src_uv_pair_stride;  // bytes
    int32_t dst_y_stride, dst_uv_stride;
    std::vector<uint16_t> y, u, v, uv;
    std::vector<uint8_t> dst_y, dst_u, dst_v;

    // Every stride exceeds its row, so mixing up width and stride reads or writes the wrong place.
    // For 7x5, luma strides are 24 source bytes (12 samples) and 14 destination bytes, and chroma
    // strides are 14, 28 (interleaved) and 9 bytes. Source strides count bytes, so indexing the
    // 16-bit vectors halves them.
    picture(int32_t w, int32_t h) : width(w), height(h) {
        const int32_t cw = w / 2 + 1, ch = h / 2 + 1;  // room for odd sizes
        src_y_stride = 2 * (w + 5);
        src_uv_stride = 2 * (cw + 3);
        src_uv_pair_stride = 4 * (cw + 3);
        dst_y_stride = w + 7;
        dst_uv_stride = cw + 5;
        y.assign(static_cast<size_t>(src_y_stride / 2) * h, 0);
        u.assign(static_cast<size_t>(src_uv_stride / 2) * ch, 0);
        v.assign(u.size(), 0);
        uv.assign(static_cast<size_t>(src_uv_pair_stride / 2) * ch, 0);
        clear_destination();
    }
    void clear_destination() {
        dst_y.assign(static_cast<size_t>(dst_y_stride) * height, marker);
        dst_u.assign(static_cast<size_t>(dst_uv_stride) * (height / 2 + 1), marker);
        dst_v.assign(dst_u.size(), marker);
    }
    uint16_t &luma(int32_t x, int32_t row) { return y[row * (src_y_stride / 2) + x]; }
    // Stores one chroma pair in both layouts. Keeping them equal lets one expected picture serve
    // the planar and the interleaved entries.
    void set_chroma(int32_t j, int32_t k, uint16_t cb, uint16_t cr) {
        u[k * (src_uv_stride / 2) + j] = cb;
        v[k * (src_uv_stride / 2) + j] = cr;
        uv[k * (src_uv_pair_stride / 2) + 2 * j] = cb;
        uv[k * (src_uv_pair_stride / 2) + 2 * j + 1] = cr;
    }
    // Random 16-bit units (bits above bit 9 included), or values within 10 bits.
    void fill_random(uint32_t seed, uint16_t value_mask) {
        // The sequence depends only on the seed, so two pictures of equal size, seed and mask hold
        // the same samples. The luma loop also fills the stride padding; chroma padding stays
        // zero.
        std::mt19937 rng(seed);
        for (uint16_t &s : y) s = static_cast<uint16_t>(rng() & value_mask);
        for (int32_t k = 0; k < height / 2 + 1; ++k)
            for (int32_t j = 0; j < width / 2 + 1; ++j)
                set_chroma(j, k, static_cast<uint16_t>(rng() & value_mask),
                           static_cast<uint16_t>(rng() & value_mask));
    }
    uint8_t out_y(int32_t x, int32_t row) const { return dst_y[row * dst_y_stride + x]; }
    uint8_t out_u(int32_t j, int32_t k) const { return dst_u[k * dst_uv_stride + j]; }
    uint8_t out_v(int32_t j, int32_t k) const { return dst_v[k * dst_uv_stride + j]; }
};

enum class entry { planar_scalar, p010_scalar, planar_dispatch, p010_dispatch };

// The planar entries get `u` and `v` with their shared stride, the p010 ones `uv` with the pair
// stride. The plan is passed on unchecked, which the null plan test relies on.
void run(entry e, const fused_hdr_kernel_plan *plan, picture &p) {
    switch (e) {
        case entry::planar_scalar:
            fused_tonemap_apply_scalar(plan, p.y.data(), p.src_y_stride, p.u.data(),
                                       p.src_uv_stride, p.v.data(), p.dst_y.data(), p.dst_y_stride,
                                       p.dst_u.data(), p.dst_uv_stride, p.dst_v.data(), p.width,
                                       p.height);
            break;
        case entry::p010_scalar:
            fused_tonemap_apply_p010_scalar(
                plan, p.y.data(), p.src_y_stride, p.uv.data(), p.src_uv_pair_stride, p.dst_y.data(),
                p.dst_y_stride, p.dst_u.data(), p.dst_uv_stride, p.dst_v.data(), p.width, p.height);
            break;
        case entry::planar_dispatch:
            fused_tonemap_apply(plan, p.y.data(), p.src_y_stride, p.u.data(), p.src_uv_stride,
                                p.v.data(), p.dst_y.data(), p.dst_y_stride, p.dst_u.data(),
                                p.dst_uv_stride, p.dst_v.data(), p.width, p.height);
            break;
        case entry::p010_dispatch:
            fused_tonemap_apply_p010(
                plan, p.y.data(), p.src_y_stride, p.uv.data(), p.src_uv_pair_stride, p.dst_y.data(),
                p.dst_y_stride, p.dst_u.data(), p.dst_uv_stride, p.dst_v.data(), p.width, p.height);
            break;
    }
}

const entry all_entries[] = {entry::planar_scalar, entry::p010_scalar, entry::planar_dispatch,
                             entry::p010_dispatch};

int clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// The tone map of one pixel written out plainly from its definition.
struct model_pixel {
    int r, g, b, luma;
};
model_pixel model(const fused_tonemap_luts &t, int y, int u, int v) {
    // The mask also keeps `u` and `v` inside the 1024-entry chroma tables.
    y &= 1023, u &= 1023, v &= 1023;
    model_pixel p;
    // The chroma tables hold signed offsets, so the sum can leave the curve table and must be
    // clamped before the lookup. With full-range source tables, y = 1023 and v = 1023 give 1023 +
    // 754 = 1777, which becomes index 1023.
    p.r = t.curve_lut[clamp(y + t.v_to_r[v], 0, 1023)];
    p.g = t.curve_lut[clamp(y + t.v_to_g[v] + t.u_to_g[u], 0, 1023)];
    p.b = t.curve_lut[clamp(y + t.u_to_b[u], 0, 1023)];
    // The weights add up to 256, so equal r, g and b come through unchanged: 170 gives (256 * 170
    // + 128) >> 8 = 170.
    p.luma = (67 * p.r + 174 * p.g + 15 * p.b + 128) >> 8;
    return p;
}
// The first weights sum to 256, so grey gives b equal to luma and a result of 128. For r = g = 16
// and b = 235 in limited range, luma is 29, b comes to 262 and is held at 255, and ((226 * 141 +
// 128) >> 8) + 128 = 252 is then held at 240.
int model_cb(const fused_tonemap_luts &t, const model_pixel &p) {
    const int b = clamp((287 * p.b - 26 * p.g - 5 * p.r + 128) >> 8, 0, 255);
    return clamp((((b - p.luma) * t.cb_scale + 128) >> 8) + 128, t.chroma_min, t.chroma_max);
}
// The same steps for red. With r = 235 and g = b = 16 in limited range, luma is 73, r is held at
// 255, and ((182 * 166 + 128) >> 8) + 128 = 246 ends at 240.
int model_cr(const fused_tonemap_luts &t, const model_pixel &p) {
    const int r = clamp((425 * p.r - 150 * p.g - 19 * p.b + 128) >> 8, 0, 255);
    return clamp((((r - p.luma) * t.cr_scale + 128) >> 8) + 128, t.chroma_min, t.chroma_max);
}

// Checks every destination byte: the model inside the covered area, the
// marker everywhere else (trailing odd row and column, stride padding).
void expect_model(const fused_tonemap_luts &t, picture &p) {
    // Halving drops an odd trailing column or row: 7x5 gives 3x2 chroma samples, so luma is
    // expected only in columns 0 to 5 and rows 0 to 3.
    const int32_t cw = p.width / 2, ch = p.height / 2;
    const bool covered = p.width >= 2 && p.height >= 2;
    for (int32_t row = 0; row < p.height; ++row)
        for (int32_t x = 0; x < p.dst_y_stride; ++x) {
            int want = marker;
            if (covered && x < 2 * cw && row < 2 * ch) {
                const int j = x / 2, k = row / 2;
                want = model(t, p.luma(x, row), p.u[k * (p.src_uv_stride / 2) + j],
                             p.v[k * (p.src_uv_stride / 2) + j])
                           .luma;
            }
            ASSERT_EQ(p.out_y(x, row), want) << "luma x=" << x << " y=" << row;
        }
    for (int32_t k = 0; k < p.height / 2 + 1; ++k)
        for (int32_t j = 0; j < p.dst_uv_stride; ++j) {
            int want_u = marker, want_v = marker;
            if (covered && j < cw && k < ch) {
                // Output chroma comes from the top-left pixel of each block alone; the other three
                // affect only their own luma.
                const model_pixel top_left =
                    model(t, p.luma(2 * j, 2 * k), p.u[k * (p.src_uv_stride / 2) + j],
                          p.v[k * (p.src_uv_stride / 2) + j]);
                want_u = model_cb(t, top_left);
                want_v = model_cr(t, top_left);
            }
            ASSERT_EQ(p.out_u(j, k), want_u) << "U x=" << j << " y=" << k;
            ASSERT_EQ(p.out_v(j, k), want_v) << "V x=" << j << " y=" << k;
        }
}

TEST(TonemapApply, MatchesThePlainModelOnRandomPictures) {
    const struct {
        uint32_t curve, transfer, src_range, dst_range;
    } settings[] = {
        {FUSED_TONEMAP_HABLE, FUSED_TRANSFER_PQ, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED},
        {FUSED_TONEMAP_REINHARD, FUSED_TRANSFER_HLG, FUSED_RANGE_FULL, FUSED_RANGE_FULL},
        {FUSED_TONEMAP_BT2390, FUSED_TRANSFER_PQ, FUSED_RANGE_FULL, FUSED_RANGE_LIMITED}};
    const struct {
        int32_t width, height;
    } sizes[] = {{2, 2}, {7, 5}, {1, 4}, {4, 1}, {1, 1}, {0, 0}, {33, 18}, {64, 3}};
    uint32_t seed = tmtest::test_seed();
    // The dispatching entries pick their member per call, under every switch.
    for (tmtest::forced_tier forced : {tmtest::forced_tier::native, tmtest::forced_tier::scalar,
                                       tmtest::forced_tier::no_avx512}) {
        // Must be in place before `run`, since the dispatching entries depend on the tier. It
        // lives for one turn of the loop, and its destructor resets the detection before the next.
        tmtest::scoped_tier tier(forced);
        for (const auto &s : settings) {
            const auto plan = make_plan(s.curve, s.dst_range, s.transfer, s.src_range);
            for (const auto &size : sizes)
                for (entry e : all_entries) {
                    SCOPED_TRACE(testing::Message()
                                 << "tier " << static_cast<int>(forced) << " curve " << s.curve
                                 << " size " << size.width << "x" << size.height << " entry "
                                 << static_cast<int>(e) << " seed " << seed);
                    picture p(size.width, size.height);
                    // The trace above is built before the increment, so the seed it prints is the
                    // one that made this picture.
                    p.fill_random(seed++, 0xFFFF);
                    run(e, plan.get(), p);
                    expect_model(plan->luts, p);
                }
        }
    }
}

TEST(TonemapApply, NeutralGreyBlockKeepsTheCurveAndNeutralChroma) {
    const auto plan = make_plan(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED);
    for (entry e : all_entries) {
        picture p(2, 2);
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 2; ++x) p.luma(x, row) = 512;
        p.set_chroma(0, 0, 512, 512);
        run(e, plan.get(), p);
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(p.out_y(x, row), 170);
        EXPECT_EQ(p.out_u(0, 0), 128);
        EXPECT_EQ(p.out_v(0, 0), 128);
    }
}

TEST(TonemapApply, BitsAboveBitNineAreIgnored) {
    const auto plan = make_plan(FUSED_TONEMAP_HABLE, FUSED_RANGE_FULL);
    for (entry e : all_entries) {
        picture clean(37, 9), dirty(37, 9);
        clean.fill_random(11, 0x3FF);
        dirty.fill_random(11, 0x3FF);
        std::mt19937 rng(5);
        // 0xFC00 covers bits 10 to 15, so the OR leaves the ten value bits as they are. `uv` gets
        // its own noise below, as the p010 entries read it in place of `u` and `v`.
        for (uint16_t &s : dirty.y) s |= static_cast<uint16_t>(rng() & 0xFC00);
        for (uint16_t &s : dirty.u) s |= static_cast<uint16_t>(rng() & 0xFC00);
        for (uint16_t &s : dirty.v) s |= static_cast<uint16_t>(rng() & 0xFC00);
        for (uint16_t &s : dirty.uv) s |= static_cast<uint16_t>(rng() & 0xFC00);
        run(e, plan.get(), clean);
        run(e, plan.get(), dirty);
        EXPECT_EQ(clean.dst_y, dirty.dst_y);
        EXPECT_EQ(clean.dst_u, dirty.dst_u);
        EXPECT_EQ(clean.dst_v, dirty.dst_v);
    }
}

TEST(TonemapApply, PlanarAndInterleavedAgree) {
    const auto plan = make_plan(FUSED_TONEMAP_BT2390, FUSED_RANGE_LIMITED);
    // Equal size, seed and mask give both pictures the same content, so the outputs can be
    // compared without a model.
    picture planar(51, 12), interleaved(51, 12);
    planar.fill_random(3, 0xFFFF);
    interleaved.fill_random(3, 0xFFFF);
    run(entry::planar_dispatch, plan.get(), planar);
    run(entry::p010_dispatch, plan.get(), interleaved);
    EXPECT_EQ(planar.dst_y, interleaved.dst_y);
    EXPECT_EQ(planar.dst_u, interleaved.dst_u);
    EXPECT_EQ(planar.dst_v, interleaved.dst_v);
}

// Extreme inputs reach every clamp: chroma stays inside the output range and,
// in limited range, reaches both of its ends.
TEST(TonemapApply, ChromaStaysInsideTheOutputRange) {
    const struct {
        uint32_t dst_range;
        int low, high;
    } ranges[] = {{FUSED_RANGE_LIMITED, 16, 240}, {FUSED_RANGE_FULL, 0, 255}};
    const uint16_t extremes[] = {0, 1023};
    for (const auto &r : ranges) {
        const auto plan =
            make_plan(FUSED_TONEMAP_HABLE, r.dst_range, FUSED_TRANSFER_PQ, FUSED_RANGE_FULL);
        // Sixteen columns hold eight 2x2 blocks, one for each mix of extreme Y, U and V. Counting
        // each extreme as 0 or 1, the block index is 4 * y + 2 * u + v: y = 1023, u = 0, v = 1023
        // lands at j = 5.
        picture p(16, 4);
        int j = 0;
        for (uint16_t yv : extremes)
            for (uint16_t uv : extremes)
                for (uint16_t vv : extremes) {
                    for (int row = 0; row < 2; ++row) {
                        p.luma(2 * j, row) = yv;
                        p.luma(2 * j + 1, row) = yv;
                    }
                    p.set_chroma(j, 0, uv, vv);
                    ++j;
                }
        run(entry::planar_scalar, plan.get(), p);
        int seen_low = 0, seen_high = 0;
        for (int k = 0; k < 8; ++k)
            for (uint8_t c : {p.out_u(k, 0), p.out_v(k, 0)}) {
                EXPECT_GE(c, r.low);
                EXPECT_LE(c, r.high);
                seen_low += c == r.low;
                seen_high += c == r.high;
            }
        if (r.dst_range == FUSED_RANGE_FULL) continue;  // 0 and 255 are not reached there
        EXPECT_GT(seen_low, 0);
        EXPECT_GT(seen_high, 0);
    }
}

TEST(TonemapApply, CustomTableModeMapsLumaAndRescalesChroma) {
    auto plan = make_plan(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED);
    // Set after generation, on a plan made with the Hable curve. With it the dispatching entries
    // take luma from `luma_lut` and rescale chroma directly.
    plan->custom_curve = 1;
    // The cast wraps modulo 256, so the table rises and falls instead of following a tone curve:
    // entry 100 is 703 - 512 = 191. A lookup one code off misses by 7 modulo 256.
    for (int i = 0; i < 1024; ++i) plan->luts.luma_lut[i] = static_cast<uint8_t>(i * 7 + 3);
    const struct {
        int32_t width, height;
    } sizes[] = {{7, 5}, {1, 1}, {1, 6}, {9, 1}, {2, 2}, {40, 3}, {33, 2}};
    // With AVX2 the luma goes through its vector loop, without it sample by sample.
    for (tmtest::forced_tier forced : {tmtest::forced_tier::native, tmtest::forced_tier::scalar})
        for (const auto &size : sizes)
            for (entry e : {entry::planar_dispatch, entry::p010_dispatch}) {
                tmtest::scoped_tier tier(forced);
                SCOPED_TRACE(testing::Message()
                             << size.width << "x" << size.height << " entry " << static_cast<int>(e)
                             << " tier " << static_cast<int>(forced));
                picture p(size.width, size.height);
                p.fill_random(21, 0xFFFF);
                run(e, plan.get(), p);
                // In this mode luma covers the full width and height, odd trailing column and row
                // included, even for a 1x1 picture; only the stride padding keeps the marker.
                for (int32_t row = 0; row < p.height; ++row)
                    for (int32_t x = 0; x < p.dst_y_stride; ++x)
                        ASSERT_EQ(p.out_y(x, row),
                                  x < p.width ? plan->luts.luma_lut[p.luma(x, row) & 1023] : marker)
                            << x << "," << row;
                // Chroma still needs a complete 2x2 block, so 1x6 and 9x1 pictures get mapped luma
                // but untouched chroma.
                const bool chroma = p.width >= 2 && p.height >= 2;
                for (int32_t k = 0; k < p.height / 2 + 1; ++k)
                    for (int32_t j = 0; j < p.dst_uv_stride; ++j) {
                        const bool inside = chroma && j < p.width / 2 && k < p.height / 2;
                        int want_u = marker, want_v = marker;
                        if (inside) {
                            // Multiplication binds tighter than the shift, so this is a quarter of
                            // the centred value, rounded down. No limit is applied, so chroma may
                            // leave 16 to 240 although the plan has limited output.
                            want_u =
                                128 +
                                (((p.u[k * (p.src_uv_stride / 2) + j] & 1023) - 512) * 64 >> 8);
                            want_v =
                                128 +
                                (((p.v[k * (p.src_uv_stride / 2) + j] & 1023) - 512) * 64 >> 8);
                        }
                        ASSERT_EQ(p.out_u(j, k), want_u) << j << "," << k;
                        ASSERT_EQ(p.out_v(j, k), want_v) << j << "," << k;
                    }
            }
}

TEST(TonemapApply, CustomChromaWorkedValues) {
    auto plan = make_plan(FUSED_TONEMAP_HABLE, FUSED_RANGE_FULL);
    plan->custom_curve = 1;
    // 0 gives 128 - 128 = 0, 1023 gives 128 + (32704 >> 8) = 255, and 511 gives 128 + (-64 >> 8) =
    // 127. The last input is 0x7FF, whose bit 10 is masked off, leaving 1023.
    const struct {
        uint16_t sample;
        int value;
    } cases[] = {{0, 0}, {1023, 255}, {512, 128}, {511, 127}, {516, 129}, {0x3FF | 0x400, 255}};
    for (const auto &c : cases) {
        picture p(2, 2);
        p.set_chroma(0, 0, c.sample, c.sample);
        run(entry::p010_dispatch, plan.get(), p);
        EXPECT_EQ(p.out_u(0, 0), c.value) << c.sample;
        EXPECT_EQ(p.out_v(0, 0), c.value) << c.sample;
    }
}

TEST(TonemapApply, NullPlanDoesNothing) {
    picture p(4, 4);
    // The marker is not restored between runs, so the one luma check at the end covers all the
    // entries.
    for (entry e : all_entries) run(e, nullptr, p);
    EXPECT_EQ(p.dst_y, std::vector<uint8_t>(p.dst_y.size(), marker));
}

TEST(TonemapApply, AvxFiveTwelveMembersAreCompiled) {
    EXPECT_EQ(fused_tonemap_avx512_compiled(), 1);
}

}  // namespace

// The thirds scalar reference: worked examples on small frames, every level
// against the per-sample model on random frames, the scratch checks, and the
// cells that the edge step fills (partial chroma strips, odd chroma widths).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/frame.h"
#include "support/log_capture.h"
#include "support/thirds_model.h"

namespace {

constexpr uint32_t thirds_flags[4] = {FUSED_SCALE_1_5X, FUSED_SCALE_3X, FUSED_SCALE_6X,
                                      FUSED_SCALE_12X};
constexpr int thirds_index[4] = {0, 2, 4, 6};

using plane_view = tmtest::thirds_levels::plane_view<uint8_t>;
using tmtest::thirds_levels::model;

struct plane_ref {
    uint8_t *data;
    int w, h, stride;
};
plane_ref output_plane(const fused_output &out, int plane) {
    if (plane == 0) return {out.y, out.width, out.height, out.y_stride};
    return {plane == 1 ? out.u : out.v, out.width / 2, out.height / 2, out.uv_stride};
}

// An initialised scaler whose outputs are run through the scalar entry.
struct scaler_fixture {
    fused_scaler s;
    int32_t init_result;
    scaler_fixture(const tmtest::frame &f, uint32_t flags) : s(tmtest::make_scaler(f, flags)) {
        init_result = fused_scaler_init(&s);
    }
    ~scaler_fixture() { fused_scaler_free(&s); }
    void fill_outputs(uint8_t value) const {
        for (const fused_output &out : s.outputs) tmtest::fill_output(out, value);
    }
    void run(const tmtest::frame &f) const { fused_kernel_thirds_scalar(s.plan, f.y, f.u, f.v); }
};

// Compares every sample of every produced output with the model; the bytes
// between a row's width and its stride must still hold `marker`.
void expect_matches_model(const scaler_fixture &fx, const tmtest::frame &f, uint8_t marker,
                          const std::string &label) {
    for (int level = 0; level < 4; ++level) {
        const fused_output &out = fx.s.outputs[thirds_index[level]];
        if (!(fx.s.produced_flags & thirds_flags[level])) continue;
        for (int plane = 0; plane < 3; ++plane) {
            const plane_view src{f.plane(plane), f.width, f.height, f.plane_stride(plane)};
            const plane_view cropped{
                src.data, plane == 0 ? fx.s.effective_width : fx.s.effective_width / 2,
                plane == 0 ? fx.s.effective_height : fx.s.effective_height / 2, src.stride};
            const plane_ref dst = output_plane(out, plane);
            for (int r = 0; r < dst.h; ++r) {
                const uint8_t *row = dst.data + static_cast<size_t>(r) * dst.stride;
                for (int k = 0; k < dst.w; ++k) {
                    const int want = model(level, cropped, r, k);
                    if (row[k] != want) {
                        ADD_FAILURE()
                            << label << " level " << level << " plane " << plane << " row " << r
                            << " col " << k << ": got " << int(row[k]) << ", model " << want;
                        return;
                    }
                }
                for (int k = dst.w; k < dst.stride; ++k)
                    if (row[k] != marker) {
                        ADD_FAILURE() << label << " level " << level << " plane " << plane
                                      << " row " << r << ": padding column " << k << " written";
                        return;
                    }
            }
        }
    }
}

std::string describe(int w, int h, uint32_t flags) {
    char text[64];
    snprintf(text, sizeof text, "%dx%d flags 0x%02X", w, h, flags);
    return text;
}

struct size_case {
    int32_t width, height;
    uint32_t flags;
};

// Sizes that exercise every level and every coverage rule after crop-to-fit.
const size_case model_cases[] = {
    {96, 48, 0x55},      // only 1.5x and 3x are wide enough to be produced
    {768, 96, 0x55},     // every level
    {840, 120, 0x55},    // 6x width 140, 12x width 70: outputs not a multiple of 32
    {1000, 1000, 0x55},  // crops to 984x984
    {480, 96, 0x15},
    {480, 96, 0x05},
    {480, 96, 0x11},
    {480, 96, 0x40},
    {198, 66, 0x05},   // height an odd multiple of 6: partial chroma strip
                       // for 1.5x and 3x
    {102, 30, 0x04},   // 3x alone on a 15-row chroma plane
    {100, 66, 0x01},   // 1.5x alone crops to 99 wide: odd chroma width and a partial strip
    {1924, 36, 0x01},  // crops to 1923 wide
    {48, 6, 0x01},     // chroma plane of three rows: no whole strip at all
    {146, 12, 0x01},   // crops to 144; chroma of 72, narrower than any vector chunk
};

TEST(ThirdsScalar, EveryLevelMatchesModel) {
    for (const size_case &c : model_cases) {
        tmtest::frame f(c.width, c.height);
        f.fill_random(tmtest::test_seed() + c.width * 7 + c.height);
        scaler_fixture fx(f, c.flags);
        ASSERT_GE(fx.init_result, 0) << describe(c.width, c.height, c.flags);
        fx.fill_outputs(0xA5);
        fx.run(f);
        expect_matches_model(fx, f, 0xA5, describe(c.width, c.height, c.flags));
    }
}

TEST(ThirdsScalar, EverySubsetMatchesModel) {
    for (uint32_t subset = 1; subset < 16; ++subset) {
        uint32_t flags = 0;
        for (int level = 0; level < 4; ++level)
            if (subset >> level & 1) flags |= thirds_flags[level];
        tmtest::frame f(960, 48);
        f.fill_random(tmtest::test_seed() + subset);
        scaler_fixture fx(f, flags);
        ASSERT_GE(fx.init_result, 0);
        ASSERT_EQ(fx.s.produced_flags, flags);
        fx.fill_outputs(0x5A);
        fx.run(f);
        expect_matches_model(fx, f, 0x5A, describe(960, 48, flags));
    }
}

// The cells that the edge step fills hold values that do not depend on what
// the planes held before the run.
TEST(ThirdsScalar, EveryInBoundsSampleWrittenWhateverThePlanesHeld) {
    const size_case cases[] = {{198, 66, 0x05}, {100, 66, 0x01}, {48, 6, 0x01}, {1924, 42, 0x01}};
    for (const size_case &c : cases) {
        tmtest::frame f(c.width, c.height);
        f.fill_random(tmtest::test_seed() ^ 0x1234u);
        scaler_fixture fx(f, c.flags);
        ASSERT_GE(fx.init_result, 0);
        std::vector<std::vector<uint8_t>> first;
        for (uint8_t pattern : {uint8_t{0x00}, uint8_t{0xFF}}) {
            fx.fill_outputs(pattern);
            fx.run(f);
            std::vector<std::vector<uint8_t>> rows;
            for (int level = 0; level < 4; ++level) {
                if (!(fx.s.produced_flags & thirds_flags[level])) continue;
                for (int plane = 0; plane < 3; ++plane) {
                    const plane_ref dst = output_plane(fx.s.outputs[thirds_index[level]], plane);
                    for (int r = 0; r < dst.h; ++r) {
                        const uint8_t *row = dst.data + static_cast<size_t>(r) * dst.stride;
                        rows.emplace_back(row, row + dst.w);
                    }
                }
            }
            if (first.empty()) {
                first = rows;
            } else {
                EXPECT_EQ(rows, first) << describe(c.width, c.height, c.flags);
            }
        }
    }
}

// The coverage gaps that the edge step fills, counted: the effective size
// decides which chroma cells exist.
TEST(ThirdsScalar, CropToFitLeavesOddWidthAndPartialStrip) {
    tmtest::frame f(100, 66);
    fused_scaler s = tmtest::make_scaler(f, FUSED_SCALE_1_5X);
    ASSERT_GE(fused_scaler_init(&s), 0);
    EXPECT_EQ(s.effective_width, 99);
    EXPECT_EQ(s.effective_height, 66);
    EXPECT_EQ(s.outputs[0].width, 66);   // chroma 33 wide from a 49-wide chroma plane
    EXPECT_EQ(s.outputs[0].height, 44);  // chroma 22 rows from 33 rows: 5 strips + 3 rows
    fused_scaler_free(&s);
}

// A frame whose six rows of each strip are constant along the row, with the
// values of `strip` from top to bottom, or whose columns repeat `columns`.
void fill_rows(const tmtest::frame &f, const std::vector<uint8_t> &strip) {
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < f.plane_height(plane); ++y)
            memset(f.plane(plane) + static_cast<size_t>(y) * f.plane_stride(plane),
                   strip[y % strip.size()], static_cast<size_t>(f.plane_width(plane)));
}
void fill_columns(const tmtest::frame &f, const std::vector<uint8_t> &columns) {
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < f.plane_height(plane); ++y)
            for (int x = 0; x < f.plane_width(plane); ++x)
                f.plane(plane)[static_cast<size_t>(y) * f.plane_stride(plane) + x] =
                    columns[x % columns.size()];
}
std::vector<uint8_t> luma_row(const fused_output &out, int r) {
    const uint8_t *row = out.y + static_cast<size_t>(r) * out.y_stride;
    return std::vector<uint8_t>(row, row + out.width);
}
std::vector<uint8_t> repeat(const std::vector<uint8_t> &pattern, int count) {
    std::vector<uint8_t> v;
    while (static_cast<int>(v.size()) < count) v.push_back(pattern[v.size() % pattern.size()]);
    return v;
}

TEST(ThirdsScalar, FlatPlaneKeepsItsValueAtEveryLevel) {
    for (int value : {0, 1, 128, 254, 255}) {
        tmtest::frame f(768, 96);
        f.fill(static_cast<uint8_t>(value));
        scaler_fixture fx(f, 0x55);
        ASSERT_EQ(fx.s.produced_flags, 0x55u);
        fx.fill_outputs(static_cast<uint8_t>(value ^ 0xFF));
        fx.run(f);
        for (int level = 0; level < 4; ++level)
            for (int plane = 0; plane < 3; ++plane) {
                const plane_ref dst = output_plane(fx.s.outputs[thirds_index[level]], plane);
                for (int r = 0; r < dst.h; ++r)
                    for (int k = 0; k < dst.w; ++k)
                        ASSERT_EQ(dst.data[static_cast<size_t>(r) * dst.stride + k], value)
                            << "level " << level << " plane " << plane;
            }
    }
}

// Rows 0, 0, 0, 255, 255, 255: A = 0, B = 128, C = 255.
TEST(ThirdsScalar, VerticalBlendsOfOneStrip) {
    tmtest::frame f(192, 12);
    fill_rows(f, {0, 0, 0, 255, 255, 255});
    scaler_fixture fx(f, 0x15);
    ASSERT_EQ(fx.s.produced_flags, 0x15u);
    fx.run(f);
    const int rows_1_5x[4] = {0, 43, 170, 255};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(luma_row(fx.s.outputs[0], r), std::vector<uint8_t>(128, rows_1_5x[r])) << r;
    EXPECT_EQ(luma_row(fx.s.outputs[2], 0), std::vector<uint8_t>(64, 64));  // not 0: no box
    EXPECT_EQ(luma_row(fx.s.outputs[2], 1), std::vector<uint8_t>(64, 192));
    EXPECT_EQ(luma_row(fx.s.outputs[4], 0), std::vector<uint8_t>(32, 128));
}

TEST(ThirdsScalar, HorizontalStagesOfOneGroup) {
    struct example {
        std::vector<uint8_t> columns;
        uint32_t flag;
        int src_width;
        std::vector<uint8_t> expected;  // repeating destination pattern
    };
    const example examples[] = {
        {{10, 20, 200, 0, 3, 6}, FUSED_SCALE_1_5X, 48, {13, 140, 1, 5}},
        {{1, 1, 0}, FUSED_SCALE_3X, 96, {0}},            // truncates, does not round
        {{1, 1, 0, 5, 5, 5}, FUSED_SCALE_6X, 192, {3}},  // avg2(0, 5)
    };
    for (const example &ex : examples) {
        tmtest::frame f(ex.src_width, 12);
        fill_columns(f, ex.columns);
        scaler_fixture fx(f, ex.flag);
        ASSERT_EQ(fx.s.produced_flags, ex.flag);
        fx.run(f);
        const fused_output &out = fx.s.outputs[ex.flag == FUSED_SCALE_1_5X ? 0
                                               : ex.flag == FUSED_SCALE_3X ? 2
                                                                           : 4];
        EXPECT_EQ(luma_row(out, 0), repeat(ex.expected, out.width)) << ex.src_width;
    }
}

// 48 rows are eight strips: each 12x row comes from one strip pair.
TEST(ThirdsScalar, TwelveXPairsConsecutiveStrips) {
    tmtest::frame f(384, 48);
    std::vector<uint8_t> rows;
    for (int t = 0; t < 8; ++t) rows.insert(rows.end(), 6, static_cast<uint8_t>(10 * t));
    fill_rows(f, rows);
    scaler_fixture fx(f, FUSED_SCALE_12X);
    ASSERT_EQ(fx.s.produced_flags, FUSED_SCALE_12X);
    fx.run(f);
    for (int r = 0; r < 4; ++r)  // avg2(20 r, 20 r + 10)
        EXPECT_EQ(luma_row(fx.s.outputs[6], r), std::vector<uint8_t>(32, 20 * r + 5)) << r;
}

// Scratch regions for 1.5x alone on a 48-wide luma plane: A..G at 64-byte
// steps (the last ends at 368), T3 16 bytes at 384, T6 8 bytes at 448, M 48
// bytes at 512: 560 bytes. The chroma passes need less.
TEST(ThirdsScalarDeathTest, ScratchShortageWarnsOnceAndWritesNothingOfThatPass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tmtest::frame f(48, 12);
            f.fill_random(tmtest::test_seed());
            scaler_fixture fx(f, FUSED_SCALE_1_5X);
            fused_kernel_plan plan = *fx.s.plan;
            const fused_output &out = fx.s.outputs[0];
            auto untouched = [&](const uint8_t *plane, size_t bytes) {
                for (size_t i = 0; i < bytes; ++i)
                    if (plane[i] != 0xEE) return false;
                return true;
            };
            const size_t luma_bytes = static_cast<size_t>(out.y_stride) * out.height;
            const size_t chroma_bytes = static_cast<size_t>(out.uv_stride) * out.height / 2;
            int failures = 0;
            std::string err;
            // One byte short: the luma pass warns and writes nothing; the
            // chroma passes fit and run. Then a null pool, twice: silent.
            plan.pool_size = 559;
            fx.fill_outputs(0xEE);
            err +=
                tmtest::capture_stderr([&] { fused_kernel_thirds_scalar(&plan, f.y, f.u, f.v); });
            failures += !untouched(out.y, luma_bytes);
            failures += untouched(out.u, chroma_bytes) || untouched(out.v, chroma_bytes);
            plan.pool = nullptr;
            plan.pool_size = 0;
            fx.fill_outputs(0xEE);
            for (int i = 0; i < 2; ++i)
                err += tmtest::capture_stderr(
                    [&] { fused_kernel_thirds_scalar(&plan, f.y, f.u, f.v); });
            failures += !untouched(out.y, luma_bytes) + !untouched(out.u, chroma_bytes) +
                        !untouched(out.v, chroma_bytes);
            // Exactly enough: every plane written.
            plan = *fx.s.plan;
            plan.pool_size = 560;
            fx.fill_outputs(0xEE);
            err +=
                tmtest::capture_stderr([&] { fused_kernel_thirds_scalar(&plan, f.y, f.u, f.v); });
            failures += untouched(out.y, luma_bytes);
            fputs(err.c_str(), stderr);
            exit(failures);
        },
        testing::ExitedWithCode(0),
        "^tallowmere: internal error: scratch pool exhausted - output for this frame is "
        "invalid\n$");
}

// No thirds flag, or a plane too short for a strip with only deep levels:
// nothing is written and nothing is printed, even with no pool at all.
TEST(ThirdsScalar, NothingToDoWritesNothing) {
    tmtest::frame f(768, 96);
    f.fill_random(tmtest::test_seed());
    scaler_fixture fx(f, 0x55);
    fused_kernel_plan plan = *fx.s.plan;
    plan.steps_mask = FUSED_SCALE_2X | FUSED_SCALE_16X;
    plan.pool = nullptr;
    plan.pool_size = 0;
    fx.fill_outputs(0x11);
    const std::string err =
        tmtest::capture_stderr([&] { fused_kernel_thirds_scalar(&plan, f.y, f.u, f.v); });
    EXPECT_EQ(err, "");
    plan = *fx.s.plan;
    plan.height = 5;
    fused_kernel_thirds_scalar(&plan, f.y, f.u, f.v);
    for (int level = 0; level < 4; ++level)
        for (int plane = 0; plane < 3; ++plane) {
            const plane_ref dst = output_plane(fx.s.outputs[thirds_index[level]], plane);
            const std::vector<uint8_t> bytes(dst.data, dst.data + size_t(dst.stride) * dst.h);
            EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0x11)) << level << " " << plane;
        }
}

}  // namespace

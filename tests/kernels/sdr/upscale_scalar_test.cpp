// The scalar upscale kernel and the scalar combined entries against a plain
// per-sample model of the interpolation, on plans that init builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/frame.h"
#include "support/log_capture.h"

namespace {

// Samples are packed without padding, so row y starts at y * width. at() does not clamp; the
// models clamp neighbour coordinates before calling it.
struct plane {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> samples;
    uint8_t at(int32_t x, int32_t y) const { return samples[static_cast<size_t>(y) * width + x]; }
};

// Rounds halves up: avg2(20, 25) = 46 >> 1 = 23.
uint8_t avg2(int p, int q) {
    return static_cast<uint8_t>((p + q + 1) >> 1);
}
// p is the nearer sample, weighted 171/256 against 85/256 for q. The weights sum to 256, so equal
// inputs come back unchanged and the largest result, (255 * 256 + 128) >> 8, is 255. blend(255, 0)
// = 43733 >> 8 = 170 and blend(0, 255) = 21803 >> 8 = 85.
uint8_t blend(int p, int q) {
    return static_cast<uint8_t>((171 * p + 85 * q + 128) >> 8);
}

plane read_plane(const uint8_t *data, int32_t stride, int32_t width, int32_t height) {
    plane p;
    p.width = width;
    p.height = height;
    p.samples.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
        memcpy(&p.samples[static_cast<size_t>(y) * width], data + static_cast<size_t>(y) * stride,
               static_cast<size_t>(width));
    return p;
}

// Model of one 2x level, sample by sample: even positions copy the source,
// odd ones are rounded midpoints of the clamped neighbours (vertical first).
// Columns past twice the source width repeat the last one.
plane model_2x(const plane &s, int32_t width, int32_t height) {
    plane d;
    d.width = width;
    d.height = height;
    d.samples.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t sy = y / 2;
        // The last source row has no row below and pairs with itself, so the final odd output row
        // repeats it. sy is not clamped, which limits height to twice s.height.
        const int32_t below = std::min(sy + 1, s.height - 1);
        // Rounding makes the order matter: for 0, 1 over 2, 1 the columns give 1 and 1, so the
        // centre is 1; averaging along the rows first would give 1 and 2, then 2.
        auto column = [&](int32_t c) {
            return (y & 1) ? avg2(s.at(c, sy), s.at(c, below)) : s.at(c, sy);
        };
        for (int32_t x = 0; x < width; ++x) {
            // Takes effect when the output is wider than twice the source: a 961-wide chroma plane
            // feeding 1923 columns has x = 1922 clamped to 1921, which averages source column 960
            // with itself.
            const int32_t cx = std::min(x, 2 * s.width - 1);
            const int32_t sx = cx / 2;
            const uint8_t value =
                (cx & 1) ? avg2(column(sx), column(std::min(sx + 1, s.width - 1))) : column(sx);
            d.samples[static_cast<size_t>(y) * width + x] = value;
        }
    }
    return d;
}

// Model of the 1.5x tail: output rows 3j, 3j+1, 3j+2 are P, blend(Q, P),
// blend(Q, N) of the row pair (2j, 2j+1) and N = row 2j+2 clamped; the same
// three-phase pattern across columns, with the right neighbour clamped and an
// odd width ending on a co-sited sample. Columns past floor(3w/2) repeat the
// last one.
plane model_1_5x(const plane &s, int32_t width, int32_t height) {
    plane d;
    d.width = width;
    d.height = height;
    d.samples.resize(static_cast<size_t>(width) * height);
    // The number of columns the source can supply, rounded down: 961 gives 1441. Column 1440 is
    // then 3 * 480, a plain copy of source column 960, and a 1442-wide output repeats it once.
    const int32_t reach = 3 * s.width / 2;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t j = y / 3, phase = y % 3;
        // Only n is clamped; the rows read through p and q stay inside the source as long as
        // height is at most floor(3h/2). With four source rows, y = 5 gives j = 1, phase 2, q = 3
        // and n = 3, so the result is blend(q, q), a copy of row 3.
        const int32_t p = 2 * j, q = 2 * j + 1, n = std::min(2 * j + 2, s.height - 1);
        auto column = [&](int32_t c) {
            if (phase == 0) return s.at(c, p);
            return phase == 1 ? blend(s.at(c, q), s.at(c, p)) : blend(s.at(c, q), s.at(c, n));
        };
        for (int32_t x = 0; x < width; ++x) {
            const int32_t cx = std::min(x, reach - 1);
            const int32_t k = cx / 3;
            uint8_t value;
            if (cx % 3 == 0)
                value = column(2 * k);
            else if (cx % 3 == 1)
                value = blend(column(2 * k + 1), column(2 * k));
            else
                value = blend(column(2 * k + 1), column(std::min(2 * k + 2, s.width - 1)));
            d.samples[static_cast<size_t>(y) * width + x] = value;
        }
    }
    return d;
}

const uint8_t *plane_ptr(const fused_output &o, int p) {
    return p == 0 ? o.y : p == 1 ? o.u : o.v;
}
int32_t plane_stride(const fused_output &o, int p) {
    return p == 0 ? o.y_stride : o.uv_stride;
}
int32_t plane_w(const fused_output &o, int p) {
    return p == 0 ? o.width : o.width / 2;
}
int32_t plane_h(const fused_output &o, int p) {
    return p == 0 ? o.height : o.height / 2;
}

// The expected planes of every produced upscale output, entry 0..5, plane Y/U/V.
struct expected_outputs {
    // Indexed like upscale_outputs: entries 0 to 4 are the 2x levels and entry 5 is the 1.5x tail.
    plane planes[6][3];
    bool present[6] = {};
};

// Builds each plane as a chain: the cropped source goes through one 2x model per level, and the
// tail runs on what the last level left. Each level thus interpolates the rounded samples of the
// one before, not the source.
expected_outputs model_outputs(const fused_scaler &s, const tmtest::frame &src) {
    expected_outputs e;
    int levels = 0;
    // Counts the set bits and takes the count as the deepest level. That fits masks whose bits run
    // up from bit 0 without a gap, like those used here: 0x07 gives 3.
    for (uint32_t f = s.upscale_flags; f; f >>= 1) levels += f & 1;
    for (int p = 0; p < 3; ++p) {
        plane below = read_plane(src.plane(p), src.plane_stride(p),
                                 p == 0 ? s.effective_width : s.effective_width / 2,
                                 p == 0 ? s.effective_height : s.effective_height / 2);
        bool below_ok = true;
        for (int level = 1; level <= levels; ++level) {
            const fused_output &o = s.upscale_outputs[level - 1];
            // Once a level is not produced, the deeper ones and the tail have no base, so the
            // model leaves them absent too. With no 2x level requested the loop is skipped,
            // below_ok stays true and the tail works on the source.
            below_ok = below_ok && (s.upscale_produced_flags & (1u << (level - 1)));
            if (!below_ok) break;
            below = model_2x(below, plane_w(o, p), plane_h(o, p));
            e.planes[level - 1][p] = below;
            e.present[level - 1] = true;
        }
        if (s.upscale_tail_produced && below_ok) {
            const fused_output &o = s.upscale_outputs[5];
            e.planes[5][p] = model_1_5x(below, plane_w(o, p), plane_h(o, p));
            e.present[5] = true;
        }
    }
    return e;
}

// Checks every in-bounds sample of every produced upscale output against the
// model, and that the row padding still holds `fill`.
void expect_outputs(const fused_scaler &s, const expected_outputs &e, uint8_t fill,
                    const std::string &what) {
    for (int i = 0; i < 6; ++i) {
        const fused_output &o = s.upscale_outputs[i];
        // Absence is checked too: an output the model does not expect must have a null y.
        ASSERT_EQ(e.present[i], o.y != nullptr) << what << " output " << i;
        if (!o.y) continue;
        for (int p = 0; p < 3; ++p) {
            const plane &want = e.planes[i][p];
            const uint8_t *data = plane_ptr(o, p);
            for (int32_t y = 0; y < plane_h(o, p); ++y) {
                const uint8_t *row = data + static_cast<size_t>(y) * plane_stride(o, p);
                // Walks the full stride: columns from want.width on are padding and must hold the
                // fill, so a write past the row's width is caught unless it stores the fill value.
                for (int32_t x = 0; x < plane_stride(o, p); ++x) {
                    const uint8_t expected = x < want.width ? want.at(x, y) : fill;
                    if (row[x] != expected) {
                        ADD_FAILURE() << what << ": output " << i << " plane " << p << " x " << x
                                      << " y " << y << " got " << int(row[x]) << " want "
                                      << int(expected) << " (fill " << int(fill) << ")";
                        return;
                    }
                }
            }
        }
    }
}

void fill_upscale_outputs(const fused_scaler &s, uint8_t value) {
    for (const fused_output &o : s.upscale_outputs) tmtest::fill_output(o, value);
}

struct model_case {
    int32_t width, height;
    uint32_t requested, upscale;
    int32_t tail;
    int32_t options;
};

std::string describe(const model_case &c) {
    char text[128];
    snprintf(text, sizeof text, "%dx%d down 0x%02X up 0x%02X tail %d", c.width, c.height,
             c.requested, c.upscale, c.tail);
    return text;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// model_case; failures then show the case in words, not raw bytes.
void PrintTo(const model_case &c, std::ostream *os) {
    *os << describe(c);
}

// Sizes: 1-wide chroma, 2-high chroma, widths in several remainder classes of
// 32, odd effective widths from the 1.5x crop, every level count within the
// cap, with and without the tail, alone and with either downscale family.
const model_case model_cases[] = {
    {2, 2, 0, 0x01, 0, 0},        {2, 2, 0, 0x03, 1, 0},
    {4, 4, 0, 0x01, 0, 0},        {8, 4, 0, 0, 1, 0},
    {34, 6, 0, 0x07, 1, 0},       {46, 10, 0, 0x01, 1, 0},
    {70, 12, 0, 0x03, 0, 0},      {18, 6, 0, 0x1F, 0, 0},
    {40, 8, 0, 0x1F, 1, 0},       {36, 10, 0, 0x0F, 1, 0},
    {102, 4, 0, 0x07, 0, 0},      {96, 20, 0, 0, 1, 0},
    {1924, 12, 0x01, 0x01, 0, 0}, {1924, 12, 0x01, 0, 1, 0},
    {1924, 12, 0x01, 0x03, 1, 0}, {6, 8, 0x01, 0x02 | 0x01, 1, 0},
    {200, 64, 0x0A, 0x03, 1, 0},  {102, 12, 0x05, 0x01, 1, 0},
};

class UpscaleScalarModel : public testing::TestWithParam<model_case> {};

TEST_P(UpscaleScalarModel, EveryOutputSampleMatchesTheModel) {
    const model_case &c = GetParam();
    tmtest::frame src(c.width, c.height);
    src.fill_random(tmtest::test_seed() + static_cast<uint32_t>(c.width * 131 + c.height));
    fused_scaler s = tmtest::make_scaler(src, c.requested, c.upscale, c.tail);
    s.options = static_cast<uint32_t>(c.options);
    ASSERT_GE(fused_scaler_init(&s), 0) << describe(c);
    ASSERT_NE(s.plan, nullptr);
    const expected_outputs want = model_outputs(s, src);
    // The downscale request picks the entry: none runs the upscale alone, any bit of 0x55 the
    // thirds family, the rest pow2. 0x0A & 0x55 is 0, so that case goes to pow2, while 0x05 goes
    // to thirds.
    const fused_kernel_fn entry = c.requested == 0        ? fused_kernel_upscale_scalar
                                  : (c.requested & 0x55u) ? fused_kernel_thirds_up_scalar
                                                          : fused_kernel_pow2_up_scalar;
    // Two fills: a sample the kernel fails to write shows under one of them.
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        fill_upscale_outputs(s, fill);
        entry(s.plan, src.y, src.u, src.v);
        expect_outputs(s, want, fill, describe(c));
    }
    fused_scaler_free(&s);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UpscaleScalarModel, testing::ValuesIn(model_cases));

TEST(UpscaleScalar, OddEffectiveWidthWritesEveryColumn) {
    // 1.5x alone crops 1924 to 1923: the level-1 chroma is one column wider
    // than twice the source chroma, and the tail on the source has odd luma
    // and chroma base widths. Two runs over two different fills must agree
    // on every in-bounds sample.
    tmtest::frame src(1924, 12);
    src.fill_random(tmtest::test_seed());
    // With up set, the 2x level in entry 0 is tested and no tail is asked for; with up zero, the
    // tail in entry 5 runs straight on the source.
    for (const uint32_t up : {0x01u, 0x00u}) {
        fused_scaler s = tmtest::make_scaler(src, FUSED_SCALE_1_5X, up, up ? 0 : 1);
        ASSERT_GE(fused_scaler_init(&s), 0);
        ASSERT_EQ(s.effective_width, 1923);
        const fused_output &o = s.upscale_outputs[up ? 0 : 5];
        ASSERT_NE(o.y, nullptr);
        // 2 * 1923 = 3846 and floor(3 * 1923 / 2) = 2884. Chroma is half of these, 1923 and 1442,
        // but a 961-wide plane reaches only 1922 and 1441, so one column is left to fill in both.
        EXPECT_EQ(o.width, up ? 3846 : 2884);
        plane runs[2][3];
        for (int run = 0; run < 2; ++run) {
            fill_upscale_outputs(s, run ? 0xFF : 0x00);
            fused_kernel_upscale_scalar(s.plan, src.y, src.u, src.v);
            for (int p = 0; p < 3; ++p)
                runs[run][p] =
                    read_plane(plane_ptr(o, p), plane_stride(o, p), plane_w(o, p), plane_h(o, p));
        }
        for (int p = 0; p < 3; ++p)
            for (int32_t y = 0; y < runs[0][p].height; ++y)
                for (int32_t x = 0; x < runs[0][p].width; ++x)
                    ASSERT_EQ(runs[0][p].at(x, y), runs[1][p].at(x, y))
                        << (up ? "2x" : "tail") << " plane " << p << " x " << x << " y " << y;
        fused_scaler_free(&s);
    }
}

TEST(UpscaleScalar, WorkedExamples) {
    {
        // 2x of [10, 20 / 30, 40].
        tmtest::frame src(2, 2);
        src.fill(0);
        const uint8_t samples[4] = {10, 20, 30, 40};
        src.y[0] = samples[0];
        src.y[1] = samples[1];
        src.y[src.y_stride] = samples[2];
        src.y[src.y_stride + 1] = samples[3];
        fused_scaler s = tmtest::make_scaler(src, 0, 0x01);
        ASSERT_GE(fused_scaler_init(&s), 0);
        fused_kernel_upscale_scalar(s.plan, src.y, src.u, src.v);
        // Row 1 lies halfway between the source rows: 20 and 30, with 25 between them. Column 3
        // and row 3 have no neighbour beyond them and repeat column 2 and row 2.
        const uint8_t want[4][4] = {
            {10, 15, 20, 20}, {20, 25, 30, 30}, {30, 35, 40, 40}, {30, 35, 40, 40}};
        const fused_output &o = s.upscale_outputs[0];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(o.y[y * o.y_stride + x], want[y][x]) << "x " << x << " y " << y;
        fused_scaler_free(&s);
    }
    {
        // 1.5x of rows [0, 255, 255, 0]: every row gives [0, 170, 255, 255, 85, 0].
        tmtest::frame src(4, 4);
        src.fill(0);
        for (int y = 0; y < 4; ++y) {
            src.y[y * src.y_stride + 1] = 255;
            src.y[y * src.y_stride + 2] = 255;
        }
        fused_scaler s = tmtest::make_scaler(src, 0, 0, 1);
        ASSERT_GE(fused_scaler_init(&s), 0);
        fused_kernel_upscale_scalar(s.plan, src.y, src.u, src.v);
        // Equal rows leave the vertical blends without effect, so only the column phases show: x =
        // 1 is blend(255, 0) = 170, x = 4 is blend(0, 255) = 85, and x = 5 blends the last column
        // with itself, giving 0.
        const uint8_t want[6] = {0, 170, 255, 255, 85, 0};
        const fused_output &o = s.upscale_outputs[5];
        ASSERT_EQ(o.width, 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(o.y[y * o.y_stride + x], want[x]) << "x " << x << " y " << y;
        fused_scaler_free(&s);
    }
}

TEST(UpscaleScalar, CombinedEntriesAlsoRunTheDownscale) {
    tmtest::frame src(128, 64);
    src.fill_random(tmtest::test_seed());
    fused_scaler s = tmtest::make_scaler(src, FUSED_SCALE_2X | FUSED_SCALE_4X, 0x01, 1);
    ASSERT_GE(fused_scaler_init(&s), 0);
    const fused_output &half = s.outputs[1];
    // The two runs start from different fills, so a sample that neither writes reads 0xA5 in one
    // and 0x5A in the other and fails the comparison.
    tmtest::fill_output(half, 0xA5);
    fused_kernel_pow2_up_scalar(s.plan, src.y, src.u, src.v);
    // Has to be copied out before the refill, as both runs write the same buffer.
    const plane combined = read_plane(half.y, half.y_stride, half.width, half.height);
    tmtest::fill_output(half, 0x5A);
    fused_kernel_pow2_scalar(s.plan, src.y, src.u, src.v);
    EXPECT_EQ(read_plane(half.y, half.y_stride, half.width, half.height).samples, combined.samples);
    fused_scaler_free(&s);
}

TEST(UpscaleScalar, MissingLineBufferSkipsEveryStageSilently) {
    tmtest::frame src(64, 32);
    src.fill_random(tmtest::test_seed());
    fused_scaler s = tmtest::make_scaler(src, 0, 0x03, 1);
    ASSERT_GE(fused_scaler_init(&s), 0);
    // The plan is changed in place, so both pointers are kept and put back after each run, before
    // the next pass and before the scaler is freed.
    uint8_t *const line0 = s.plan->up_line0;
    uint8_t *const line1 = s.plan->up_line1;
    for (int missing = 0; missing < 2; ++missing) {
        fill_upscale_outputs(s, 0x3C);
        (missing == 0 ? s.plan->up_line0 : s.plan->up_line1) = nullptr;
        const std::string printed = tmtest::capture_stderr(
            [&] { fused_kernel_upscale_scalar(s.plan, src.y, src.u, src.v); });
        s.plan->up_line0 = line0;
        s.plan->up_line1 = line1;
        EXPECT_EQ(printed, "");
        for (const fused_output &o : s.upscale_outputs) {
            if (!o.y) continue;
            // The tail needs only up_line0, but its base (4x) was not written.
            for (int p = 0; p < 3; ++p)
                for (int32_t y = 0; y < plane_h(o, p); ++y)
                    for (int32_t x = 0; x < plane_stride(o, p); ++x)
                        ASSERT_EQ(plane_ptr(o, p)[y * plane_stride(o, p) + x], 0x3C)
                            << "missing line " << missing;
        }
    }
    fused_scaler_free(&s);
}

// Without a 2x level the base is the source itself, which does not depend on the line buffers, so
// the tail must give its full output with up_line1 null, unlike the chained case above.
TEST(UpscaleScalar, TailOnTheSourceNeedsOnlyTheFirstLine) {
    tmtest::frame src(64, 32);
    src.fill_random(tmtest::test_seed());
    fused_scaler s = tmtest::make_scaler(src, 0, 0, 1);
    ASSERT_GE(fused_scaler_init(&s), 0);
    const expected_outputs want = model_outputs(s, src);
    uint8_t *const line1 = s.plan->up_line1;
    s.plan->up_line1 = nullptr;
    fill_upscale_outputs(s, 0);
    fused_kernel_upscale_scalar(s.plan, src.y, src.u, src.v);
    s.plan->up_line1 = line1;
    expect_outputs(s, want, 0, "tail with up_line1 null");
    fused_scaler_free(&s);
}

}  // namespace

// The scalar pow2 kernel against a plain model of its definition: every
// output sample is L nested horizontal pair means of L nested vertical pair
// means, each rounding up on ties.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/frame.h"
#include "support/tier_env.h"
#include "tallowmere.h"

namespace {

uint8_t avg2(int p, int q) {
    return static_cast<uint8_t>((p + q + 1) >> 1);
}

// Vertical cascade of `levels` halvings for output row `row`, all columns.
std::vector<uint8_t> model_vertical(const uint8_t *plane, int stride, int width, int levels,
                                    int row) {
    std::vector<uint8_t> out(width);
    if (levels == 0) {
        memcpy(out.data(), plane + static_cast<size_t>(row) * stride, width);
        return out;
    }
    const std::vector<uint8_t> top = model_vertical(plane, stride, width, levels - 1, 2 * row);
    const std::vector<uint8_t> bottom =
        model_vertical(plane, stride, width, levels - 1, 2 * row + 1);
    for (int x = 0; x < width; ++x) out[x] = avg2(top[x], bottom[x]);
    return out;
}

std::vector<uint8_t> model_horizontal(std::vector<uint8_t> row, int levels) {
    for (int i = 0; i < levels; ++i) {
        std::vector<uint8_t> half(row.size() / 2);
        for (size_t m = 0; m < half.size(); ++m) half[m] = avg2(row[2 * m], row[2 * m + 1]);
        row = half;
    }
    return row;
}

const int step_of_level[5] = {0, 1, 3, 5, 7};

// Checks the produced pow2 outputs of a run against the model (all of them,
// or only the levels in `level_mask`, bit L for level L).
void expect_matches_model(const fused_scaler &s, const tmtest::frame &f,
                          unsigned level_mask = 0x1E) {
    for (int level = 1; level <= 4; ++level) {
        const fused_output &out = s.outputs[step_of_level[level]];
        if (!out.y || !(level_mask & (1u << level))) continue;
        for (int p = 0; p < 3; ++p) {
            const int width = p == 0 ? s.effective_width : s.effective_width / 2;
            const int out_width = p == 0 ? out.width : out.width / 2;
            const int out_height = p == 0 ? out.height : out.height / 2;
            const uint8_t *dst = p == 0 ? out.y : p == 1 ? out.u : out.v;
            const int dst_stride = p == 0 ? out.y_stride : out.uv_stride;
            for (int r = 0; r < out_height; ++r) {
                const std::vector<uint8_t> expected = model_horizontal(
                    model_vertical(f.plane(p), f.plane_stride(p), width, level, r), level);
                ASSERT_GE(static_cast<int>(expected.size()), out_width);
                for (int c = 0; c < out_width; ++c)
                    ASSERT_EQ(dst[static_cast<size_t>(r) * dst_stride + c], expected[c])
                        << "level " << level << " plane " << p << " x " << c << " y " << r;
            }
        }
    }
}

TEST(Pow2Scalar, WorkedExamples) {
    tmtest::scoped_tier scope(tmtest::forced_tier::scalar);
    // 2x of the block [0 1 / 0 0] is 1: avg2(avg2(0,0), avg2(1,0)) = avg2(0, 1).
    tmtest::frame small(64, 4);
    small.fill(0);
    small.y[1] = 1;
    fused_scaler s = tmtest::make_scaler(small, FUSED_SCALE_2X);
    ASSERT_GE(fused_scaler_init(&s), 0);
    fused_scaler_run(&s, small.y, small.u, small.v);
    EXPECT_EQ(s.outputs[1].y[0], 1);
    EXPECT_EQ(s.outputs[1].y[1], 0);
    fused_scaler_free(&s);

    // 4x of a 4x4 block with a single 1 at its top-left is 1 (the rounded
    // mean would be 0).
    tmtest::frame block(128, 8);
    block.fill(0);
    block.y[0] = 1;
    s = tmtest::make_scaler(block, FUSED_SCALE_4X);
    ASSERT_GE(fused_scaler_init(&s), 0);
    fused_scaler_run(&s, block.y, block.u, block.v);
    EXPECT_EQ(s.outputs[3].y[0], 1);
    fused_scaler_free(&s);
}

TEST(Pow2Scalar, EveryStepCombinationMatchesTheModel) {
    tmtest::scoped_tier scope(tmtest::forced_tier::scalar);
    struct size_case {
        int width, height;
    } sizes[] = {{64, 32}, {96, 64}, {1024, 64}, {544, 96}};
    for (const size_case &size : sizes) {
        tmtest::frame f(size.width, size.height);
        f.fill_random(tmtest::test_seed() + size.width);
        for (uint32_t combo = 1; combo < 16; ++combo) {
            uint32_t flags = 0;
            for (int level = 1; level <= 4; ++level)
                if (combo & (1u << (level - 1))) flags |= 1u << (2 * level - 1);
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << " flags 0x" << std::hex << flags
                         << " seed " << tmtest::test_seed());
            fused_scaler s = tmtest::make_scaler(f, flags);
            const int32_t result = fused_scaler_init(&s);
            if (result < 0) continue;  // every requested step too small here
            fused_scaler_run(&s, f.y, f.u, f.v);
            expect_matches_model(s, f);
            fused_scaler_free(&s);
        }
    }
}

TEST(Pow2Scalar, FullHdLadderMatchesTheModel) {
    tmtest::scoped_tier scope(tmtest::forced_tier::scalar);
    tmtest::frame f(1920, 1080);
    f.fill_random(tmtest::test_seed());
    fused_scaler s = tmtest::make_scaler(f, 0xAA);
    ASSERT_EQ(fused_scaler_init(&s), 5);
    fused_scaler_run(&s, f.y, f.u, f.v);
    expect_matches_model(s, f);
    fused_scaler_free(&s);
}

// A plan with only 16x runs all four vertical stages and writes only the
// 16x planes; a hand-made height that is not a multiple of the strip ignores
// the rows after the last whole strip.
TEST(Pow2Scalar, HandMadePlans) {
    tmtest::frame f(512, 64);
    f.fill_random(tmtest::test_seed());
    fused_scaler s = tmtest::make_scaler(f, 0xAA);
    ASSERT_GE(fused_scaler_init(&s), 0);
    fused_kernel_plan plan = *s.plan;
    plan.steps_mask = FUSED_SCALE_16X;
    for (int i : {1, 3, 5, 7}) tmtest::fill_output(s.outputs[i], 0xC3);
    fused_kernel_pow2_scalar(&plan, f.y, f.u, f.v);
    for (int i : {1, 3, 5}) {
        const fused_output &out = s.outputs[i];
        for (int b = 0; b < out.y_stride * out.height; ++b) ASSERT_EQ(out.y[b], 0xC3) << i;
        for (int b = 0; b < out.uv_stride * out.height / 2; ++b) ASSERT_EQ(out.v[b], 0xC3) << i;
    }
    expect_matches_model(s, f, 1u << 4);
    const fused_output &out16 = s.outputs[7];
    const std::vector<uint8_t> full(out16.y, out16.y + out16.y_stride * out16.height);

    // Same frame with other content below row 64 and a plan claiming 64 + 13 rows.
    tmtest::frame taller(512, 78);
    taller.fill_random(tmtest::test_seed() + 1);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < f.plane_height(p); ++r)
            memcpy(taller.plane(p) + r * taller.plane_stride(p), f.plane(p) + r * f.plane_stride(p),
                   f.plane_width(p));
    plan.height = 77;
    plan.y_stride = taller.y_stride;
    plan.uv_stride = taller.uv_stride;
    fused_kernel_pow2_scalar(&plan, taller.y, taller.u, taller.v);
    EXPECT_EQ(std::vector<uint8_t>(out16.y, out16.y + out16.y_stride * out16.height), full);
    fused_scaler_free(&s);
}

TEST(Pow2ScalarDeathTest, NullPoolWritesNothingAndWarnsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tmtest::frame f(256, 64);
            f.fill_random(1);
            fused_scaler s = tmtest::make_scaler(f, FUSED_SCALE_2X | FUSED_SCALE_8X);
            if (fused_scaler_init(&s) < 0) exit(2);
            fused_kernel_plan plan = *s.plan;
            plan.pool = nullptr;
            plan.pool_size = 0;
            tmtest::fill_output(s.outputs[1], 0x77);
            tmtest::fill_output(s.outputs[5], 0x77);
            for (int frame = 0; frame < 2; ++frame) fused_kernel_pow2_scalar(&plan, f.y, f.u, f.v);
            for (int i : {1, 5}) {
                const fused_output &out = s.outputs[i];
                for (int b = 0; b < out.y_stride * out.height; ++b)
                    if (out.y[b] != 0x77) exit(3);
                for (int b = 0; b < out.uv_stride * out.height / 2; ++b)
                    if (out.u[b] != 0x77 || out.v[b] != 0x77) exit(3);
            }
            fused_scaler_free(&s);
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^tallowmere: internal error: scratch pool exhausted - output for this frame is "
        "invalid\n$");
}

}  // namespace

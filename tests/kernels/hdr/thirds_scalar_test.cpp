// The 16-bit thirds scalar kernel: the worked examples, the 12x strip
// pairing, a plain model on full 16-bit samples in every layout, and on 8-bit
// data the same outputs as the 8-bit kernel, edge cells included, with every
// in-bounds sample written on every run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernels/hdr/kernel_fixture.h"
#include "support/frame.h"
#include "support/hdr_frame.h"
#include "support/hdr_model.h"
#include "tallowmere.h"

namespace {

// Checks the kernel by two routes. Most tests put synthetic samples in a fixture bound to the
// scalar kernel, run it, and compare the output with hand-worked values or a plain model. The last
// one builds an 8-bit and a 16-bit record of the same picture through init and run, and compares
// them sample by sample. Outputs are indexed by step bit: 1.5x, 3x, 6x and 12x sit at 0, 2, 4 and
// 6, and model level n is output 2n. Where untouched samples matter, the output is prefilled
// before the run.
struct kernel_fixture : tmtest::kernel_fixture {
    kernel_fixture(int w, int hgt, uint32_t steps, uint32_t format = FUSED_FMT_PLANAR_420)
        : tmtest::kernel_fixture(fused_kernel_thirds_hdr_scalar, w, hgt, steps, format) {}
};

// Below 32768 the mean of three is exact; at 65535 it saturates.
TEST(HdrThirdsScalar, FlatPlanesKeepTheirValue) {
    for (uint16_t value : {uint16_t{0}, uint16_t{1000}, uint16_t{32767}, uint16_t{65535}}) {
        kernel_fixture k(384, 48, FUSED_FAMILY_THIRDS);
        // The whole storage is set, not just one plane, so luma and both chroma planes hold the
        // same value.
        for (uint16_t &s : k.frame.storage) s = value;
        k.run();
        for (int row : {0, 2, 4, 6})
            for (int p = 0; p < 3; ++p)
                for (uint16_t s : k.plane(row, p)) ASSERT_EQ(s, value) << row << " " << p;
    }
}

TEST(HdrThirdsScalar, WorkedStripAndGroup) {
    // 192 x 12: 6x is 32 x 2, 3x 64 x 4, 1.5x 128 x 8.
    kernel_fixture k(192, 12, FUSED_SCALE_1_5X | FUSED_SCALE_3X | FUSED_SCALE_6X);
    // In each strip rows 0, 0, 0, 0, 300, 300, constant along each row.
    for (int r = 0; r < 12; ++r)
        for (int x = 0; x < 192; ++x) k.frame.luma(x, r) = r % 6 >= 4 ? 300 : 0;
    k.run();
    const std::vector<uint16_t> one_half = k.plane(0, 0), third = k.plane(2, 0),
                                sixth = k.plane(4, 0);
    // Expected values follow 2:1 weights on a group of three. Rows 0, 0, 0 give 0 and 0; rows 0,
    // 300, 300 give (2*0 + 300)/3 = 100 and (300 + 2*300)/3 = 300.
    const uint16_t rows_1_5x[] = {0, 0, 100, 300};
    for (int r = 0; r < 8; ++r) EXPECT_EQ(one_half[r * 128 + 5], rows_1_5x[r % 4]) << r;
    // The 3x row over 0, 300, 300 is 150, not the plain mean 200, so it cannot be derived by
    // averaging the three rows or the 1.5x rows 100 and 300.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(third[r * 64 + 3], r % 2 ? 150 : 0) << r;
    // 6x halves the two 3x rows of a strip: (0 + 150)/2 = 75, the same in both strips.
    EXPECT_EQ(sixth[7], 75);
    EXPECT_EQ(sixth[32 + 7], 75);
    // A group 0, 3, 6 along a row of equal rows: 1 and 5.
    for (int r = 0; r < 6; ++r)
        for (int x = 0; x < 3; ++x) k.frame.luma(x, r) = static_cast<uint16_t>(3 * x);
    k.run();
    // (2*0 + 3)/3 = 1 and (3 + 2*6)/3 = 5; equal rows leave only the horizontal weights at work.
    EXPECT_EQ(k.plane(0, 0)[0], 1);
    EXPECT_EQ(k.plane(0, 0)[1], 5);
}

TEST(HdrThirdsScalar, TwelfthPairsStripsEvenFirst) {
    kernel_fixture k(384, 48, FUSED_SCALE_12X);
    k.frame.fill_random(5, 0xFFFF);
    fused_output &out = k.h.hdr_outputs[6];
    const tmtest::sample_at luma = [&](int x, int r) { return k.frame.luma(x, r); };
    // A 12x row needs two 6-row strips. 36 rows are three pairs and give three output rows; 30
    // rows are two pairs and a lone fifth strip, which must write nothing.
    for (int rows : {36, 30}) {
        // Refilled on each pass, or the third row written at 36 rows would still be there at 30
        // and fail the untouched check. Two 0xA5 bytes read back as the sample 0xA5A5.
        memset(out.y, 0xA5, static_cast<size_t>(out.y_stride) * out.height);
        k.h.plan->height = rows;
        k.run();
        const std::vector<uint16_t> want = tmtest::thirds_model(luma, 384, rows, 3);
        const std::vector<uint16_t> got = k.plane(6, 0);
        // Expects 96 samples, then 64, out of the 128 in the plane; the rest is the tail checked
        // below.
        ASSERT_EQ(want.size(), static_cast<size_t>(32 * (rows / 12)));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << rows;
        for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0xA5A5) << rows;
    }
    k.h.plan->height = 48;
}

class HdrThirdsLayouts : public testing::TestWithParam<uint32_t> {};

TEST_P(HdrThirdsLayouts, SixteenBitSamplesFollowTheModel) {
    const uint32_t format = GetParam();
    // The masks are all four steps, 1.5x alone, 1.5x with 3x, 3x with 12x, and 6x with 12x. The
    // last two request deep levels without the shallower ones.
    for (uint32_t steps : {0x55u, 0x01u, 0x05u, 0x44u, 0x50u}) {
        SCOPED_TRACE(steps);
        kernel_fixture k(384, 48, steps, format);
        k.frame.fill_random(tmtest::test_seed() + steps, 0xFFFF);
        k.run();
        // 4:2:2 chroma has twice the rows of the 4:2:0 output, so the model reads rows 0, 2, 4 and
        // so on. The odd rows hold random samples too, so using one would show as a mismatch.
        const int row_step = format >= 2 ? 2 : 1;
        for (int level = 0; level < 4; ++level) {
            const int row = 2 * level;
            if (!(steps & (1u << row))) continue;
            SCOPED_TRACE(level);
            EXPECT_EQ(k.plane(row, 0),
                      tmtest::thirds_model([&](int x, int r) { return k.frame.luma(x, r); }, 384,
                                           48, level));
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(k.plane(row, 1 + c),
                          tmtest::thirds_model(
                              [&](int x, int r) { return k.frame.chroma(c, x, r * row_step); }, 192,
                              24, level));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HdrThirdsLayouts,
                         testing::Values(FUSED_FMT_PLANAR_420, FUSED_FMT_SEMIPLANAR_420,
                                         FUSED_FMT_PLANAR_422, FUSED_FMT_SEMIPLANAR_422));

TEST(HdrThirdsScalar, EightBitDataGivesTheEightBitKernelsOutputsEverywhere) {
    // 1.5x alone on 1924 wide crops to an odd 1923; 66 rows leave the chroma
    // planes a partial strip: the edge cells are the 8-bit kernel's too.
    const struct {
        // 66 luma rows make eleven whole strips, but 33 chroma rows make five with three rows
        // over. The 768 x 48 case requests all four steps.
        int width, height;
        uint32_t steps;
    } cases[] = {{1924, 66, 0x01}, {1926, 66, 0x05}, {768, 48, 0x55}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        tmtest::frame sdr_frame(c.width, c.height);
        sdr_frame.fill_random(tmtest::test_seed());
        fused_scaler s = tmtest::make_scaler(sdr_frame, c.steps);
        ASSERT_GE(fused_scaler_init(&s), 0);
        fused_scaler_run(&s, sdr_frame.y, sdr_frame.u, sdr_frame.v);

        tmtest::hdr_frame f(c.width, c.height);
        // Samples are widened without scaling, 0 to 255 stays 0 to 255, so the outputs can be
        // compared as plain numbers.
        for (int r = 0; r < c.height; ++r)
            for (int x = 0; x < c.width; ++x)
                f.luma(x, r) = sdr_frame.y[static_cast<size_t>(r) * sdr_frame.y_stride + x];
        for (int r = 0; r < c.height / 2; ++r)
            for (int x = 0; x < c.width / 2; ++x) {
                f.chroma(0, x, r) = sdr_frame.u[static_cast<size_t>(r) * sdr_frame.uv_stride + x];
                f.chroma(1, x, r) = sdr_frame.v[static_cast<size_t>(r) * sdr_frame.uv_stride + x];
            }
        fused_hdr h = tmtest::make_hdr(f, c.steps, c.steps, 0);
        ASSERT_GE(fused_hdr_init(&h), 0);
        // Both records must crop alike before their planes can be compared; 1924 with 1.5x becomes
        // 1923 in each.
        ASSERT_EQ(h.effective_width, s.effective_width);
        // Expected values are at most 255, so a sample left at 0xFFFF cannot pass. The pass with 0
        // shows that the result does not depend on what the buffer held before.
        for (uint16_t fill : {uint16_t{0}, uint16_t{0xFFFF}}) {
            for (const fused_output &out : h.hdr_outputs)
                if (out.y) {
                    // Strides are in bytes, hence the division by 2 for a count of 16-bit samples;
                    // the fill covers row padding as well.
                    std::fill_n(reinterpret_cast<uint16_t *>(out.y), out.y_stride / 2 * out.height,
                                fill);
                    std::fill_n(reinterpret_cast<uint16_t *>(out.u),
                                out.uv_stride / 2 * (out.height / 2), fill);
                    std::fill_n(reinterpret_cast<uint16_t *>(out.v),
                                out.uv_stride / 2 * (out.height / 2), fill);
                }
            fused_hdr_run(&h, f.y, f.u, f.v);
            for (int row = 0; row < 8; ++row) {
                // Only steps reported as produced are compared, at the same index in both records.
                if (!(h.hdr_produced_flags & (1u << row))) continue;
                for (int p = 0; p < 3; ++p) {
                    const std::vector<uint16_t> got = tmtest::plane16(h.hdr_outputs[row], p);
                    const std::vector<uint8_t> want = tmtest::plane8(s.outputs[row], p);
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(got[i], want[i]) << "step " << row << " plane " << p << " sample "
                                                   << i << " fill " << fill;
                }
            }
        }
        fused_hdr_free(&h);
        fused_scaler_free(&s);
    }
}

}  // namespace

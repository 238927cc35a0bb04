// The 16-bit pow2 scalar kernel on plans from init and hand-edited ones: the
// worked examples, full 16-bit samples carried through unmasked, a mask with
// only 16x, and a pool one byte short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernels/hdr/kernel_fixture.h"
#include "support/hdr_frame.h"
#include "support/hdr_model.h"
#include "support/log_capture.h"
#include "tallowmere.h"

namespace {

struct kernel_fixture : tmtest::kernel_fixture {
    kernel_fixture(int w, int hgt, uint32_t steps, uint32_t format = FUSED_FMT_PLANAR_420)
        : tmtest::kernel_fixture(fused_kernel_pow2_hdr_scalar, w, hgt, steps, format) {}
    uint16_t out(int row, int p, int x, int r) const {
        const fused_output &o = h.hdr_outputs[row];
        const uint8_t *base = p == 0 ? o.y : p == 1 ? o.u : o.v;
        const int stride = p ? o.uv_stride : o.y_stride;
        return reinterpret_cast<const uint16_t *>(base + static_cast<size_t>(r) * stride)[x];
    }
};

TEST(HdrPow2Scalar, WorkedExamples) {
    {
        // A single 1 at the top left of a 2x2 block gives 1, not the plain mean's 0.
        kernel_fixture k(64, 4, FUSED_SCALE_2X);
        k.frame.luma(0, 0) = 1;
        k.run();
        EXPECT_EQ(k.out(1, 0, 0, 0), 1);
        EXPECT_EQ(k.out(1, 0, 1, 0), 0);
    }
    {
        // Rows of 0 and 1023 in turn: avg2(0, 1023) = 512 vertically, then 512.
        kernel_fixture k(64, 4, FUSED_SCALE_2X);
        for (int r = 0; r < 4; ++r)
            for (int x = 0; x < 64; ++x) k.frame.luma(x, r) = r % 2 ? 1023 : 0;
        k.run();
        for (int x = 0; x < 32; ++x) EXPECT_EQ(k.out(1, 0, x, 0), 512) << x;
    }
    {
        // 1023 everywhere stays 1023 at every level, in every plane.
        kernel_fixture k(512, 32, FUSED_FAMILY_POW2);
        for (uint16_t &s : k.frame.storage) s = 1023;
        k.run();
        for (int row : {1, 3, 5, 7})
            for (int plane = 0; plane < 3; ++plane) {
                const std::vector<uint16_t> got = tmtest::plane16(k.h.hdr_outputs[row], plane);
                for (uint16_t s : got) ASSERT_EQ(s, 1023) << row << " plane " << plane;
            }
    }
}

TEST(HdrPow2Scalar, SixteenBitSamplesAreCarriedThroughUnmasked) {
    kernel_fixture k(512, 64, FUSED_FAMILY_POW2);
    k.frame.fill_random(7, 0xFFFF);
    k.run();
    const tmtest::sample_at luma = [&](int x, int r) { return k.frame.luma(x, r); };
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(tmtest::plane16(k.h.hdr_outputs[2 * level + 1], 0),
                  tmtest::pow2_model(luma, 512, 64, level))
            << "level " << level;
    // The maximum survives: no 16-bit sum wraps.
    for (uint16_t &s : k.frame.storage) s = 0xFFFF;
    k.run();
    EXPECT_EQ(k.out(7, 0, 31, 3), 0xFFFF);
}

TEST(HdrPow2Scalar, OnlyTheLevelsInTheMaskAreWritten) {
    kernel_fixture k(512, 64, FUSED_FAMILY_POW2);
    k.frame.fill_random(11);
    for (const fused_output &out : k.h.hdr_outputs)
        if (out.y) {
            memset(out.y, 0xA5, static_cast<size_t>(out.y_stride) * out.height);
            memset(out.u, 0xA5, static_cast<size_t>(out.uv_stride) * (out.height / 2));
        }
    k.h.plan->steps_mask = FUSED_SCALE_16X;
    k.run();
    for (int row : {1, 3, 5}) {
        const std::vector<uint16_t> untouched = tmtest::plane16(k.h.hdr_outputs[row], 1);
        for (uint16_t s : untouched) ASSERT_EQ(s, 0xA5A5) << row;
    }
    const tmtest::sample_at cb = [&](int x, int r) { return k.frame.chroma(0, x, r); };
    EXPECT_EQ(tmtest::plane16(k.h.hdr_outputs[7], 1), tmtest::pow2_model(cb, 256, 32, 3));
}

TEST(HdrPow2Scalar, PoolOneByteShortLeavesThatPlaneAlone) {
    kernel_fixture k(128, 8, FUSED_SCALE_2X);
    k.frame.fill_random(3);
    fused_output &out = k.h.hdr_outputs[1];
    memset(out.y, 0xA5, static_cast<size_t>(out.y_stride) * out.height);
    // Luma of 128 samples at 2x: one vertical row of 256 bytes, then the line
    // at 256: the carve ends at 512. Chroma needs only 256 + 128.
    k.h.plan->pool_size = 511;
    std::string printed = tmtest::capture_stderr([&] {
        k.run();
        k.run();
    });
    const std::string message =
        "tallowmere: internal error: scratch pool exhausted - output for this frame is invalid\n";
    // Once per process: an earlier test in this process may have printed it.
    EXPECT_TRUE(printed.empty() || printed == message) << printed;
    for (uint16_t s : tmtest::plane16(out, 0)) ASSERT_EQ(s, 0xA5A5);
    const tmtest::sample_at cr = [&](int x, int r) { return k.frame.chroma(1, x, r); };
    EXPECT_EQ(tmtest::plane16(out, 2), tmtest::pow2_model(cr, 64, 4, 0));
    // Without a pool nothing is written and nothing more is printed.
    memset(out.v, 0xA5, static_cast<size_t>(out.uv_stride) * (out.height / 2));
    uint8_t *const pool = k.h.plan->pool;
    k.h.plan->pool = nullptr;
    printed = tmtest::capture_stderr([&] { k.run(); });
    k.h.plan->pool = pool;
    EXPECT_EQ(printed, "");
    for (uint16_t s : tmtest::plane16(out, 2)) ASSERT_EQ(s, 0xA5A5);
}

}  // namespace

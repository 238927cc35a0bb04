// Planning of the upscale levels, the 1.5x tail and the upscale line buffers:
// sizes, the size cap, the tail rules, the chain rule after a failed level,
// line buffer sizes and the exact messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/alloc.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace {

// Keeps the scaler next to the log its warning sink comes from, so both last for the whole test.
struct planned {
    int32_t result = 0;
    fused_scaler s{};
    tmtest::log_capture log;
};

// Inits a scaler for a source of the given size (no frame needed: init never
// reads the planes) with warnings captured.
void plan(planned *p, int32_t width, int32_t height, uint32_t upscale, int32_t tail,
          uint32_t requested = 0) {
    // Zeroing makes every field not set below start out null or 0. It also drops any pointers
    // held, so a scaler that was already inited here must be freed first.
    memset(&p->s, 0, sizeof p->s);
    p->s.src_width = width;
    p->s.src_height = height;
    // Rounds up to a multiple of 32: a width of 1924 gives 1952 for luma, and its 962 chroma
    // samples give 992.
    p->s.src_y_stride = (width + 31) / 32 * 32;
    p->s.src_uv_stride = (width / 2 + 31) / 32 * 32;
    p->s.requested_flags = requested;
    p->s.upscale_flags = upscale;
    p->s.upscale_tail_1_5x = tail;
    // Errors are dropped, so the expected message strings list warnings alone.
    p->s.error_sink.mode = FUSED_LOG_SILENT;
    p->s.warning_sink = p->log.sink();
    p->result = fused_scaler_init(&p->s);
}

struct size_case {
    int32_t width, height;
    uint32_t upscale;
    int32_t tail;
    uint32_t produced;   // expected upscale_produced_flags
    int32_t tail_width;  // expected tail size, 0 when rejected
    int32_t tail_height;
    int32_t line_bytes;  // expected distance up_line1 - up_line0
    const char *messages;
};

// line_bytes is the input width of the deepest requested level, even a rejected one, or of a
// produced tail, rounded up to 64. For 1920 wide and 0x0F that is the 8x width, 15360, although
// 16x is refused; for 0x03 with a tail it is the 4x width, 7680. The tail rows sit around the
// limits: 10924 * 3 / 2 = 16386 is over the cap, 10922 gives an odd 16383, and 10920 gives 16380
// and passes.
const size_case size_cases[] = {
    {1920, 1080, 0x07, 0, 0x07, 0, 0, 7680, ""},
    {1920, 1080, 0x0F, 0, 0x07, 0, 0, 15360,
     "tallowmere: upscale level 16x rejected: output 30720x17280 exceeds size cap 16384\n"},
    {1920, 1080, 0x1F, 0, 0x07, 0, 0, 30720,
     "tallowmere: upscale level 16x rejected: output 30720x17280 exceeds size cap 16384\n"
     "tallowmere: upscale level 32x rejected: output 61440x34560 exceeds size cap 16384\n"},
    {1920, 1080, 0x03, 1, 0x03, 11520, 6480, 7680, ""},
    {1920, 1080, 0x0F, 1, 0x07, 0, 0, 15360,
     "tallowmere: upscale level 16x rejected: output 30720x17280 exceeds size cap 16384\n"
     "tallowmere: upscale 1.5x tail rejected: deepest pow2 level 16x was not achieved\n"},
    {10924, 1080, 0, 1, 0, 0, 0, 0,
     "tallowmere: upscale 1.5x tail rejected: output 16386x1620 exceeds size cap 16384\n"},
    {10922, 1080, 0, 1, 0, 0, 0, 0,
     "tallowmere: upscale 1.5x tail rejected: output 16383x1620 has odd dimension\n"},
    {10920, 1080, 0, 1, 0, 16380, 1620, 10944, ""},
    {640, 360, 0, 1, 0, 960, 540, 640, ""},
    {640, 362, 0, 1, 0, 0, 0, 0,
     "tallowmere: upscale 1.5x tail rejected: output 960x543 has odd dimension\n"},
    {512, 512, 0x1F, 0, 0x1F, 0, 0, 8192, ""},
    {8192, 16, 0x01, 1, 0x01, 0, 0, 8192,
     "tallowmere: upscale 1.5x tail rejected: output 24576x48 exceeds size cap 16384\n"},
    {2, 2, 0x01, 0, 0x01, 0, 0, 64, ""},
    // 16384 itself is within the cap; the level above it is capped, not
    // rejected for the level below.
    {1024, 64, 0x1F, 0, 0x0F, 0, 0, 16384,
     "tallowmere: upscale level 32x rejected: output 32768x2048 exceeds size cap 16384\n"},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// size_case. The first row prints as "1920x1080 up 0x7 tail 0"; std::dec puts the stream back to
// decimal for the tail.
void PrintTo(const size_case &c, std::ostream *os) {
    *os << c.width << "x" << c.height << " up 0x" << std::hex << c.upscale << std::dec << " tail "
        << c.tail;
}

class UpscalePlanSizes : public testing::TestWithParam<size_case> {};

TEST_P(UpscalePlanSizes, LevelsTailLinesAndMessages) {
    const size_case &c = GetParam();
    planned p;
    plan(&p, c.width, c.height, c.upscale, c.tail);
    // Init fails exactly when neither a level nor the tail came out, as in the 10922-wide row.
    // Such a row ends at -2 with no plan to inspect.
    const bool any = c.produced || c.tail_width;
    ASSERT_EQ(p.result < 0, !any);
    EXPECT_EQ(p.log.all(), c.messages);
    if (!any) {
        EXPECT_EQ(p.result, -2);
        return;
    }
    const bool rejected = std::string(c.messages).find("rejected") != std::string::npos;
    // Bit 2 of a successful result marks a partial one: something was asked for and rejected while
    // the rest was produced.
    EXPECT_EQ((p.result & 2) != 0, rejected);
    EXPECT_EQ(p.s.upscale_produced_flags, c.produced);
    EXPECT_EQ(p.s.upscale_tail_produced, c.tail_width ? 1 : 0);
    // Level n uses bit n - 1 and slot n - 1 and scales by 2^n, so level 3 is bit 0x04, slot 2, 8x.
    // Slot 5, after the five levels, belongs to the tail.
    for (int level = 1; level <= 5; ++level) {
        const fused_output &o = p.s.upscale_outputs[level - 1];
        if (!(c.produced & (1u << (level - 1)))) {
            EXPECT_EQ(o.y, nullptr) << level;
            continue;
        }
        EXPECT_EQ(o.width, c.width << level);
        EXPECT_EQ(o.height, c.height << level);
        EXPECT_EQ(o.y_stride, ((c.width << level) + 31) / 32 * 32);
        EXPECT_EQ(o.uv_stride, ((c.width << level) / 2 + 31) / 32 * 32);
        EXPECT_EQ(o.scalar_fallback, fused_simd_available() ? 0 : 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o.y) % 32, 0u);
    }
    const fused_output &tail = p.s.upscale_outputs[5];
    // A rejected tail must leave its size at 0, which is what the table holds for those rows.
    EXPECT_EQ(tail.width, c.tail_width);
    EXPECT_EQ(tail.height, c.tail_height);
    const fused_kernel_plan *kp = p.s.plan;
    ASSERT_NE(kp, nullptr);
    int levels = 0;
    // Counts requested levels, not produced ones: 0x0F expects 4 even where 16x is rejected and
    // the mask stays 0x07.
    for (uint32_t f = c.upscale; f; f >>= 1) levels += f & 1;
    EXPECT_EQ(kp->upscale_levels, levels);
    EXPECT_EQ(kp->upscale_tail, c.tail_width ? 1 : 0);
    // The tail takes the bit above the five levels, so levels 0x03 with a tail give 0x23.
    EXPECT_EQ(kp->upscale_mask, c.produced | (c.tail_width ? 0x20u : 0u));
    ASSERT_NE(kp->up_line0, nullptr);
    EXPECT_EQ(kp->up_line1 - kp->up_line0, c.line_bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kp->up_line0) % 64, 0u);
    fused_scaler_free(&p.s);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpscalePlanSizes, testing::ValuesIn(size_cases));

// Level 1's three planes are the first allocations of an upscale-only init,
// so allocations 4, 5 and 6 are level 2's Y, U and V.
TEST(UpscalePlan, FailedMiddleLevelRejectsTheLevelsAboveAndTheTail) {
    // Failing on U or V leaves level 2 with planes already allocated, which init must give back
    // for the null checks and the live count to hold.
    for (uint64_t failing = 4; failing <= 6; ++failing) {
        const uint64_t live_before = tallowmere::alloc_seam::live_count();
        planned p;
        // Armed directly before the init so that the count starts at level 1's Y plane, and
        // disarmed with 0 right after it.
        tallowmere::alloc_seam::fail_nth(failing);
        plan(&p, 64, 32, 0x07, 1);
        tallowmere::alloc_seam::fail_nth(0);
        EXPECT_EQ(p.result & 2, 2) << failing;
        EXPECT_EQ(p.s.upscale_produced_flags, 0x01u) << failing;
        EXPECT_EQ(p.s.upscale_tail_produced, 0);
        EXPECT_EQ(p.s.upscale_outputs[1].y, nullptr);
        EXPECT_EQ(p.s.upscale_outputs[2].y, nullptr);
        EXPECT_EQ(
            p.log.all(),
            "tallowmere: upscale level 4x rejected: out-of-memory\n"
            "tallowmere: upscale level 8x rejected: level 4x below it was not produced\n"
            "tallowmere: upscale 1.5x tail rejected: deepest pow2 level 8x was not achieved\n");
        for (const tmtest::log_capture::entry &e : p.log.entries)
            EXPECT_EQ(e.level, FUSED_LOG_WARNING);
        ASSERT_NE(p.s.plan, nullptr);
        EXPECT_EQ(p.s.plan->upscale_mask, 0x01u);
        fused_scaler_free(&p.s);
        // Equal counts show that neither the abandoned level nor the freed scaler kept an
        // allocation.
        EXPECT_EQ(tallowmere::alloc_seam::live_count(), live_before) << failing;
    }
}

TEST(UpscalePlan, FailedLineBufferLogsAndLeavesOutputsUntouched) {
    tmtest::frame src(64, 32);
    src.fill_random(tmtest::test_seed());
    // Upscale-only, one level: its three planes, the plan, then the lines.
    planned p;
    // Planes are allocations 1 to 3, the plan is 4 and the line buffers are 5. Adding an
    // allocation to init ahead of the lines shifts this number.
    tallowmere::alloc_seam::fail_nth(5);
    plan(&p, 64, 32, 0x01, 0);
    tallowmere::alloc_seam::fail_nth(0);
    ASSERT_GE(p.result, 0);
    // The level itself was produced, so a missing line buffer is logged without setting the
    // rejection bit.
    EXPECT_EQ(p.result & 2, 0);
    EXPECT_EQ(p.log.all(), "tallowmere: failed to allocate upscale scratch buffer\n");
    ASSERT_NE(p.s.plan, nullptr);
    EXPECT_EQ(p.s.plan->up_line0, nullptr);
    EXPECT_EQ(p.s.plan->up_line1, nullptr);
    tmtest::fill_output(p.s.upscale_outputs[0], 0x77);
    fused_scaler_run(&p.s, src.y, src.u, src.v);
    const fused_output &o = p.s.upscale_outputs[0];
    // Covers all luma bytes, padding included: without line buffers the run must return before
    // writing.
    for (int32_t i = 0; i < o.y_stride * o.height; ++i) ASSERT_EQ(o.y[i], 0x77) << i;
    fused_scaler_free(&p.s);
}

TEST(UpscalePlan, TailAloneKeepsTheSourceSizeAndWithDownscaleTheCrop) {
    planned p;
    plan(&p, 1924, 1080, 0, 1);
    EXPECT_EQ(p.s.effective_width, 1924);
    // With no downscale requested nothing is cropped: 1924 * 3 / 2 = 2886.
    EXPECT_EQ(p.s.upscale_outputs[5].width, 2886);
    fused_scaler_free(&p.s);
    // 1.5x downscale crops to 1923; the tail is then planned on 1923.
    planned q;
    plan(&q, 1924, 1080, 0, 1, FUSED_SCALE_1_5X);
    // 1923 is 3 * 641, the largest multiple of 3 within 1924.
    EXPECT_EQ(q.s.effective_width, 1923);
    // 1923 * 3 / 2 is 2884.5, cut to 2884. That is even, so the odd-dimension rule lets it
    // through.
    EXPECT_EQ(q.s.upscale_outputs[5].width, 2884);
    EXPECT_EQ(q.s.upscale_outputs[5].height, 1620);
    // The line holds the cropped width of 1923 rounded up to 64, which is 31 * 64 = 1984; rounding
    // to 32 would give 1952.
    EXPECT_EQ(q.s.plan->up_line1 - q.s.plan->up_line0, 1984);
    fused_scaler_free(&q.s);
}

}  // namespace

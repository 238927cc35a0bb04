// fused_scaler_init: validation order, messages and codes, crop-to-fit,
// per-step acceptance, the pool and the kernel choice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/alloc.h"
#include "support/frame.h"
#include "support/log_capture.h"
#include "support/tier_env.h"
#include "tallowmere.h"

namespace {

// Result, record and captured messages of one init call. The record's sinks are made from the
// captures beside it, so the whole object has to stay alive until the record is freed.
struct init_outcome {
    int32_t result;
    fused_scaler record;
    tmtest::log_capture errors, warnings;
};

// Builds a record for the given source and request, with capturing sinks,
// calls init and returns the record (still initialised: the caller frees).
void run_init(init_outcome &o, int32_t width, int32_t height, uint32_t flags, uint32_t upscale = 0,
              int32_t tail = 0, uint32_t options = 0, int32_t y_stride = -1,
              int32_t uv_stride = -1) {
    // This clears the record without freeing it. An outcome that is used again must first have
    // gone through fused_scaler_free, unless its init failed and left nothing behind.
    memset(&o.record, 0, sizeof o.record);
    o.errors.entries.clear();
    o.warnings.entries.clear();
    fused_scaler &s = o.record;
    s.src_width = width;
    s.src_height = height;
    // A negative stride asks for the default, the width rounded up to a multiple of 32: 1918 gives
    // 1920, and its chroma width 959 gives 960. An explicit 0 is passed on unchanged, so that bad
    // strides can be tested.
    s.src_y_stride = y_stride >= 0 ? y_stride : (width + 31) / 32 * 32;
    s.src_uv_stride = uv_stride >= 0 ? uv_stride : (width / 2 + 31) / 32 * 32;
    s.requested_flags = flags;
    s.upscale_flags = upscale;
    s.upscale_tail_1_5x = tail;
    s.options = options;
    s.error_sink = o.errors.sink();
    s.warning_sink = o.warnings.sink();
    o.result = fused_scaler_init(&s);
}

// Compares whole output records bytewise, so a leftover size or stride is caught as well as a
// leftover pointer. It relies on run_init having zeroed the record beforehand.
bool record_outputs_zero(const fused_scaler &s) {
    static const fused_output zero{};
    for (const fused_output &out : s.outputs)
        if (memcmp(&out, &zero, sizeof zero) != 0) return false;
    for (const fused_output &out : s.upscale_outputs)
        if (memcmp(&out, &zero, sizeof zero) != 0) return false;
    return s.plan == nullptr && s.produced_flags == 0 && s.upscale_produced_flags == 0 &&
           s.upscale_tail_produced == 0;
}

TEST(ScalerInit, NullRecord) {
    // There is no record to take a sink from, so the code is all that can be checked; it is the
    // same -3 as for bad dimensions.
    EXPECT_EQ(fused_scaler_init(nullptr), -3);
}

// Some rows break several rules at once and expect only the first to be reported. The row with
// width -2 also has zero strides and requests nothing, yet must get the dimension message, so the
// order of the checks is part of what is tested.
TEST(ScalerInit, ConfigurationErrorsInOrder) {
    // Strides here are all explicit. In the last row 0x80 needs a width that is a multiple of 32,
    // so 30 is cropped to 0 while the height stays 64, and the message reads 0x64, meaning 0 by
    // 64. In the 0x21 row bit 5 is refused as a flag, because the tail is requested through its
    // own field.
    struct error_case {
        const char *what;
        int32_t width, height, y_stride, uv_stride;
        uint32_t flags, upscale;
        int32_t tail;
        int32_t code;
        const char *message;
    } cases[] = {
        {"zero width", 0, 1080, 1920, 960, 0x02, 0, 0, -3,
         "tallowmere: src_width=0 src_height=1080 must be positive and even\n"},
        {"odd height", 1920, 1081, 1920, 960, 0x02, 0, 0, -3,
         "tallowmere: src_width=1920 src_height=1081 must be positive and even\n"},
        {"negative width before strides", -2, 2, 0, 0, 0, 0, 0, -3,
         "tallowmere: src_width=-2 src_height=2 must be positive and even\n"},
        {"y stride too small", 1920, 1080, 1888, 960, 0x02, 0, 0, -4,
         "tallowmere: src_y_stride=1888 must be >= src_width=1920 and a multiple of 32\n"},
        {"y stride not multiple of 32", 1920, 1080, 1936, 960, 0x02, 0, 0, -4,
         "tallowmere: src_y_stride=1936 must be >= src_width=1920 and a multiple of 32\n"},
        {"uv stride 959", 1920, 1080, 1920, 959, 0x02, 0, 0, -4,
         "tallowmere: src_uv_stride=959 must be >= src_width/2=960 and a multiple of 32\n"},
        {"uv stride 944", 1920, 1080, 1920, 944, 0x02, 0, 0, -4,
         "tallowmere: src_uv_stride=944 must be >= src_width/2=960 and a multiple of 32\n"},
        {"nothing requested", 1920, 1080, 1920, 960, 0, 0, 0, -1,
         "tallowmere: requested_flags and upscale_flags are both zero\n"},
        {"unknown step bits", 1920, 1080, 1920, 960, 0x102, 0, 0, -1,
         "tallowmere: requested_flags 0x00000102 contains unknown bits\n"},
        {"unknown upscale bits", 1920, 1080, 1920, 960, 0x02, 0x21, 0, -1,
         "tallowmere: upscale_flags 0x00000021 contains unknown bits\n"},
        {"upscale hole", 1920, 1080, 1920, 960, 0, 0x05, 0, -1,
         "tallowmere: upscale_flags 0x05 is not a contiguous prefix (must be {}, {2x}, {2x,4x}, "
         "{2x,4x,8x}, ...)\n"},
        {"upscale without 2x", 1920, 1080, 1920, 960, 0, 0x02, 1, -1,
         "tallowmere: upscale_flags 0x02 is not a contiguous prefix (must be {}, {2x}, {2x,4x}, "
         "{2x,4x,8x}, ...)\n"},
        {"families mixed", 1920, 1080, 1920, 960, 0x03, 0, 0, -1,
         "tallowmere: requested_flags 0x03 mixes thirds and pow2 families\n"},
        {"crop leaves nothing", 30, 64, 32, 32, 0x80, 0, 0, -3,
         "tallowmere: after crop-to-fit, effective dimensions 0x64 are non-positive\n"},
    };
    for (const error_case &c : cases) {
        SCOPED_TRACE(c.what);
        init_outcome o;
        run_init(o, c.width, c.height, c.flags, c.upscale, c.tail, 0, c.y_stride, c.uv_stride);
        EXPECT_EQ(o.result, c.code);
        // Exactly one message: init must stop at the first error and not collect further ones.
        ASSERT_EQ(o.errors.entries.size(), 1u);
        EXPECT_EQ(o.errors.entries[0].level, FUSED_LOG_ERROR);
        EXPECT_EQ(o.errors.entries[0].text, c.message);
        EXPECT_TRUE(o.warnings.entries.empty());
        // Early failures leave the record as it was.
        EXPECT_TRUE(record_outputs_zero(o.record));
        EXPECT_EQ(o.record.effective_width, 0);
        fused_scaler_free(&o.record);
    }
}

TEST(ScalerInit, ValidStridesAndFullUpscalePrefix) {
    init_outcome o;
    // Both strides are the smallest allowed, equal to the plane widths: 1920 is 60 * 32 and 960 is
    // 30 * 32.
    run_init(o, 1920, 1080, 0x02, 0, 0, 0, 1920, 960);
    EXPECT_GE(o.result, 0);
    fused_scaler_free(&o.record);
    run_init(o, 64, 64, 0, 0x1F);  // 32x of 64 is 2048: within the cap
    EXPECT_GE(o.result, 0);
    EXPECT_EQ(o.record.upscale_produced_flags, 0x1Fu);
    fused_scaler_free(&o.record);
}

TEST(ScalerInit, FullHdPow2LadderCropsAndFallsBack) {
    for (tmtest::forced_tier tier : {tmtest::forced_tier::native, tmtest::forced_tier::scalar}) {
        // Both tiers must end in the same result 5, but bit 1 has different causes: narrow chroma
        // under AVX2, the tier itself under scalar. The scope object holds the tier for one pass
        // of the loop.
        tmtest::scoped_tier scope(tier);
        init_outcome o;
        run_init(o, 1920, 1080, 0xAA);
        EXPECT_EQ(o.result, 5);  // crop, and scalar fallback for 240/120/60-wide chroma (or scalar)
        EXPECT_EQ(o.record.effective_width, 1920);
        // The height drops to 33 * 32. A multiple of 16 would not do: 1072 / 16 is 67, an odd
        // output height, while 1056 / 16 is 66.
        EXPECT_EQ(o.record.effective_height, 1056);
        EXPECT_EQ(o.record.produced_flags, 0xAAu);
        EXPECT_EQ(o.record.rejected_flags, 0u);
        const bool simd = fused_detect_cpu()->avx2 != 0;
        // The indices are the bits set in 0xAA. Strides are widths rounded up to 32, luma and
        // chroma separately: 240 becomes 256 and its chroma 120 becomes 128. The 2x chroma is 480
        // = 15 * 32 wide and needs no fallback under AVX2; the 4x chroma is 240, which leaves 16
        // over.
        struct expected_output {
            int index, width, height, y_stride, uv_stride, fallback;
        } expected[] = {{1, 960, 528, 960, 480, simd ? 0 : 1},
                        {3, 480, 264, 480, 256, 1},
                        {5, 240, 132, 256, 128, 1},
                        {7, 120, 66, 128, 64, 1}};
        for (const expected_output &e : expected) {
            const fused_output &out = o.record.outputs[e.index];
            SCOPED_TRACE(e.index);
            EXPECT_EQ(out.width, e.width);
            EXPECT_EQ(out.height, e.height);
            EXPECT_EQ(out.y_stride, e.y_stride);
            EXPECT_EQ(out.uv_stride, e.uv_stride);
            EXPECT_EQ(out.scalar_fallback, e.fallback);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(out.y) % 32, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(out.u) % 32, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(out.v) % 32, 0u);
        }
        const fused_kernel_plan *plan = o.record.plan;
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->width, 1920);
        EXPECT_EQ(plan->height, 1056);
        EXPECT_EQ(plan->pow2, 1);
        EXPECT_EQ(plan->steps_mask, 0xAAu);
        // The plan must point at the same planes as the public outputs, since the kernels write
        // through the plan and the caller reads the record.
        EXPECT_EQ(plan->steps[7].y, o.record.outputs[7].y);
        EXPECT_EQ(plan->steps[7].uv_stride, 64);
        // 16 * 1920 + 320 is 31040, the size for the deepest step, 16x. It is already a multiple
        // of 64.
        EXPECT_EQ(plan->pool_size, 16u * 1920 + 320);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plan->pool) % 64, 0u);
        EXPECT_EQ(plan->up_line0, nullptr);
        EXPECT_TRUE(o.warnings.entries.empty());
        EXPECT_TRUE(o.errors.entries.empty());
        fused_scaler_free(&o.record);
    }
}

TEST(ScalerInit, StrictChromaRejectsUnderSimdOnly) {
    {
        // The braces end this scope before the scalar one below begins, so the two forced tiers do
        // not overlap.
        tmtest::scoped_tier scope(tmtest::forced_tier::native);
        if (!fused_detect_cpu()->avx2) GTEST_SKIP() << "processor without AVX2";
        init_outcome o;
        // 2x has chroma 480 wide and stays; 16x has chroma 60 and is rejected. Bit 1 must be
        // clear, because the only output left does not fall back to scalar: the result is 4 for
        // the crop plus 2 for the rejection.
        run_init(o, 1920, 1080, 0x82, 0, 0, FUSED_OPT_STRICT_CHROMA);
        EXPECT_EQ(o.result, 4 | 2);
        EXPECT_EQ(o.record.produced_flags, 0x02u);
        EXPECT_EQ(o.record.rejected_flags, 0x80u);
        ASSERT_EQ(o.warnings.entries.size(), 1u);
        EXPECT_EQ(o.warnings.entries[0].level, FUSED_LOG_WARNING);
        EXPECT_EQ(o.warnings.entries[0].text,
                  "tallowmere: FUSED_SCALE_16X rejected: chroma output width 60 is not a multiple "
                  "of 32 (source 1920x1056 -> 16x scale luma 120 -> chroma 60)\n");
        fused_scaler_free(&o.record);

        // The same 16x step without the option is kept and marked as a fallback, so bit 1 replaces
        // bit 2 and the result is 4 + 1.
        run_init(o, 1920, 1080, 0x80);
        EXPECT_EQ(o.result, 5);
        EXPECT_EQ(o.record.outputs[7].scalar_fallback, 1);
        fused_scaler_free(&o.record);
    }
    tmtest::scoped_tier scope(tmtest::forced_tier::scalar);
    init_outcome o;
    // Under the scalar tier the option has no effect: the step is produced without a warning, and
    // bit 1 comes from the tier alone.
    run_init(o, 1920, 1080, 0x80, 0, 0, FUSED_OPT_STRICT_CHROMA);
    EXPECT_EQ(o.result, 5);
    EXPECT_EQ(o.record.produced_flags, 0x80u);
    EXPECT_TRUE(o.warnings.entries.empty());
    fused_scaler_free(&o.record);
}

TEST(ScalerInit, StepRejections) {
    // Each row requests a single step, so its rejection leaves no output and init fails with -2
    // after one warning and one error. 1080 / 16 is 67.5 and is printed as 67. The odd row needs
    // the no-crop option: cropping would turn 1924 into 1920 and 4x would then be 480 wide, not
    // 481.
    struct reject_case {
        const char *what;
        int32_t width, height;
        uint32_t flags, options;
        int32_t code;
        const char *message;
    } cases[] = {
        {"no crop, 1080/16 not exact", 1920, 1080, 0x80, FUSED_OPT_NO_CROP, -2,
         "tallowmere: FUSED_SCALE_16X rejected: output dimensions 120x67 not exact (source "
         "1920x1080 ratio 1/16)\n"},
        {"4x of 64 wide too small", 64, 64, 0x08, 0, -2,
         "tallowmere: FUSED_SCALE_4X rejected: output 16x16 is too small (min 32x2)\n"},
        {"odd output", 1924, 1096, 0x08, FUSED_OPT_NO_CROP, -2,
         "tallowmere: FUSED_SCALE_4X rejected: output luma 481x274 has odd dimension\n"},
    };
    tmtest::scoped_tier scope(tmtest::forced_tier::scalar);
    for (const reject_case &c : cases) {
        SCOPED_TRACE(c.what);
        init_outcome o;
        run_init(o, c.width, c.height, c.flags, 0, 0, c.options);
        EXPECT_EQ(o.result, c.code);
        ASSERT_EQ(o.warnings.entries.size(), 1u);
        EXPECT_EQ(o.warnings.entries[0].text, c.message);
        ASSERT_EQ(o.errors.entries.size(), 1u);
        EXPECT_EQ(o.errors.entries[0].text, "tallowmere: no valid output steps after validation\n");
        EXPECT_TRUE(record_outputs_zero(o.record));
        EXPECT_EQ(o.record.rejected_flags, 0u) << "free clears the masks";
        fused_scaler_free(&o.record);
    }
}

TEST(ScalerInit, CropToFitMultiples) {
    // For pow2 steps the source is cut to twice the deepest divisor, so that the output stays
    // even: 0x02 cuts to multiples of 4, 0x0A to 8, 0x20 to 16 and 0x80 to 32, as in 1918 to 59 *
    // 32 = 1888. The 0x01 rows cut to multiples of 3 and may leave an odd source: 1923 * 2 / 3 is
    // 1282, which is even.
    struct crop_case {
        uint32_t flags;
        int32_t width, height, effective_width, effective_height;
    } cases[] = {
        {0x02, 1918, 1082, 1916, 1080}, {0x0A, 1918, 1082, 1912, 1080},
        {0x20, 1918, 1082, 1904, 1072}, {0x80, 1918, 1082, 1888, 1056},
        {0x01, 1924, 1080, 1923, 1080}, {0x01, 1924, 1082, 1923, 1080},
        {0x05, 1924, 1082, 1920, 1080}, {0x10, 1924, 1082, 1920, 1080},
        {0x41, 1924, 1082, 1920, 1080},
    };
    tmtest::scoped_tier scope(tmtest::forced_tier::scalar);
    for (const crop_case &c : cases) {
        SCOPED_TRACE(c.flags);
        init_outcome o;
        run_init(o, c.width, c.height, c.flags);
        EXPECT_EQ(o.record.effective_width, c.effective_width);
        EXPECT_EQ(o.record.effective_height, c.effective_height);
        EXPECT_GE(o.result, 0);
        EXPECT_EQ(o.result & 4, 4);
        fused_scaler_free(&o.record);
    }
    // No crop needed: bit 4 stays clear; upscale alone never crops.
    init_outcome o;
    // 1080 is 135 * 8, so the 4x step fits without a crop.
    run_init(o, 1920, 1080, 0x0A);
    EXPECT_EQ(o.result & 4, 0);
    fused_scaler_free(&o.record);
    // 1922 is not a multiple of 4 and would be cut for a 2x downscale; an upscale must leave it
    // alone.
    run_init(o, 1922, 1082, 0, 0x01);
    EXPECT_EQ(o.result & 4, 0);
    EXPECT_EQ(o.record.effective_width, 1922);
    fused_scaler_free(&o.record);
}

TEST(ScalerInit, PoolSizes) {
    // The pow2 size follows the deepest step only: 0x22 needs 8W + 256 although 4x is absent, and
    // 0x80 alone needs as much as the full ladder. The thirds size is the same for 0x01 and 0x55.
    // There 17089 is just one byte over 267 * 64, so it rounds up to 268 * 64 = 17152.
    struct pool_case {
        uint32_t flags;
        int32_t width;
        size_t bytes;
    } cases[] =
        {
            {0x02, 1920, 2 * 1920 + 128}, {0x0A, 1920, 4 * 1920 + 192},
            {0x22, 1920, 8 * 1920 + 256}, {0x80, 1920, 16 * 1920 + 320},
            {0x55, 1920, 17152},  // 8W + W/6 + W/3 + 769 = 17089, rounded up to 64
            {0x01, 1920, 17152},
        };
    for (const pool_case &c : cases) {
        SCOPED_TRACE(c.flags);
        init_outcome o;
        // 1152 is divisible by both 32 and 24, and so is 1920, so no crop changes the width from
        // which the pool size is computed.
        run_init(o, c.width, 1152, c.flags);
        ASSERT_NE(o.record.plan, nullptr);
        EXPECT_EQ(o.record.plan->pool_size, c.bytes);
        EXPECT_EQ(o.record.plan->pool_size % 64, 0u);
        fused_scaler_free(&o.record);
    }
}

TEST(ScalerInit, KernelChoiceByFamilyUpscaleAndTier) {
    // The family picks the kernel, any upscale output or the tail switches it to the combined
    // kernel, and without downscale steps the pure upscale kernel is used, also for the tail
    // alone.
    struct choice_case {
        uint32_t flags, upscale;
        int32_t tail;
        fused_kernel_fn scalar, avx2, avx512;
    } cases[] = {
        {0xAA, 0, 0, fused_kernel_pow2_scalar, fused_kernel_pow2_avx2, fused_kernel_pow2_avx512},
        {0x55, 0, 0, fused_kernel_thirds_scalar, fused_kernel_thirds_avx2,
         fused_kernel_thirds_avx512},
        {0x02, 0x01, 0, fused_kernel_pow2_up_scalar, fused_kernel_pow2_up_avx2,
         fused_kernel_pow2_up_avx512},
        {0x01, 0, 1, fused_kernel_thirds_up_scalar, fused_kernel_thirds_up_avx2,
         fused_kernel_thirds_up_avx512},
        {0, 0x03, 0, fused_kernel_upscale_scalar, fused_kernel_upscale_avx2,
         fused_kernel_upscale_avx512},
        {0, 0, 1, fused_kernel_upscale_scalar, fused_kernel_upscale_avx2,
         fused_kernel_upscale_avx512},
    };
    // On a machine without AVX-512 the last two tiers expect the same kernels. The expectation is
    // read from the detected features, so the test holds on every machine.
    for (tmtest::forced_tier tier : {tmtest::forced_tier::scalar, tmtest::forced_tier::no_avx512,
                                     tmtest::forced_tier::native}) {
        tmtest::scoped_tier scope(tier);
        const fused_cpu_info *cpu = fused_detect_cpu();
        for (const choice_case &c : cases) {
            init_outcome o;
            run_init(o, 768, 432, c.flags, c.upscale, c.tail);
            ASSERT_GE(o.result, 0);
            const fused_kernel_fn expected = !cpu->avx2    ? c.scalar
                                             : cpu->avx512 ? c.avx512
                                                           : c.avx2;
            EXPECT_EQ(o.record.plan->kernel, expected);
            if (!cpu->avx2) {
                EXPECT_EQ(o.result & 1, 1) << "the scalar tier always reports bit 1";
            }
            fused_scaler_free(&o.record);
        }
    }
}

TEST(ScalerInit, TailAloneUpscalesTheSource) {
    init_outcome o;
    run_init(o, 640, 360, 0, 0, 1);
    // No step was requested besides the tail, which still counts as a request: init must not
    // report that both masks are zero.
    ASSERT_GE(o.result, 0);
    EXPECT_EQ(o.result & 4, 0);
    EXPECT_EQ(o.record.effective_width, 640);
    EXPECT_EQ(o.record.effective_height, 360);
    EXPECT_EQ(o.record.produced_flags, 0u);
    EXPECT_EQ(o.record.upscale_tail_produced, 1);
    EXPECT_EQ(o.record.upscale_outputs[5].width, 960);
    EXPECT_EQ(o.record.upscale_outputs[5].height, 540);
    const fused_kernel_plan *plan = o.record.plan;
    ASSERT_NE(plan, nullptr);
    // Inside the plan the tail is bit 5 of the mask, matching slot 5 of the upscale outputs, while
    // the level count stays 0.
    EXPECT_EQ(plan->upscale_mask, 0x20u);
    EXPECT_EQ(plan->upscale_tail, 1);
    EXPECT_EQ(plan->upscale_levels, 0);
    // The two line buffers lie one source width apart in a single block.
    EXPECT_EQ(plan->up_line1 - plan->up_line0, 640);
    EXPECT_EQ(plan->pool, nullptr);
    EXPECT_EQ(plan->pool_size, 0u);
    fused_scaler_free(&o.record);
}

// Sizes are computed in 64 bits: a huge width must be capped, not wrapped.
TEST(ScalerInit, HugeWidthRejectsEveryUpscaleOutput) {
    // 2^28 times 32 is 2^33 = 8589934592, which does not fit in 32 bits. Only sizes are given and
    // no frame is allocated, so the test stays cheap.
    init_outcome o;
    run_init(o, 1 << 28, 2, 0, 0x1F, 1, 0, 1 << 28, 1 << 27);
    EXPECT_EQ(o.result, -2);
    EXPECT_TRUE(record_outputs_zero(o.record));
    // Five levels and the tail. Each level reports the size cap rather than the missing level
    // below it, because the cap is tested first.
    ASSERT_EQ(o.warnings.entries.size(), 6u);
    EXPECT_EQ(o.warnings.entries[0].text,
              "tallowmere: upscale level 2x rejected: output 536870912x4 exceeds size cap 16384\n");
    EXPECT_EQ(o.warnings.entries[4].text,
              "tallowmere: upscale level 32x rejected: output 8589934592x64 exceeds size cap "
              "16384\n");
    EXPECT_EQ(o.warnings.entries[5].text,
              "tallowmere: upscale 1.5x tail rejected: deepest pow2 level 32x was not achieved\n");
    EXPECT_EQ(o.errors.all(), "tallowmere: no valid output steps after validation\n");

    // The tail is 3 * 2^28 / 2 = 402653184 wide and 3 high. The height is odd as well, but the cap
    // is checked before parity and decides the message.
    run_init(o, 1 << 28, 2, 0, 0, 1, 0, 1 << 28, 1 << 27);
    EXPECT_EQ(o.result, -2);
    EXPECT_EQ(
        o.warnings.all(),
        "tallowmere: upscale 1.5x tail rejected: output 402653184x3 exceeds size cap 16384\n");
}

TEST(ScalerInit, OutOfMemoryPaths) {
    using tallowmere::alloc_seam::fail_nth;
    using tallowmere::alloc_seam::live_count;
    const uint64_t live_before = live_count();
    init_outcome o;
    // Allocation order for 2x+4x: 2x Y, U, V, 4x Y, U, V, plan, pool.
    fail_nth(2);
    // The second allocation is the U plane of 2x. Losing it rejects the whole step, while 4x goes
    // on to allocate its own planes and init succeeds.
    run_init(o, 256, 64, 0x0A);
    EXPECT_GE(o.result, 0);
    EXPECT_EQ(o.result & 2, 2);
    EXPECT_EQ(o.record.produced_flags, 0x08u);
    EXPECT_EQ(o.record.rejected_flags, 0x02u);
    EXPECT_EQ(o.warnings.all(),
              "tallowmere: FUSED_SCALE_2X rejected: out-of-memory allocating output planes\n");
    fused_scaler_free(&o.record);
    EXPECT_EQ(live_count(), live_before);

    fail_nth(7);
    // Both steps have their six planes by now, so the seventh allocation is the plan. The live
    // count below is compared without calling free, which shows that init gave the planes back
    // itself.
    run_init(o, 256, 64, 0x0A);
    EXPECT_EQ(o.result, -2);
    EXPECT_EQ(o.errors.all(), "tallowmere: out-of-memory allocating internal state\n");
    EXPECT_TRUE(record_outputs_zero(o.record));
    EXPECT_EQ(live_count(), live_before);

    fail_nth(8);
    // The pool comes last. With 4x as the deepest step it is 4 * 256 + 192 = 1216 bytes, the size
    // quoted in the warning.
    run_init(o, 256, 64, 0x0A);
    EXPECT_GE(o.result, 0);
    EXPECT_EQ(o.result & 2, 0) << "a missing pool sets no bit";
    EXPECT_EQ(o.record.plan->pool, nullptr);
    EXPECT_EQ(o.record.plan->pool_size, 0u);
    EXPECT_EQ(o.warnings.all(),
              "tallowmere: failed to allocate downscale scratch pool (1216 bytes)\n");
    fused_scaler_free(&o.record);
    EXPECT_EQ(live_count(), live_before);
    // Leaves the seam disarmed for the tests that follow in this process.
    fail_nth(0);
}

TEST(ScalerInit, NoSimdNoteSuppressedByForceScalar) {
    // In this style the child process starts the test binary again, so it does not inherit a CPU
    // detection already made by the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern demands an empty stderr. The child exits with 0 only if the result is exactly 1:
    // the scalar bit, and no crop because 256x64 already fits 2x.
    EXPECT_EXIT(
        {
            tmtest::scoped_tier scope(tmtest::forced_tier::scalar);
            init_outcome o;
            run_init(o, 256, 64, 0x02);
            fused_scaler_free(&o.record);
            exit(o.result == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

}  // namespace

// The streaming stores of the AVX2 upscale tier: the decision on its own,
// which stage is final, and a streamed plane against the scalar reference
// (too large for the tier-equality harness, which covers every other case).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernels/sdr/upscale_stages.h"
#include "support/frame.h"

namespace {

using tallowmere::upscale::stage_streams;

// Whole planes of every upscale output, padding included.
std::vector<uint8_t> snapshot(const fused_scaler &s) {
    std::vector<uint8_t> bytes;
    for (const fused_output &o : s.upscale_outputs) {
        if (!o.y) continue;
        bytes.insert(bytes.end(), o.y, o.y + static_cast<size_t>(o.y_stride) * o.height);
        bytes.insert(bytes.end(), o.u, o.u + static_cast<size_t>(o.uv_stride) * (o.height / 2));
        bytes.insert(bytes.end(), o.v, o.v + static_cast<size_t>(o.uv_stride) * (o.height / 2));
    }
    return bytes;
}

// Locates the first differing byte for the failure message.
std::string where(const fused_scaler &s, size_t offset) {
    const char *names[3] = {"Y", "U", "V"};
    for (int i = 0; i < 6; ++i) {
        const fused_output &o = s.upscale_outputs[i];
        if (!o.y) continue;
        for (int p = 0; p < 3; ++p) {
            const size_t stride = static_cast<size_t>(p ? o.uv_stride : o.y_stride);
            const size_t size = stride * static_cast<size_t>(p ? o.height / 2 : o.height);
            if (offset < size)
                return "output " + std::to_string(i) + " plane " + names[p] + " x " +
                       std::to_string(offset % stride) + " y " + std::to_string(offset / stride);
            offset -= size;
        }
    }
    return "?";
}

struct compare_case {
    int32_t width, height;
    uint32_t requested, upscale;
    int32_t tail;
};

// Runs the scalar and the vector entry of the plan's kind over the same
// marker-filled outputs and compares every byte.
void expect_tier_equal(const compare_case &c, uint32_t seed, bool avx512_entry) {
    tmtest::frame src(c.width, c.height);
    src.fill_random(seed);
    fused_scaler s = tmtest::make_scaler(src, c.requested, c.upscale, c.tail);
    ASSERT_GE(fused_scaler_init(&s), 0) << c.width << "x" << c.height;
    const bool thirds = (c.requested & 0x55u) != 0;
    fused_kernel_fn scalar = fused_kernel_upscale_scalar, vector = fused_kernel_upscale_avx2;
    if (c.requested) {
        scalar = thirds ? fused_kernel_thirds_up_scalar : fused_kernel_pow2_up_scalar;
        vector = thirds ? fused_kernel_thirds_up_avx2 : fused_kernel_pow2_up_avx2;
    } else if (avx512_entry) {
        vector = fused_kernel_upscale_avx512;
    }
    for (fused_output &o : s.upscale_outputs) tmtest::fill_output(o, 0xC3);
    scalar(s.plan, src.y, src.u, src.v);
    const std::vector<uint8_t> want = snapshot(s);
    for (fused_output &o : s.upscale_outputs) tmtest::fill_output(o, 0xC3);
    vector(s.plan, src.y, src.u, src.v);
    const std::vector<uint8_t> got = snapshot(s);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i]) {
            ADD_FAILURE() << c.width << "x" << c.height << " down 0x" << std::hex << c.requested
                          << " up 0x" << c.upscale << std::dec << " tail " << c.tail << ": "
                          << where(s, i) << " scalar " << int(want[i]) << " vector " << int(got[i])
                          << " (seed " << seed << ")";
            break;
        }
    fused_scaler_free(&s);
}

bool has_avx2() {
    return fused_detect_cpu()->avx2 != 0;
}

TEST(UpscaleAvx2, MatchesScalarWhenTheFinalLevelStreams) {
    if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
    // The 8x luma plane of 1920x1080 is 126.6 MiB: streamed unless the
    // largest cache exceeds 84 MiB; the 8x chroma planes and lower levels
    // are not. At 1918 wide every row of the streamed stage ends in a block
    // that overlaps the one before, in ordinary stores.
    for (int32_t width : {1920, 1918}) {
        expect_tier_equal({width, 1080, 0, 0x07, 0}, tmtest::test_seed(), false);
        expect_tier_equal({width, 1080, 0, 0x07, 0}, tmtest::test_seed(), true);
    }
}

// The decision of the final stage: 2 x source rows x destination stride
// bytes against three quarters of the cache (24 MiB when unknown), on
// aligned planes.
TEST(UpscaleStreaming, DecisionFollowsPlaneSizeCacheAndAlignment) {
    const uint64_t cache = 32ull << 20;
    const uintptr_t aligned = 0x10000;
    // 1920x1080, 0x03: the 4x luma plane (7680 x 4 x 1080, 31.6 MiB) is
    // above 24 MiB and streams; its chroma (7.9 MiB) does not.
    EXPECT_TRUE(stage_streams(true, 2160, 7680, aligned, cache));
    EXPECT_FALSE(stage_streams(true, 1080, 3840, aligned, cache));
    // 0x07: the 8x luma plane (126.6 MiB) streams, and its chroma (31.6 MiB).
    EXPECT_TRUE(stage_streams(true, 4320, 15360, aligned, cache));
    EXPECT_TRUE(stage_streams(true, 2160, 7680, aligned, cache));
    // A level the tail reads again is not final.
    EXPECT_FALSE(stage_streams(false, 4320, 15360, aligned, cache));
    // A cache of 64 MiB keeps the 31.6 MiB plane in it.
    EXPECT_FALSE(stage_streams(true, 2160, 7680, aligned, 2 * cache));
    // Unknown cache: 24 MiB, so the 4x luma plane streams and its chroma
    // planes (7.9 MiB each) do not.
    EXPECT_TRUE(stage_streams(true, 2160, 7680, aligned, 0));
    EXPECT_FALSE(stage_streams(true, 1080, 3840, aligned, 0));
    // Thresholds are inclusive: exactly 0.75 x cache and exactly 24 MiB.
    EXPECT_TRUE(stage_streams(true, 3 << 17, 32, aligned, cache));
    EXPECT_FALSE(stage_streams(true, (3 << 17) - 1, 32, aligned, cache));
    EXPECT_TRUE(stage_streams(true, 393216, 32, aligned, 0));
    EXPECT_FALSE(stage_streams(true, 393215, 32, aligned, 0));
    // A misaligned plane or stride never streams.
    EXPECT_FALSE(stage_streams(true, 4320, 15360, aligned + 16, cache));
    EXPECT_FALSE(stage_streams(true, 4320, 15360 + 16, aligned, cache));
}

// Which stage of a plane pass is final: level N when no tail is produced.
TEST(UpscaleStreaming, OnlyTheDeepestLevelWithoutTailIsFinal) {
    tmtest::frame src(64, 32);
    for (const int32_t tail : {0, 1}) {
        fused_scaler s = tmtest::make_scaler(src, 0, 0x07, tail);
        ASSERT_GE(fused_scaler_init(&s), 0);
        tallowmere::upscale::stage<uint8_t> stages[tallowmere::upscale::max_stages];
        for (int plane = 0; plane < 3; ++plane) {
            const int count = tallowmere::upscale::build_plane_stages(
                s.plan, plane, src.plane(plane), src.plane_stride(plane), stages);
            ASSERT_EQ(count, tail ? 4 : 3);
            for (int i = 0; i < count; ++i) EXPECT_EQ(stages[i].final, !tail && i == 2) << i;
        }
        fused_scaler_free(&s);
    }
    // 1920x1080 with 0x07 and the tail: the tail (23040 wide) is over the
    // cap, so nothing reads 8x again and it is final after all.
    tmtest::frame full(1920, 1080);
    fused_scaler s = tmtest::make_scaler(full, 0, 0x07, 1);
    ASSERT_GE(fused_scaler_init(&s), 0);
    EXPECT_EQ(s.upscale_tail_produced, 0);
    tallowmere::upscale::stage<uint8_t> stages[tallowmere::upscale::max_stages];
    ASSERT_EQ(tallowmere::upscale::build_plane_stages(s.plan, 0, full.y, full.y_stride, stages), 3);
    EXPECT_TRUE(stages[2].final);
    fused_scaler_free(&s);
}

}  // namespace

// The 16-bit upscale scalar kernel: the worked 2x example, the 2x level on
// full 16-bit samples against a plain model, the same outputs as the 8-bit
// kernel on 8-bit data (every level, the tail, an odd effective width, every
// sample written), 4:2:2 reading even chroma rows, P010 chroma, and the
// interleaved source without its chroma plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/frame.h"
#include "support/hdr_frame.h"
#include "support/hdr_model.h"
#include "tallowmere.h"

namespace {

// An upscale-only record (plus an optional request that only crops).
fused_hdr upscale_record(const tmtest::hdr_frame &f, uint32_t levels, int32_t tail,
                         uint32_t crop_request = 0) {
    // The crop request changes the effective width without asking for a downscaled output. The
    // upscale fields are set here, after make_hdr, and callers must run init afterwards so that it
    // sees them.
    fused_hdr h = tmtest::make_hdr(f, crop_request, 0, 0);
    // Bit 0 is the 2x level in upscale_outputs[0] and bit 1 the next one in upscale_outputs[1];
    // the tail has its own slot, 5.
    h.upscale_flags = levels;
    h.upscale_tail_1_5x = tail;
    return h;
}

// Presets whole planes, row padding included, so that samples a run did not write can be told
// apart. Needs the outputs to exist, so it is called after init and before the run under test.
void fill_upscale_outputs(const fused_hdr &h, uint16_t value) {
    for (const fused_output &out : h.upscale_outputs) {
        // Outputs that are not in use have a null luma pointer and are skipped.
        if (!out.y) continue;
        std::fill_n(reinterpret_cast<uint16_t *>(out.y), out.y_stride / 2 * out.height, value);
        // Chroma outputs have half the luma rows for every source layout; strides are in bytes and
        // are halved to count samples.
        std::fill_n(reinterpret_cast<uint16_t *>(out.u), out.uv_stride / 2 * (out.height / 2),
                    value);
        std::fill_n(reinterpret_cast<uint16_t *>(out.v), out.uv_stride / 2 * (out.height / 2),
                    value);
    }
}

TEST(HdrUpscaleScalar, WorkedTwoByTwo) {
    tmtest::hdr_frame f(2, 2);
    f.luma(0, 0) = 100;
    f.luma(1, 0) = 300;
    f.luma(0, 1) = 500;
    f.luma(1, 1) = 1023;
    fused_hdr h = upscale_record(f, 0x01, 0);
    ASSERT_GE(fused_hdr_init(&h), 0);
    // Called directly with the plan from init, so the scalar kernel is the one tested whatever
    // fused_hdr_run would choose.
    fused_kernel_upscale_hdr_scalar(h.plan, f.y, f.u, f.v);
    // Top row: 100, (100 + 300 + 1) >> 1 = 200, 300, then 300 repeated. Second row: the vertical
    // midpoints are 300 and (300 + 1023 + 1) >> 1 = 662, and between them (300 + 662 + 1) >> 1 =
    // 481. The last row repeats the third, as there is no row below to blend with.
    const std::vector<uint16_t> want = {100, 200, 300,  300,  300, 481, 662,  662,
                                        500, 762, 1023, 1023, 500, 762, 1023, 1023};
    EXPECT_EQ(tmtest::plane16(h.upscale_outputs[0], 0), want);
    fused_hdr_free(&h);
}

TEST(HdrUpscaleScalar, TwoXOfSixteenBitUnitsFollowsTheModel) {
    tmtest::hdr_frame f(96, 40);
    f.fill_random(tmtest::test_seed(), 0xFFFF);
    fused_hdr h = upscale_record(f, 0x01, 0);
    ASSERT_GE(fused_hdr_init(&h), 0);
    fused_kernel_upscale_hdr_scalar(h.plan, f.y, f.u, f.v);
    // Co-sited samples, rounded midpoints, the last column and row repeated.
    const auto at = [&](int x, int r) -> uint32_t {
        // The row clamp gives the last row itself as its lower neighbour, so its midpoint is
        // avg2(v, v) = v, a repeat.
        return f.luma(std::min(x, 95), std::min(r, 39));
    };
    // Works in 32 bits so the carry survives: 65535 + 65535 + 1 = 131071, which halves to 65535.
    const auto avg2 = [](uint32_t a, uint32_t b) { return (a + b + 1) >> 1; };
    std::vector<uint16_t> want(192 * 80);
    for (int r = 0; r < 40; ++r)
        for (int x = 0; x < 96; ++x) {
            const uint32_t right = x + 1 < 96 ? avg2(at(x, r), at(x + 1, r)) : at(x, r);
            const uint32_t down = avg2(at(x, r), at(x, r + 1));
            // The vertical midpoints come first, then the horizontal one, and the order shows in
            // the rounding. For 0, 2 over 1, 1 this gives avg2(1, 2) = 2, while horizontal first
            // would give avg2(1, 1) = 1.
            const uint32_t down_right =
                x + 1 < 96 ? avg2(down, avg2(at(x + 1, r), at(x + 1, r + 1))) : down;
            want[(2 * r) * 192 + 2 * x] = static_cast<uint16_t>(at(x, r));
            want[(2 * r) * 192 + 2 * x + 1] = static_cast<uint16_t>(right);
            want[(2 * r + 1) * 192 + 2 * x] = static_cast<uint16_t>(down);
            want[(2 * r + 1) * 192 + 2 * x + 1] = static_cast<uint16_t>(down_right);
        }
    EXPECT_EQ(tmtest::plane16(h.upscale_outputs[0], 0), want);
    fused_hdr_free(&h);
}

TEST(HdrUpscaleScalar, EightBitDataGivesTheEightBitKernelsOutputsEverywhere) {
    // The cases are three levels with the tail, one level with the tail on an odd width, and the
    // tail alone with no level requested.
    const struct {
        int width, height;
        uint32_t crop_request, levels;
        int32_t tail;
    } cases[] = {
        {64, 32, 0, 0x07, 1},
        {1924, 66, FUSED_SCALE_1_5X, 0x01, 1},  // effective width 1923
        {96, 48, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        tmtest::frame sdr_frame(c.width, c.height);
        sdr_frame.fill_random(tmtest::test_seed());
        fused_scaler s = tmtest::make_scaler(sdr_frame, c.crop_request, c.levels, c.tail);
        ASSERT_GE(fused_scaler_init(&s), 0);
        fused_scaler_run(&s, sdr_frame.y, sdr_frame.u, sdr_frame.v);

        tmtest::hdr_frame f(c.width, c.height);
        for (int r = 0; r < c.height; ++r)
            for (int x = 0; x < c.width; ++x)
                f.luma(x, r) = sdr_frame.y[static_cast<size_t>(r) * sdr_frame.y_stride + x];
        for (int r = 0; r < c.height / 2; ++r)
            for (int x = 0; x < c.width / 2; ++x) {
                f.chroma(0, x, r) = sdr_frame.u[static_cast<size_t>(r) * sdr_frame.uv_stride + x];
                f.chroma(1, x, r) = sdr_frame.v[static_cast<size_t>(r) * sdr_frame.uv_stride + x];
            }
        fused_hdr h = upscale_record(f, c.levels, c.tail, c.crop_request);
        ASSERT_GE(fused_hdr_init(&h), 0);
        ASSERT_EQ(h.effective_width, s.effective_width);
        // The loop below skips outputs the 16-bit record lacks, so the two records must first
        // agree on what was produced; otherwise a missing level would go unnoticed.
        ASSERT_EQ(h.upscale_produced_flags, s.upscale_produced_flags);
        ASSERT_EQ(h.upscale_tail_produced, s.upscale_tail_produced);
        // Two passes over the same buffers. 0xFFFF exceeds every 8-bit result and exposes an
        // unwritten sample, which a fill of 0 could hide where 0 is expected.
        for (uint16_t fill : {uint16_t{0}, uint16_t{0xFFFF}}) {
            fill_upscale_outputs(h, fill);
            fused_hdr_run(&h, f.y, f.u, f.v);
            // Covers the level outputs and the tail at index 5.
            for (int i = 0; i < 6; ++i) {
                if (!h.upscale_outputs[i].y) continue;
                for (int p = 0; p < 3; ++p) {
                    const std::vector<uint16_t> got = tmtest::plane16(h.upscale_outputs[i], p);
                    const std::vector<uint8_t> want = tmtest::plane8(s.upscale_outputs[i], p);
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t k = 0; k < got.size(); ++k)
                        ASSERT_EQ(got[k], want[k]) << "output " << i << " plane " << p << " sample "
                                                   << k << " fill " << fill;
                }
            }
        }
        fused_hdr_free(&h);
        fused_scaler_free(&s);
    }
}

TEST(HdrUpscaleScalar, ChromaLayoutsAgreeAndAnInterleavedSourceNeedsItsPlane) {
    // One 4:2:0 planar frame and the same samples in the other three layouts
    // (the 4:2:2 ones with different odd rows, which are never read).
    const int w = 64, hgt = 32;
    tmtest::hdr_frame base(w, hgt);
    base.fill_random(tmtest::test_seed());
    // Kept until after the loop, because each layout is compared with its outputs.
    fused_hdr ref = upscale_record(base, 0x03, 1);
    ASSERT_GE(fused_hdr_init(&ref), 0);
    fused_hdr_run(&ref, base.y, base.u, base.v);
    for (uint32_t format :
         {FUSED_FMT_SEMIPLANAR_420, FUSED_FMT_PLANAR_422, FUSED_FMT_SEMIPLANAR_422}) {
        SCOPED_TRACE(format);
        tmtest::hdr_frame f(w, hgt, format);
        // Another seed first fills the whole frame, then luma and the chroma rows in use are
        // overwritten from base. In 4:2:2 that leaves the odd chroma rows different, so blending
        // them in would break the comparison.
        f.fill_random(tmtest::test_seed() + 1);
        for (int r = 0; r < hgt; ++r)
            for (int x = 0; x < w; ++x) f.luma(x, r) = base.luma(x, r);
        // Base chroma row r goes to row 2r in 4:2:2 and to row r in 4:2:0.
        const int row_step = format >= 2 ? 2 : 1;
        for (int r = 0; r < hgt / 2; ++r)
            for (int x = 0; x < w / 2; ++x)
                for (int c = 0; c < 2; ++c) f.chroma(c, x, r * row_step) = base.chroma(c, x, r);
        fused_hdr h = upscale_record(f, 0x03, 1);
        ASSERT_GE(fused_hdr_init(&h), 0);
        fused_hdr_run(&h, f.y, f.u, f.v);
        // Levels 0x03 fill outputs 0 and 1, and the tail fills 5.
        for (int i : {0, 1, 5})
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(tmtest::plane16(h.upscale_outputs[i], p),
                          tmtest::plane16(ref.upscale_outputs[i], p))
                    << i << " " << p;
        if (f.interleaved()) {
            // Without the interleaved plane nothing is written, luma included.
            fill_upscale_outputs(h, 0x1234);
            // The plan still describes an interleaved source; only the chroma pointers are null.
            // The refill just before matters, since the earlier run left a full picture in these
            // outputs.
            fused_kernel_upscale_hdr_scalar(h.plan, f.y, nullptr, nullptr);
            for (uint16_t s : tmtest::plane16(h.upscale_outputs[0], 0)) ASSERT_EQ(s, 0x1234);
        }
        fused_hdr_free(&h);
    }
    fused_hdr_free(&ref);
}

}  // namespace

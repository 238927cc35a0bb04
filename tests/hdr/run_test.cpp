// fused_hdr_run end to end for the pow2 family in the four source layouts:
// 16-bit outputs against the plain model, 8-bit outputs against the tone map
// of the model's planes (from 16-bit outputs or hidden planes), the 1:1 copy,
// the 4:2:2 layouts reading only even chroma rows, the alignment fallback,
// coverage, null inputs, and the neutral chroma of an interleaved source
// without de-interleave buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "support/frame.h"
#include "support/hdr_frame.h"
#include "support/hdr_model.h"
#include "support/log_capture.h"
#include "support/tier_env.h"
#include "tallowmere.h"

namespace {

// 16-bit planes of the model's output of one step, in the shape of the
// output, for the tone map reference.
struct planes16 {
    int width = 0, height = 0;
    std::vector<uint16_t> y, u, v;
};

planes16 model_step(tmtest::hdr_frame &f, int w, int h, int level) {
    // The 4:2:2 layouts store a chroma row per luma row; the pipeline reads the even ones.
    const int row_step = f.format >= 2 ? 2 : 1;
    planes16 p;
    p.width = w >> (level + 1);
    p.height = h >> (level + 1);
    p.y = tmtest::pow2_model([&](int x, int r) { return f.luma(x, r); }, w, h, level);
    p.u = tmtest::pow2_model([&](int x, int r) { return f.chroma(0, x, r * row_step); }, w / 2,
                             h / 2, level);
    p.v = tmtest::pow2_model([&](int x, int r) { return f.chroma(1, x, r * row_step); }, w / 2,
                             h / 2, level);
    return p;
}

// The 8-bit planes the reference tone map makes of model planes.
std::vector<std::vector<uint8_t>> tonemap_reference(const fused_hdr_kernel_plan *plan,
                                                    const planes16 &p) {
    const int cw = p.width / 2, ch = p.height / 2;
    std::vector<uint8_t> y(static_cast<size_t>(p.width) * p.height), u(cw * ch), v(cw * ch);
    fused_tonemap_apply_scalar(plan, p.y.data(), 2 * p.width, p.u.data(), 2 * cw, p.v.data(),
                               y.data(), p.width, u.data(), cw, v.data(), p.width, p.height);
    return {y, u, v};
}

struct layout_case {
    const char *name;
    uint32_t format;
};
void PrintTo(const layout_case &c, std::ostream *os) {
    *os << c.name;
}
const layout_case layouts[] = {
    {"planar_420", FUSED_FMT_PLANAR_420},
    {"semiplanar_420", FUSED_FMT_SEMIPLANAR_420},
    {"planar_422", FUSED_FMT_PLANAR_422},
    {"semiplanar_422", FUSED_FMT_SEMIPLANAR_422},
};

// The steps of a family in table order, shallowest first: the first and the
// last get both outputs, the second an 8-bit one only (hidden planes), the
// third a 16-bit one only; the 1:1 copy as well.
fused_hdr full_record(const tmtest::hdr_frame &f, uint32_t family = FUSED_FAMILY_POW2) {
    uint32_t steps[4];
    int n = 0;
    for (uint32_t bit = 1; bit <= 0x80; bit <<= 1)
        if (family & bit) steps[n++] = bit;
    fused_hdr h =
        tmtest::make_hdr(f, family, steps[0] | steps[2] | steps[3], steps[0] | steps[1] | steps[3]);
    h.tonemap_1x = 1;
    return h;
}

class HdrRunLayouts : public testing::TestWithParam<layout_case> {};

TEST_P(HdrRunLayouts, EveryOutputMatchesTheModelAndTheToneMap) {
    const struct {
        int width, height;
        uint16_t mask;
    } sizes[] = {{512, 64, 0x3FF}, {1024, 96, 0xFFFF}, {544, 32, 0x3FF}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        tmtest::hdr_frame f(size.width, size.height, GetParam().format);
        f.fill_random(tmtest::test_seed() + size.width, size.mask);
        fused_hdr h = full_record(f);
        ASSERT_GE(fused_hdr_init(&h), 0);
        ASSERT_EQ(h.effective_width, size.width);
        fused_hdr_run(&h, f.y, f.u, f.v);
        for (int level = 0; level < 4; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const int row = 2 * level + 1;
            const planes16 want = model_step(f, size.width, size.height, level);
            if (h.hdr_produced_flags & (1u << row)) {
                EXPECT_EQ(tmtest::plane16(h.hdr_outputs[row], 0), want.y);
                EXPECT_EQ(tmtest::plane16(h.hdr_outputs[row], 1), want.u);
                EXPECT_EQ(tmtest::plane16(h.hdr_outputs[row], 2), want.v);
            }
            if (h.sdr_produced_flags & (1u << row)) {
                const auto mapped = tonemap_reference(h.plan, want);
                for (int p = 0; p < 3; ++p)
                    EXPECT_EQ(tmtest::plane8(h.sdr_outputs[row], p), mapped[p]) << "plane " << p;
            }
        }
        // The 1:1 copy is the source's tone map.
        const fused_output &one = h.tonemap_1x_output;
        const int cw = size.width / 2, ch = size.height / 2;
        std::vector<uint8_t> y(static_cast<size_t>(size.width) * size.height), u(cw * ch),
            v(cw * ch);
        const int chroma_stride = f.format >= 2 ? 2 * f.uv_stride : f.uv_stride;
        if (f.interleaved())
            fused_tonemap_apply_p010_scalar(h.plan, f.y, f.y_stride, f.u, chroma_stride, y.data(),
                                            size.width, u.data(), cw, v.data(), size.width,
                                            size.height);
        else
            fused_tonemap_apply_scalar(h.plan, f.y, f.y_stride, f.u, chroma_stride, f.v, y.data(),
                                       size.width, u.data(), cw, v.data(), size.width, size.height);
        EXPECT_EQ(tmtest::plane8(one, 0), y);
        EXPECT_EQ(tmtest::plane8(one, 1), u);
        EXPECT_EQ(tmtest::plane8(one, 2), v);
        fused_hdr_free(&h);
    }
}

// The bytes every output holds over its written region, in record order.
std::vector<uint8_t> all_outputs(const fused_hdr &h) {
    std::vector<uint8_t> bytes;
    const auto append = [&](const fused_output &out, int sample_bytes) {
        if (!out.y) return;
        for (int p = 0; p < 3; ++p) {
            const int w = (p ? out.width / 2 : out.width) * sample_bytes;
            const int rows = p ? out.height / 2 : out.height;
            const int stride = p ? out.uv_stride : out.y_stride;
            const uint8_t *base = p == 0 ? out.y : p == 1 ? out.u : out.v;
            for (int r = 0; r < rows; ++r)
                bytes.insert(bytes.end(), base + static_cast<size_t>(r) * stride,
                             base + static_cast<size_t>(r) * stride + w);
        }
    };
    for (const fused_output &out : h.hdr_outputs) append(out, 2);
    for (const fused_output &out : h.sdr_outputs) append(out, 1);
    append(h.tonemap_1x_output, 1);
    return bytes;
}

void fill_all(const fused_hdr &h, uint8_t value) {
    const auto fill = [&](const fused_output &out) {
        if (!out.y) return;
        memset(out.y, value, static_cast<size_t>(out.y_stride) * out.height);
        memset(out.u, value, static_cast<size_t>(out.uv_stride) * (out.height / 2));
        memset(out.v, value, static_cast<size_t>(out.uv_stride) * (out.height / 2));
    };
    for (const fused_output &out : h.hdr_outputs) fill(out);
    for (const fused_output &out : h.sdr_outputs) fill(out);
    fill(h.tonemap_1x_output);
}

TEST_P(HdrRunLayouts, FourTwoTwoReadsOnlyEvenChromaRowsAndEveryRunCoversEverySample) {
    const uint32_t format = GetParam().format;
    const struct {
        uint32_t family;
        int width, height;
    } families[] = {{FUSED_FAMILY_POW2, 512, 64}, {FUSED_FAMILY_THIRDS, 768, 72}};
    for (const auto &fam : families) {
        SCOPED_TRACE(fam.family);
        tmtest::hdr_frame f(fam.width, fam.height, format);
        f.fill_random(tmtest::test_seed());
        fused_hdr h = full_record(f, fam.family);
        ASSERT_GE(fused_hdr_init(&h), 0);
        // Two patterns under the outputs: a sample a run leaves alone keeps its pattern.
        fill_all(h, 0x00);
        fused_hdr_run(&h, f.y, f.u, f.v);
        const std::vector<uint8_t> first = all_outputs(h);
        fill_all(h, 0xFF);
        fused_hdr_run(&h, f.y, f.u, f.v);
        EXPECT_TRUE(first == all_outputs(h)) << "some output sample is not written by every run";

        if (format >= 2) {
            // The same frame as 4:2:0 (its even chroma rows) gives the same outputs;
            // the odd rows of the 4:2:2 frame never matter.
            const int w = fam.width, hgt = fam.height;
            tmtest::hdr_frame even(w, hgt, format - 2);
            for (int r = 0; r < hgt; ++r)
                for (int x = 0; x < w; ++x) even.luma(x, r) = f.luma(x, r);
            for (int r = 0; r < hgt / 2; ++r)
                for (int x = 0; x < w / 2; ++x)
                    for (int c = 0; c < 2; ++c) even.chroma(c, x, r) = f.chroma(c, x, 2 * r);
            for (int r = 1; r < hgt; r += 2)
                for (int x = 0; x < w / 2; ++x)
                    for (int c = 0; c < 2; ++c) f.chroma(c, x, r) ^= 0x2AA;
            fused_hdr_run(&h, f.y, f.u, f.v);
            fused_hdr twin = full_record(even, fam.family);
            ASSERT_GE(fused_hdr_init(&twin), 0);
            fused_hdr_run(&twin, even.y, even.u, even.v);
            EXPECT_TRUE(all_outputs(h) == all_outputs(twin));
            fused_hdr_free(&twin);
        }
        fused_hdr_free(&h);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HdrRunLayouts, testing::ValuesIn(layouts),
                         [](const testing::TestParamInfo<layout_case> &p) {
                             return std::string(p.param.name);
                         });

TEST(HdrRun, UpscaleCopiesAreTheToneMapOfTheirLevels) {
    tmtest::hdr_frame f(128, 64, FUSED_FMT_SEMIPLANAR_420);
    f.fill_random(tmtest::test_seed());
    fused_hdr h = tmtest::make_hdr(f, FUSED_SCALE_2X, FUSED_SCALE_2X, FUSED_SCALE_2X);
    h.upscale_flags = 0x03;
    h.upscale_sdr_flags = 0x02;
    h.upscale_tail_1_5x = 1;
    h.upscale_sdr_tail_1_5x = 1;
    ASSERT_GE(fused_hdr_init(&h), 0);
    ASSERT_EQ(h.plan->up_sdr_mask, 0x02u | FUSED_UPSCALE_TAIL);
    fused_hdr_run(&h, f.y, f.u, nullptr);
    for (int i : {1, 5}) {
        SCOPED_TRACE(i);
        const fused_output &level = h.upscale_outputs[i];
        planes16 p;
        p.width = level.width;
        p.height = level.height;
        p.y = tmtest::plane16(level, 0);
        p.u = tmtest::plane16(level, 1);
        p.v = tmtest::plane16(level, 2);
        const auto mapped = tonemap_reference(h.plan, p);
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_EQ(tmtest::plane8(h.upscale_sdr_outputs[i], plane), mapped[plane]) << plane;
    }
    // The 2x level has no copy; its 8-bit descriptor stays empty.
    EXPECT_EQ(h.upscale_sdr_outputs[0].y, nullptr);
    // The downscale step runs too (a combined entry) and is tone-mapped.
    const auto mapped = tonemap_reference(h.plan, model_step(f, 128, 64, 0));
    EXPECT_EQ(tmtest::plane8(h.sdr_outputs[1], 0), mapped[0]);
    fused_hdr_free(&h);
}

int stub_calls = 0;
void recording_kernel(const fused_hdr_kernel_plan *, const uint16_t *, const uint16_t *,
                      const uint16_t *) {
    ++stub_calls;
}

TEST(HdrRun, MisalignedPlanesTakeTheScalarEntryAndNoteItOnce) {
    tmtest::hdr_frame f(512, 64, FUSED_FMT_SEMIPLANAR_420);
    f.fill_random(tmtest::test_seed());
    fused_hdr h = full_record(f);
    tmtest::log_capture errors;
    h.error_sink = errors.sink();
    ASSERT_GE(fused_hdr_init(&h), 0);
    fused_hdr_run(&h, f.y, f.u, nullptr);
    const std::vector<uint8_t> aligned = all_outputs(h);

    // The chosen entry is called for aligned planes (V is not needed here)...
    const fused_hdr_kernel_fn chosen = h.plan->kernel;
    h.plan->kernel = recording_kernel;
    stub_calls = 0;
    fused_hdr_run(&h, f.y, f.u, nullptr);
    EXPECT_EQ(stub_calls, 1);
    // ...and a misaligned one (an interleaved plane 16 bytes off) takes the
    // scalar entry instead, with the same outputs.
    std::vector<uint16_t> shifted(f.storage.size() + 32);
    uint16_t *uv =
        shifted.data() + ((64 - (reinterpret_cast<uintptr_t>(shifted.data()) & 63)) & 63) / 2 + 8;
    memcpy(uv, f.u, static_cast<size_t>(f.uv_stride) * (f.height / 2));
    fill_all(h, 0x5A);
    fused_hdr_run(&h, f.y, uv, nullptr);
    fused_hdr_run(&h, f.y, uv, nullptr);
    EXPECT_EQ(stub_calls, 1);
    h.plan->kernel = chosen;
    EXPECT_TRUE(all_outputs(h) == aligned);

    // Once per process, and without a line break.
    ASSERT_LE(errors.entries.size(), 1u);
    if (!errors.entries.empty()) {
        char expected[256];
        snprintf(expected, sizeof expected,
                 "tallowmere-hdr: source planes are not 32-byte aligned (Y=%p U=%p V=%p). Falling "
                 "back to scalar kernel. Performance will be significantly reduced.",
                 static_cast<void *>(f.y), static_cast<void *>(uv), static_cast<void *>(nullptr));
        EXPECT_EQ(errors.entries[0].level, FUSED_LOG_ERROR);
        EXPECT_EQ(errors.entries[0].text, expected);
    }
    fused_hdr_free(&h);
}

TEST(HdrRun, MissingPlanesAndFreedRecordsDoNothing) {
    tmtest::hdr_frame f(128, 64);
    f.fill_random(1);
    fused_hdr h = tmtest::make_hdr(f, FUSED_SCALE_2X, FUSED_SCALE_2X, FUSED_SCALE_2X);
    h.tonemap_1x = 1;
    ASSERT_GE(fused_hdr_init(&h), 0);
    fill_all(h, 0x77);
    const std::vector<uint8_t> before = all_outputs(h);
    fused_hdr_run(&h, nullptr, f.u, f.v);
    fused_hdr_run(&h, f.y, nullptr, f.v);
    fused_hdr_run(&h, f.y, f.u, nullptr);  // planar: V is needed
    EXPECT_TRUE(all_outputs(h) == before);
    fused_hdr_run(nullptr, f.y, f.u, f.v);
    fused_hdr_free(&h);
    fused_hdr_run(&h, f.y, f.u, f.v);
    fused_hdr_free(&h);
}

TEST(HdrRun, InterleavedSourceWithoutDeinterleaveBuffersGivesNeutralChroma) {
    tmtest::hdr_frame f(256, 32, FUSED_FMT_SEMIPLANAR_420);
    f.fill_random(tmtest::test_seed());
    fused_hdr h = tmtest::make_hdr(f, FUSED_SCALE_2X | FUSED_SCALE_4X, FUSED_SCALE_2X,
                                   FUSED_SCALE_2X | FUSED_SCALE_4X);
    tmtest::log_capture warnings;
    h.warning_sink = warnings.sink();
    // Allocations: the plan, 2x 16-bit and 8-bit planes, 4x 8-bit and hidden
    // planes, then the first de-interleave buffer.
    tallowmere::alloc_seam::fail_nth(1 + 3 + 3 + 3 + 3 + 1);
    const int32_t result = fused_hdr_init(&h);
    tallowmere::alloc_seam::fail_nth(0);
    ASSERT_GE(result, 0);
    ASSERT_EQ(h.plan->deint_u, nullptr);
    EXPECT_NE(warnings.all().find("tallowmere-hdr: failed to allocate P010 deinterleave buffers\n"),
              std::string::npos);
    for (int run = 0; run < 2; ++run) {
        fill_all(h, static_cast<uint8_t>(0x11 * run));
        fused_hdr_run(&h, f.y, f.u, nullptr);
        const planes16 want = model_step(f, 256, 32, 0);
        EXPECT_EQ(tmtest::plane16(h.hdr_outputs[1], 0), want.y);
        const std::vector<uint16_t> neutral(want.u.size(), 512);
        EXPECT_EQ(tmtest::plane16(h.hdr_outputs[1], 1), neutral);
        EXPECT_EQ(tmtest::plane16(h.hdr_outputs[1], 2), neutral);
        // The 4x 8-bit output is the tone map of luma with neutral chroma.
        planes16 quarter = model_step(f, 256, 32, 1);
        std::fill(quarter.u.begin(), quarter.u.end(), 512);
        std::fill(quarter.v.begin(), quarter.v.end(), 512);
        const auto mapped = tonemap_reference(h.plan, quarter);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(tmtest::plane8(h.sdr_outputs[3], p), mapped[p]);
    }
    fused_hdr_free(&h);
}

}  // namespace

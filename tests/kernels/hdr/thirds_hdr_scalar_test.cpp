// The 16-bit thirds scalar kernel, called directly with hand-made plans (the
// worked strip, flat planes and 12x pairing are in thirds_scalar_test.cpp):
// every level and every subset of levels against the per-sample model, edge
// cells included, on random frames in all four source layouts; the
// horizontal stages of one group; every in-bounds sample written (two fill
// patterns); the pool contract, the scratch carve and its once-only message;
// interleaved chroma without its buffers (neutral).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/sdr/thirds_layout.h"
#include "support/frame.h"
#include "support/hdr_frame.h"
#include "support/log_capture.h"
#include "support/thirds_model.h"

namespace {

constexpr uint32_t level_flags[4] = {FUSED_SCALE_1_5X, FUSED_SCALE_3X, FUSED_SCALE_6X,
                                     FUSED_SCALE_12X};
constexpr int level_index[4] = {0, 2, 4, 6};
constexpr int level_num[4] = {2, 1, 1, 1};
constexpr int level_den[4] = {3, 3, 6, 12};
constexpr uint32_t layouts[4] = {FUSED_FMT_PLANAR_420, FUSED_FMT_SEMIPLANAR_420,
                                 FUSED_FMT_PLANAR_422, FUSED_FMT_SEMIPLANAR_422};
constexpr uint16_t marker = 0xA5A5;

int32_t round_up(int64_t v, int64_t to) {
    return static_cast<int32_t>((v + to - 1) / to * to);
}

// The pool size of a plane width: the thirds scratch contract at two bytes a
// sample, rounded up to 64 bytes as init allocates it.
size_t pool_bytes(int32_t width) {
    return static_cast<size_t>(
        round_up(static_cast<int64_t>(tallowmere::thirds::scratch_bytes(width, 2)), 64));
}

// A plan built by hand over a frame, as init builds it: effective size
// width x height, one 16-bit plane set per requested level (sizes from the
// level's ratio unless `rows_of` overrides a level's height), strides rounded
// up to 32 bytes, de-interleave buffers for the semi-planar layouts and the
// contract's pool.
struct hand_plan {
    fused_hdr_kernel_plan plan;
    std::vector<std::unique_ptr<uint16_t[]>> planes;
    std::unique_ptr<uint8_t[]> pool;

    hand_plan(const tmtest::hdr_frame &f, int32_t width, int32_t height, uint32_t mask) {
        memset(&plan, 0, sizeof plan);
        plan.width = width;
        plan.height = height;
        plan.y_stride = f.y_stride;
        plan.uv_stride = f.format >= 2 ? 2 * f.uv_stride : f.uv_stride;
        plan.steps_mask = mask;
        plan.y_pitch = plan.y_stride / 2;
        plan.uv_pitch = plan.uv_stride / 2;
        plan.interleaved_uv = f.interleaved();
        for (int level = 0; level < 4; ++level) {
            if (!(mask & level_flags[level])) continue;
            fused_plane_set16 &step = plan.steps[level_index[level]];
            step.width = width * level_num[level] / level_den[level];
            step.height = height * level_num[level] / level_den[level];
            step.y_stride = round_up(2 * step.width, 32);
            step.uv_stride = round_up(2 * (step.width / 2), 32);
            step.y = allocate(step.y_stride / 2 * step.height);
            step.u = allocate(step.uv_stride / 2 * (step.height / 2));
            step.v = allocate(step.uv_stride / 2 * (step.height / 2));
        }
        if (plan.interleaved_uv) {
            plan.deint_stride = round_up(width / 2 * 2, 32);  // the even width, in bytes
            plan.deint_u = allocate(plan.deint_stride / 2 * (height / 2));
            plan.deint_v = allocate(plan.deint_stride / 2 * (height / 2));
        }
        plan.pool_size = pool_bytes(width);
        pool.reset(new uint8_t[plan.pool_size]);
        plan.pool = pool.get();
        fill(marker);
    }
    uint16_t *allocate(int64_t samples) {
        planes.emplace_back(new uint16_t[static_cast<size_t>(samples > 0 ? samples : 1)]);
        return planes.back().get();
    }
    // Every sample of every destination plane, padding included.
    void fill(uint16_t value) const {
        for (int level = 0; level < 4; ++level) {
            const fused_plane_set16 &step = plan.steps[level_index[level]];
            if (!step.y) continue;
            std::fill_n(step.y, step.y_stride / 2 * step.height, value);
            std::fill_n(step.u, step.uv_stride / 2 * (step.height / 2), value);
            std::fill_n(step.v, step.uv_stride / 2 * (step.height / 2), value);
        }
    }
    void run(const tmtest::hdr_frame &f) const {
        fused_kernel_thirds_hdr_scalar(&plan, f.y, f.u, f.interleaved() ? nullptr : f.v);
    }
};

// One destination plane of a level: 0 Y, 1 U, 2 V; pitch in samples.
struct dest_plane {
    const uint16_t *data;
    int w, h, pitch;
    uint16_t at(int r, int k) const { return data[static_cast<size_t>(r) * pitch + k]; }
};
dest_plane dest_of(const fused_plane_set16 &step, int plane) {
    if (plane == 0) return {step.y, step.width, step.height, step.y_stride / 2};
    return {plane == 1 ? step.u : step.v, step.width / 2, step.height / 2, step.uv_stride / 2};
}

// The effective region of a source plane as the kernel reads it: luma, or
// chroma c of every chroma row the plan reaches (every second stored row for
// the 4:2:2 layouts), packed.
std::vector<uint16_t> source_plane(tmtest::hdr_frame &f, int plane, int width, int height) {
    const int w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
    const int row_step = f.format >= 2 ? 2 : 1;
    std::vector<uint16_t> out;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            out.push_back(plane == 0 ? f.luma(x, r) : f.chroma(plane - 1, x, r * row_step));
    return out;
}

std::string describe(int w, int h, uint32_t mask, uint32_t format) {
    return std::to_string(w) + "x" + std::to_string(h) + " mask " + std::to_string(mask) +
           " layout " + std::to_string(format);
}

// Every in-bounds sample of every produced destination against the model;
// the samples between a row's width and its stride still hold the marker.
void expect_model(const hand_plan &hp, tmtest::hdr_frame &f, const std::string &label) {
    for (int level = 0; level < 4; ++level) {
        if (!(hp.plan.steps_mask & level_flags[level])) continue;
        for (int plane = 0; plane < 3; ++plane) {
            const std::vector<uint16_t> src = source_plane(f, plane, hp.plan.width, hp.plan.height);
            const int w = plane == 0 ? hp.plan.width : hp.plan.width / 2;
            const int h = plane == 0 ? hp.plan.height : hp.plan.height / 2;
            const tmtest::thirds_levels::plane_view<uint16_t> view{src.data(), w, h, w};
            const dest_plane dst = dest_of(hp.plan.steps[level_index[level]], plane);
            for (int r = 0; r < dst.h; ++r) {
                for (int k = 0; k < dst.w; ++k) {
                    const int want = tmtest::thirds_levels::model(level, view, r, k);
                    if (dst.at(r, k) != want) {
                        ADD_FAILURE()
                            << label << ": level " << level << " plane " << plane << " row " << r
                            << " col " << k << ": got " << dst.at(r, k) << ", model " << want;
                        return;
                    }
                }
                for (int k = dst.w; k < dst.pitch; ++k)
                    if (dst.at(r, k) != marker) {
                        ADD_FAILURE() << label << ": level " << level << " plane " << plane
                                      << " row " << r << ": padding column " << k << " written";
                        return;
                    }
            }
        }
    }
}

struct size_case {
    int32_t width, height;
    uint32_t mask;
};

// Effective sizes as crop-to-fit leaves them, covering every level and every
// coverage rule.
const size_case model_cases[] = {
    {768, 48, 0x55},   // every level
    {840, 120, 0x55},  // 6x width 140, 12x width 70
    {198, 66, 0x05},   // height an odd multiple of 6: partial chroma strip for 1.5x and 3x
    {102, 30, 0x04},   // 3x alone on a 15-row chroma plane
    {1923, 66, 0x01},  // 1.5x alone on 1924 wide: odd chroma width and a partial strip
    {99, 66, 0x01},    // chroma plane of 49 samples: 32 of 33 columns from whole groups
    {48, 6, 0x01},     // chroma plane of three rows: no whole strip at all
    {144, 12, 0x01},
};

TEST(HdrThirdsPlans, EveryLevelMatchesModelInEveryLayout) {
    for (uint32_t format : layouts)
        for (const size_case &c : model_cases) {
            const std::string label = describe(c.width, c.height, c.mask, format);
            tmtest::hdr_frame f(c.width, c.height, format);
            f.fill_random(tmtest::test_seed() + c.width * 7 + c.height + format, 0xFFFF);
            hand_plan hp(f, c.width, c.height, c.mask);
            hp.run(f);
            expect_model(hp, f, label);
        }
}

TEST(HdrThirdsPlans, EverySubsetMatchesModelInEveryLayout) {
    for (uint32_t format : layouts)
        for (uint32_t subset = 1; subset < 16; ++subset) {
            uint32_t mask = 0;
            for (int level = 0; level < 4; ++level)
                if (subset >> level & 1) mask |= level_flags[level];
            tmtest::hdr_frame f(480, 48, format);
            // 10-bit codes and full 16-bit samples: the mean of three differs
            // from the plain quotient only for sums from 32768.
            f.fill_random(tmtest::test_seed() + subset, subset % 2 ? 0xFFFF : 0x3FF);
            hand_plan hp(f, 480, 48, mask);
            hp.run(f);
            expect_model(hp, f, describe(480, 48, mask, format));
        }
}

// Every in-bounds destination sample is written on every run: the
// destinations hold the same values whether they held all zeros or all ones
// before the run, edge cells included.
TEST(HdrThirdsPlans, EveryInBoundsSampleWrittenWhateverThePlanesHeld) {
    const size_case cases[] = {
        {198, 66, 0x05}, {1923, 66, 0x01}, {99, 66, 0x01}, {48, 6, 0x01}, {1923, 42, 0x01}};
    for (uint32_t format : layouts)
        for (const size_case &c : cases) {
            tmtest::hdr_frame f(c.width, c.height, format);
            f.fill_random(tmtest::test_seed() ^ 0x1234u, 0x3FF);
            hand_plan hp(f, c.width, c.height, c.mask);
            std::vector<std::vector<uint16_t>> first;
            for (uint16_t pattern : {uint16_t{0x0000}, uint16_t{0xFFFF}}) {
                hp.fill(pattern);
                hp.run(f);
                std::vector<std::vector<uint16_t>> rows;
                for (int level = 0; level < 4; ++level) {
                    if (!(c.mask & level_flags[level])) continue;
                    for (int plane = 0; plane < 3; ++plane) {
                        const dest_plane dst = dest_of(hp.plan.steps[level_index[level]], plane);
                        for (int r = 0; r < dst.h; ++r)
                            rows.emplace_back(
                                &dst.data[static_cast<size_t>(r) * dst.pitch],
                                &dst.data[static_cast<size_t>(r) * dst.pitch] + dst.w);
                    }
                }
                if (first.empty())
                    first = rows;
                else
                    EXPECT_EQ(rows, first) << describe(c.width, c.height, c.mask, format);
            }
        }
}

// Luma columns repeating `columns`.
void fill_columns(tmtest::hdr_frame &f, const std::vector<uint16_t> &columns) {
    for (int r = 0; r < f.height; ++r)
        for (int x = 0; x < f.width; ++x) f.luma(x, r) = columns[x % columns.size()];
}
std::vector<uint16_t> luma_row(const hand_plan &hp, int level, int r) {
    const dest_plane dst = dest_of(hp.plan.steps[level_index[level]], 0);
    return std::vector<uint16_t>(&dst.data[static_cast<size_t>(r) * dst.pitch],
                                 &dst.data[static_cast<size_t>(r) * dst.pitch] + dst.w);
}
std::vector<uint16_t> repeat(const std::vector<uint16_t> &pattern, int count) {
    std::vector<uint16_t> v;
    while (static_cast<int>(v.size()) < count) v.push_back(pattern[v.size() % pattern.size()]);
    return v;
}

TEST(HdrThirdsPlans, HorizontalStagesOfOneGroup) {
    struct example {
        std::vector<uint16_t> columns;
        int level;
        std::vector<uint16_t> expected;  // repeating destination pattern
    };
    const example examples[] = {
        {{0, 3, 6}, 0, {1, 5}},
        {{10, 20, 200}, 0, {13, 140}},
        {{1, 1, 0}, 1, {0}},                  // truncates, does not round
        {{1, 1, 0, 5, 5, 5}, 2, {3}},         // avg2(0, 5)
        {{40000, 40000, 40000}, 1, {40001}},  // (120000 * 21846) >> 16
    };
    for (const example &ex : examples) {
        tmtest::hdr_frame f(96, 12);
        fill_columns(f, ex.columns);
        hand_plan hp(f, 96, 12, level_flags[ex.level]);
        hp.run(f);
        EXPECT_EQ(luma_row(hp, ex.level, 0),
                  repeat(ex.expected, hp.plan.steps[level_index[ex.level]].width))
            << ex.columns[0] << " level " << ex.level;
    }
}

// A destination of one sample per row gets nothing at 1.5x, and the rows
// after it still land where four rows per strip put them.
TEST(HdrThirdsPlans, OneWide1_5xDestinationWritesNothing) {
    tmtest::hdr_frame f(96, 12);
    f.fill_random(tmtest::test_seed(), 0x3FF);
    hand_plan hp(f, 96, 12, FUSED_SCALE_1_5X);
    hp.plan.steps[0].width = 1;
    hp.run(f);
    const dest_plane dst = dest_of(hp.plan.steps[0], 0);
    for (int r = 0; r < dst.h; ++r)
        for (int k = 0; k < dst.pitch; ++k) ASSERT_EQ(dst.at(r, k), marker) << r << " " << k;
}

// The pool init allocates (the contract rounded up to 64 bytes) is
// 16 W + 768 + 2 (W/6 + 1 + W/3) bytes rounded up to 64, and holds the
// largest carve (1.5x and 12x, luma) of every width.
TEST(HdrThirdsPlans, PoolContractHoldsTheLargestCarve) {
    for (int64_t w = 1; w <= 4000; ++w) {
        const int64_t regions[10] = {w, w, w, w, w, w, w / 3, w < 6 ? 1 : w / 6, w, w};
        int64_t end = 0;
        for (int64_t samples : regions) end = round_up(end, 64) + 2 * samples;
        const size_t stated =
            static_cast<size_t>(round_up(16 * w + 768 + 2 * (w / 6 + 1 + w / 3), 64));
        ASSERT_EQ(pool_bytes(static_cast<int32_t>(w)), stated) << w;
        ASSERT_LE(end, static_cast<int64_t>(stated)) << w;
    }
}

// Scratch regions for 1.5x alone on a 48-wide luma plane, 96 bytes a row:
// A .. G at 128-byte steps (G ends at 736), T3 32 bytes at 768, T6 16 bytes
// at 832, M 96 bytes at 896: 992 bytes. The 24-wide chroma passes need less.
TEST(HdrThirdsPlansDeathTest, ScratchShortageWarnsOnceAndWritesNothingOfThatPass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tmtest::hdr_frame f(48, 12, FUSED_FMT_SEMIPLANAR_420);
            f.fill_random(tmtest::test_seed(), 0x3FF);
            hand_plan hp(f, 48, 12, FUSED_SCALE_1_5X);
            const fused_hdr_kernel_plan full = hp.plan;
            const fused_plane_set16 &out = hp.plan.steps[0];
            auto untouched = [&](const uint16_t *plane, int samples) {
                for (int i = 0; i < samples; ++i)
                    if (plane[i] != marker) return false;
                return true;
            };
            const int luma = out.y_stride / 2 * out.height;
            const int chroma = out.uv_stride / 2 * (out.height / 2);
            int failures = 0;
            std::string err;
            // One byte short: the luma pass warns and writes nothing; the
            // chroma passes fit and run. Then a null pool, twice: silent.
            hp.plan.pool_size = 991;
            err += tmtest::capture_stderr([&] { hp.run(f); });
            failures += !untouched(out.y, luma);
            failures += untouched(out.u, chroma) || untouched(out.v, chroma);
            hp.plan.pool = nullptr;
            hp.plan.pool_size = 0;
            hp.fill(marker);
            for (int i = 0; i < 2; ++i) err += tmtest::capture_stderr([&] { hp.run(f); });
            failures +=
                !untouched(out.y, luma) + !untouched(out.u, chroma) + !untouched(out.v, chroma);
            // Exactly enough: every plane written.
            hp.plan = full;
            hp.plan.pool_size = 992;
            hp.fill(marker);
            err += tmtest::capture_stderr([&] { hp.run(f); });
            failures += untouched(out.y, luma);
            fputs(err.c_str(), stderr);
            exit(failures);
        },
        testing::ExitedWithCode(0),
        "^tallowmere: internal error: scratch pool exhausted - output for this frame is "
        "invalid\n$");
}

// No thirds level, or planes too short for a strip: nothing is written and
// nothing is printed, even without a pool.
TEST(HdrThirdsPlans, NothingToDoWritesNothing) {
    tmtest::hdr_frame f(768, 48);
    f.fill_random(tmtest::test_seed(), 0x3FF);
    hand_plan hp(f, 768, 48, 0x55);
    fused_hdr_kernel_plan plan = hp.plan;
    plan.steps_mask = FUSED_SCALE_2X | FUSED_SCALE_16X;
    plan.pool = nullptr;
    plan.pool_size = 0;
    EXPECT_EQ(tmtest::capture_stderr([&] { fused_kernel_thirds_hdr_scalar(&plan, f.y, f.u, f.v); }),
              "");
    plan = hp.plan;
    plan.height = 5;
    fused_kernel_thirds_hdr_scalar(&plan, f.y, f.u, f.v);
    for (int level = 0; level < 4; ++level)
        for (int plane = 0; plane < 3; ++plane) {
            const dest_plane dst = dest_of(hp.plan.steps[level_index[level]], plane);
            for (int i = 0; i < dst.pitch * dst.h; ++i)
                ASSERT_EQ(dst.data[i], marker) << level << " " << plane;
        }
}

// Semi-planar chroma without de-interleave buffers: the luma is downscaled,
// the chroma destinations are set to the neutral code, and neither the
// interleaved plane nor V is read as planar chroma.
TEST(HdrThirdsPlans, InterleavedChromaWithoutBuffersIsNeutral) {
    tmtest::hdr_frame f(480, 48, FUSED_FMT_SEMIPLANAR_420);
    f.fill_random(tmtest::test_seed(), 0x3FF);
    hand_plan hp(f, 480, 48, 0x55);
    hp.plan.deint_u = hp.plan.deint_v = nullptr;
    hp.plan.deint_stride = 0;
    hp.run(f);
    for (int level = 0; level < 4; ++level) {
        const std::vector<uint16_t> src = source_plane(f, 0, 480, 48);
        const tmtest::thirds_levels::plane_view<uint16_t> view{src.data(), 480, 48, 480};
        const dest_plane y = dest_of(hp.plan.steps[level_index[level]], 0);
        for (int r = 0; r < y.h; ++r)
            for (int k = 0; k < y.w; ++k)
                ASSERT_EQ(y.at(r, k), tmtest::thirds_levels::model(level, view, r, k));
        for (int plane = 1; plane < 3; ++plane) {
            const dest_plane dst = dest_of(hp.plan.steps[level_index[level]], plane);
            for (int r = 0; r < dst.h; ++r)
                for (int k = 0; k < dst.w; ++k) ASSERT_EQ(dst.at(r, k), 512) << level << plane;
        }
    }
}

}  // namespace

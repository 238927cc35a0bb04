// Out-of-memory walk of fused_scaler_init: for each configuration of a table,
// every allocation init makes is failed in turn through the allocator's seam.
// Each failure must take its own documented path (the output rejected with its
// message and result bit 2, -2 with everything released, or a logged scratch
// failure with init still succeeding); the following run must not crash and
// must write exactly what a clean init's run writes, minus what the failure
// removed; free must leave no block behind.
//
// The expected outcome of every failure point comes from a small model of
// init's allocation order below (downscale steps in table order, upscale
// levels, the tail, the plan, the line buffers, the pool), not from the
// library, so a path that logs the wrong text, leaks, or reports success for
// a lost output shows up at its point.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "common/cpu.h"
#include "scaler/scaler_internal.h"
#include "support/alloc_model.h"
#include "support/frame.h"
#include "support/log_capture.h"
#include "tallowmere.h"

namespace {

using tallowmere::alloc_seam::attempts;
using tallowmere::alloc_seam::fail_nth;
using tallowmere::alloc_seam::live_count;

// The model's own copy of the limit, tested with a strict greater-than. In up5_cap_tail the 16x
// level is 1024 << 4 = 16384 wide and passes, while 32x is 32768 wide and is rejected.
constexpr int64_t size_cap = 16384;
constexpr uint8_t marker = 0xA5;

// One configuration for the walk. The effective size is worked out by hand: predict computes from
// it and the library's record is held to it, so a new frame size or mask needs both values derived
// again.
struct init_case {
    const char *name;
    int32_t width, height;
    uint32_t requested, upscale;
    int32_t tail;
    uint32_t options;
    int32_t effective_width, effective_height;  // after crop-to-fit
};

// Small frames keep one run cheap: the walk runs the kernel once per point.
const init_case cases[] = {
    {"pow2_all", 640, 360, 0xAA, 0, 0, 0, 640, 352},
    {"thirds_all", 480, 270, 0x55, 0, 0, 0, 480, 264},
    {"pow2_2x_up3_tail", 96, 64, FUSED_SCALE_2X, 0x07, 1, 0, 96, 64},
    {"thirds_3x_up2", 192, 108, FUSED_SCALE_3X, 0x03, 0, 0, 192, 108},
    {"up5_cap_tail", 1024, 8, 0, 0x1F, 1, 0, 1024, 8},
    {"tail_only", 640, 360, 0, 0, 1, 0, 640, 360},
    {"thirds_1_5x_odd_width_tail", 196, 108, FUSED_SCALE_1_5X, 0, 1, 0, 195, 108},
    {"no_crop_16x_not_exact", 512, 200, FUSED_SCALE_2X | FUSED_SCALE_16X, 0, 0, FUSED_OPT_NO_CROP,
     512, 200},
    {"strict_chroma", 384, 256, FUSED_SCALE_2X | FUSED_SCALE_4X, 0, 0, FUSED_OPT_STRICT_CHROMA, 384,
     256},
    {"pow2_all_up5", 64, 32, 0xAA, 0x1F, 0, 0, 64, 32},
};

using tmtest::allocation_model;
using tmtest::format;

struct expected_init {
    int32_t result = 0;
    uint32_t produced = 0, rejected = 0, upscale_produced = 0;
    int32_t tail_produced = 0;
    bool lines = false, pool = false;  // scratch areas present after init
    std::vector<std::string> warnings, errors;
    uint64_t allocations = 0;
};

// The pool init asks for: the kernels' scratch contract (its sizes are
// pinned by init_test).
uint64_t pool_bytes(bool pow2, uint32_t produced, int64_t width) {
    return tallowmere::downscale_pool_bytes(pow2 ? 1 : 0, produced, width, 1);
}

// Replays init's decisions for one case; fail_at is the 1-based allocation to fail, and 0 fails
// none. Each take stands where init allocates, so moving one changes what later points mean. For
// pow2_2x_up3_tail the points are 3 planes for 2x, 9 for the levels, 3 for the tail, then plan,
// lines and pool: 18.
expected_init predict(const init_case &c, bool simd, uint64_t fail_at) {
    expected_init e;
    allocation_model alloc{fail_at};
    const int64_t W = c.effective_width, H = c.effective_height;
    // The result bits add up: 4 for a cropped source, 1 for scalar work, 2 for a rejected output.
    // A fatal failure later replaces the sum with -2.
    if (W != c.width || H != c.height) e.result |= 4;
    if (!simd) e.result |= 1;

    for (const fused_scale_step &step : fused_scale_steps) {
        if (!(c.requested & step.flag)) continue;
        // The division drops the fraction and the message prints what is left. In
        // no_crop_16x_not_exact, 200 / 16 gives 12, so the step is reported as 32x12 and refused
        // because 200 % 16 is 8.
        const int64_t w = step.num * W / step.den, h = step.num * H / step.den;
        std::string rejection;
        if ((step.num * W) % step.den || (step.num * H) % step.den) {
            rejection = format(
                "tallowmere: %s rejected: output dimensions %dx%d not exact (source %dx%d ratio "
                "%d/%d)\n",
                step.name, int(w), int(h), int(W), int(H), int(step.num), int(step.den));
        } else if ((w & 1) || (h & 1)) {
            rejection = format("tallowmere: %s rejected: output luma %dx%d has odd dimension\n",
                               step.name, int(w), int(h));
        } else if (w < 32 || h < 2) {
            rejection = format("tallowmere: %s rejected: output %dx%d is too small (min 32x2)\n",
                               step.name, int(w), int(h));
        } else if (simd && (w / 2) % 32 != 0) {
            // In strict_chroma the 4x output is 96 wide and its chroma 48, and 48 % 32 is 16. With
            // the option that is a rejection; without it the step is kept and bit 1 is set. The
            // scalar tier skips this test and accepts the step.
            if (c.options & FUSED_OPT_STRICT_CHROMA)
                rejection = format(
                    "tallowmere: %s rejected: chroma output width %d is not a multiple of 32 "
                    "(source %dx%d -> %dx scale luma %d -> chroma %d)\n",
                    step.name, int(w / 2), int(W), int(H), int(step.den), int(w), int(w / 2));
            else
                e.result |= 1;
        }
        // A step already refused does not reach take, so it adds no allocation point. That gives
        // strict_chroma 5 points under SIMD (3 planes, plan, pool) and 8 under scalar, where 4x
        // gets planes too.
        if (rejection.empty() && !alloc.take(3))
            rejection = format("tallowmere: %s rejected: out-of-memory allocating output planes\n",
                               step.name);
        if (rejection.empty()) {
            e.produced |= step.flag;
        } else {
            e.warnings.push_back(rejection);
            e.rejected |= step.flag;
            e.result |= 2;
        }
    }

    // Counting the set bits gives the depth because the masks in the table are contiguous from bit
    // 0: 0x07 is 3 levels, 0x1F is 5.
    int levels = 0;
    for (uint32_t f = c.upscale; f; f >>= 1) levels += f & 1;
    // One lost level takes down those above it. If a 2x plane fails in pow2_2x_up3_tail, then 4x,
    // 8x and the tail are rejected without allocating, which makes four warnings. The cap is
    // tested before the missing level, and that decides the text when both apply.
    for (int i = 1; i <= levels; ++i) {
        const int64_t w = W << i, h = H << i;
        std::string rejection;
        if (w > size_cap || h > size_cap)
            rejection =
                format("tallowmere: upscale level %dx rejected: output %dx%d exceeds size cap %d\n",
                       1 << i, int(w), int(h), int(size_cap));
        else if (i >= 2 && !(e.upscale_produced & (1u << (i - 2))))
            rejection = format(
                "tallowmere: upscale level %dx rejected: level %dx below it was not produced\n",
                1 << i, 1 << (i - 1));
        else if (!alloc.take(3))
            rejection = format("tallowmere: upscale level %dx rejected: out-of-memory\n", 1 << i);
        if (rejection.empty()) {
            e.upscale_produced |= 1u << (i - 1);
        } else {
            e.warnings.push_back(rejection);
            e.result |= 2;
        }
    }
    if (c.tail) {
        // Without levels the shift is by 0 and the tail works on the source, as in tail_only.
        // Three levels on 96x64 give a base of 768x512 and a tail of 1152x768.
        const int64_t bw = W << levels, bh = H << levels;
        // An odd base can still give an even output, since the half is dropped: 3 * 195 / 2 is
        // 292. The cap test below allows for this by comparing 3 * bw with 32769: bw = 10923
        // reaches exactly that, is 16384 wide and passes, while 10924 gives 16386 and fails.
        const int64_t tw = 3 * bw / 2, th = 3 * bh / 2;
        std::string rejection;
        if (levels >= 1 && !(e.upscale_produced & (1u << (levels - 1))))
            rejection = format(
                "tallowmere: upscale 1.5x tail rejected: deepest pow2 level %dx was not achieved\n",
                1 << levels);
        else if (3 * bw > 2 * size_cap + 1 || 3 * bh > 2 * size_cap + 1)
            rejection =
                format("tallowmere: upscale 1.5x tail rejected: output %dx%d exceeds size cap %d\n",
                       int(tw), int(th), int(size_cap));
        else if ((tw & 1) || (th & 1))
            rejection =
                format("tallowmere: upscale 1.5x tail rejected: output %dx%d has odd dimension\n",
                       int(tw), int(th));
        else if (!alloc.take(3))
            rejection = "tallowmere: upscale 1.5x tail rejected: out-of-memory\n";
        if (rejection.empty()) {
            e.tail_produced = 1;
        } else {
            e.warnings.push_back(rejection);
            e.result |= 2;
        }
    }

    const bool any_upscale = e.upscale_produced || e.tail_produced;
    // The masks return to zero because a failed init releases its outputs, but warnings logged
    // earlier stay in the list. The allocation count is saved here because both callers return
    // before the assignment at the end.
    const auto fail_init = [&](const char *message) {
        e.errors.push_back(message);
        e.result = -2;
        e.produced = e.rejected = e.upscale_produced = 0;
        e.tail_produced = 0;
        e.allocations = alloc.made;
    };
    // Losing the last output makes init fail. In tail_only, failing one of the first three
    // allocations rejects the tail, so the outcome is one warning, one error and -2.
    if (!e.produced && !any_upscale) {
        fail_init("tallowmere: no valid output steps after validation\n");
        return e;
    }
    if (!alloc.take(1)) {
        fail_init("tallowmere: out-of-memory allocating internal state\n");
        return e;
    }
    if (any_upscale) {
        // One allocation backs both line pointers of the plan, so they are present or absent
        // together. Its loss sets no result bit; the warning and the null pointers are the only
        // signs.
        e.lines = alloc.take(1);
        if (!e.lines)
            e.warnings.push_back("tallowmere: failed to allocate upscale scratch buffer\n");
    }
    if (e.produced) {
        e.pool = alloc.take(1);
        if (!e.pool) {
            const bool pow2 = !(c.requested & 0x55u);
            e.warnings.push_back(
                format("tallowmere: failed to allocate downscale scratch pool (%zu bytes)\n",
                       size_t(pool_bytes(pow2, e.produced, W))));
        }
    }
    e.allocations = alloc.made;
    return e;
}

std::vector<std::string> texts(const tmtest::log_capture &log, int32_t level) {
    std::vector<std::string> out;
    for (const auto &entry : log.entries) {
        EXPECT_EQ(entry.level, level) << entry.text;
        out.push_back(entry.text);
    }
    return out;
}

struct run_snapshot {
    std::vector<uint8_t> downscale[8];
    std::vector<uint8_t> upscale[6];
};

// Pre-fills every output with the marker, runs one frame and records what it wrote.
run_snapshot run_once(fused_scaler *s, const tmtest::frame &f) {
    // The fill has to precede every run: bytes a kernel skips then hold the marker in the
    // reference and in the walk alike, and a kernel that writes nothing can be recognised.
    tmtest::fill_outputs(*s, marker);
    fused_scaler_run(s, f.y, f.u, f.v);
    run_snapshot snap;
    for (int i = 0; i < 8; ++i) snap.downscale[i] = tmtest::written_region(s->outputs[i]);
    for (int i = 0; i < 6; ++i) snap.upscale[i] = tmtest::written_region(s->upscale_outputs[i]);
    return snap;
}

bool untouched(const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes)
        if (b != marker) return false;
    return true;
}

// Forces the scalar tier for one test through the environment switch and a
// fresh detection; the detected tier is restored afterwards.
struct tier_choice {
    const char *name;
    bool force_scalar;
};
void PrintTo(const tier_choice &tier, std::ostream *os) {
    *os << tier.name;
}

class InitAllocationFailure : public testing::TestWithParam<tier_choice> {
  protected:
    // The switch must be set before the reset, so that the next detection sees it. simd_ is taken
    // from the tier actually chosen, not from the parameter, so predictions also hold on a machine
    // without SIMD.
    void SetUp() override {
        if (GetParam().force_scalar) setenv("TALLOWMERE_FORCE_SCALAR", "1", 1);
        fused_detect_cpu_reset();
        simd_ = tallowmere::choose_tier(*fused_detect_cpu()) != tallowmere::kernel_tier::scalar;
    }
    // The switch goes first and the reset second, so that the next detection is no longer forced
    // to scalar.
    void TearDown() override {
        unsetenv("TALLOWMERE_FORCE_SCALAR");
        fused_detect_cpu_reset();
    }
    bool simd_ = false;
};

// Whether the downscale kernel of this tier still writes its outputs without a
// pool: only the thirds SIMD tiers do, and only without 12x.
bool downscale_survives_missing_pool(const init_case &c, bool simd, uint32_t produced) {
    // thirds_3x_up2 takes this path under SIMD: the lost pool is logged, yet its downscale output
    // must still equal the reference.
    return simd && (c.requested & 0x55u) && !(produced & FUSED_SCALE_12X);
}

TEST_P(InitAllocationFailure, EveryAllocationPointTakesItsPath) {
    for (const init_case &c : cases) {
        SCOPED_TRACE(c.name);
        tmtest::frame f(c.width, c.height);
        f.fill_random(tmtest::test_seed());
        const uint64_t live_before = live_count();

        // Clean init: the model must agree with the library on every field and
        // on the number of allocation points.
        tmtest::log_capture clean_warn, clean_err;
        fused_scaler clean = tmtest::make_scaler(f, c.requested, c.upscale, c.tail);
        clean.options = c.options;
        clean.warning_sink = clean_warn.sink();
        clean.error_sink = clean_err.sink();
        // The counter keeps running across inits, so this init's points are a difference. The
        // match with the model is asserted fatally below, because the walk numbers its failures by
        // these points.
        const uint64_t before = attempts();
        const int32_t clean_result = fused_scaler_init(&clean);
        const uint64_t points = attempts() - before;
        const expected_init want_clean = predict(c, simd_, 0);
        ASSERT_EQ(clean_result, want_clean.result);
        ASSERT_EQ(points, want_clean.allocations);
        EXPECT_EQ(texts(clean_warn, FUSED_LOG_WARNING), want_clean.warnings);
        EXPECT_EQ(texts(clean_err, FUSED_LOG_ERROR), want_clean.errors);
        EXPECT_EQ(clean.effective_width, c.effective_width);
        EXPECT_EQ(clean.effective_height, c.effective_height);
        run_snapshot reference;
        if (clean_result >= 0) reference = run_once(&clean, f);
        fused_scaler_free(&clean);
        ASSERT_EQ(live_count(), live_before);

        for (uint64_t point = 1; point <= points; ++point) {
            SCOPED_TRACE("failing allocation " + std::to_string(point) + " of " +
                         std::to_string(points));
            const expected_init want = predict(c, simd_, point);
            // Taken anew for each point, so that a block leaked at one point is not reported again
            // at the later ones.
            const uint64_t live_at_point = live_count();
            tmtest::log_capture warn, err;
            fused_scaler s = tmtest::make_scaler(f, c.requested, c.upscale, c.tail);
            s.options = c.options;
            s.warning_sink = warn.sink();
            s.error_sink = err.sink();
            // Armed last, so that counting starts at init's first allocation. It is disarmed right
            // after init, so that the run and the next point's setup are not hit.
            fail_nth(point);
            const int32_t result = fused_scaler_init(&s);
            fail_nth(0);

            EXPECT_EQ(result, want.result);
            EXPECT_EQ(texts(warn, FUSED_LOG_WARNING), want.warnings);
            EXPECT_EQ(texts(err, FUSED_LOG_ERROR), want.errors);
            EXPECT_EQ(s.produced_flags, want.produced);
            EXPECT_EQ(s.rejected_flags, want.rejected);
            EXPECT_EQ(s.upscale_produced_flags, want.upscale_produced);
            EXPECT_EQ(s.upscale_tail_produced, want.tail_produced);
            // Slot i belongs to mask bit i. A rejected step must show a null Y pointer even when
            // the plane that failed was its U or V.
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(s.outputs[i].y != nullptr, (want.produced & (1u << i)) != 0) << i;
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(s.upscale_outputs[i].y != nullptr,
                          (want.upscale_produced & (1u << i)) != 0)
                    << i;
            EXPECT_EQ(s.upscale_outputs[5].y != nullptr, want.tail_produced != 0);

            // The live count is checked before free is called, because a failed init must have
            // released everything itself. Running and freeing the dead record must then change
            // nothing.
            if (result < 0) {
                EXPECT_EQ(s.plan, nullptr);
                EXPECT_EQ(live_count(), live_at_point) << "a failed init kept blocks";
                fused_scaler_run(&s, f.y, f.u, f.v);  // must do nothing
                fused_scaler_free(&s);
                EXPECT_EQ(live_count(), live_at_point);
                continue;
            }
            ASSERT_NE(s.plan, nullptr);
            EXPECT_EQ(s.plan->steps_mask, want.produced);
            EXPECT_EQ(s.plan->pool != nullptr, want.pool);
            if (!want.pool) {
                EXPECT_EQ(s.plan->pool_size, 0u);
            }
            EXPECT_EQ(s.plan->up_line0 != nullptr, want.lines);
            EXPECT_EQ(s.plan->up_line1 != nullptr, want.lines);

            const run_snapshot got = run_once(&s, f);
            // A lost pool may silence the downscale outputs only, and lost line buffers the
            // upscale outputs only; the other group must still match the reference byte for byte.
            const bool downscale_written =
                want.pool || downscale_survives_missing_pool(c, simd_, want.produced);
            for (int i = 0; i < 8; ++i) {
                if (!(want.produced & (1u << i))) continue;
                if (downscale_written)
                    EXPECT_TRUE(got.downscale[i] == reference.downscale[i])
                        << fused_scale_steps[i].name << " differs from a clean init's run";
                else
                    EXPECT_TRUE(untouched(got.downscale[i]))
                        << fused_scale_steps[i].name << " written without a scratch pool";
            }
            for (int i = 0; i < 6; ++i) {
                // Slots 0 to 4 are the 2x to 32x levels; slot 5 is the tail, which has its own
                // field instead of a mask bit.
                const bool produced =
                    i < 5 ? (want.upscale_produced & (1u << i)) != 0 : want.tail_produced != 0;
                if (!produced) continue;
                if (want.lines)
                    EXPECT_TRUE(got.upscale[i] == reference.upscale[i])
                        << "upscale output " << i << " differs from a clean init's run";
                else
                    EXPECT_TRUE(untouched(got.upscale[i]))
                        << "upscale output " << i << " written without line buffers";
            }
            fused_scaler_free(&s);
            EXPECT_EQ(live_count(), live_at_point) << "free left blocks behind";
            // A second free of the same record must be harmless.
            fused_scaler_free(&s);
            EXPECT_EQ(live_count(), live_at_point);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, InitAllocationFailure,
                         testing::Values(tier_choice{"detected", false},
                                         tier_choice{"scalar", true}),
                         [](const testing::TestParamInfo<tier_choice> &param) {
                             // GoogleTest appends this to the test name, so tier names must be
                             // unique and use only letters, digits and underscores.
                             return std::string(param.param.name);
                         });

}  // namespace

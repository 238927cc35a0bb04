// fused_hdr_init: every configuration check with its message, sink, level and
// code, in order; crop-to-fit, per-step acceptance with 16-bit, 8-bit and
// hidden planes, the upscale chain and its copies, the 1:1 output, the plan's
// buffers and the kernel table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "support/log_capture.h"
#include "support/tier_env.h"
#include "tallowmere.h"

namespace {

// A valid 1920x1080 planar 4:2:0 request for a 16-bit 2x output, which each
// case edits.
fused_hdr base_record() {
    // Cleared with memset so that padding bytes are defined as well: one test compares whole
    // records with memcmp.
    fused_hdr h;
    memset(&h, 0, sizeof h);
    h.src_width = 1920;
    h.src_height = 1080;
    // The smallest strides allowed: 1920 samples of 2 bytes, and 960 chroma samples of 2 bytes.
    // Any case that lowers one of them fails the stride check.
    h.src_y_stride = 3840;
    h.src_uv_stride = 1920;
    h.requested_flags = FUSED_SCALE_2X;
    h.hdr_flags = FUSED_SCALE_2X;
    return h;
}

// Owns one record together with the captures its sinks write to. The destructor frees the record
// in its body, before the captures are destroyed.
struct init_outcome {
    fused_hdr h;
    int32_t result = 0;
    tmtest::log_capture errors, warnings;

    // Takes a plain function pointer, so the lambdas passed in cannot capture. Tests that need a
    // varying value hand it over in a static variable.
    explicit init_outcome(void (*edit)(fused_hdr &)) {
        configure(edit);
        result = fused_hdr_init(&h);
    }
    // Leaves the record unset for tests that call init themselves. `configure` must run before the
    // object goes out of scope, because the destructor frees whatever the record holds.
    init_outcome() = default;
    void configure(void (*edit)(fused_hdr &)) {
        h = base_record();
        edit(h);
        // Installed after the edit, so no case can replace the sinks by accident.
        h.error_sink = errors.sink();
        h.warning_sink = warnings.sink();
    }
    // Runs after failed inits too, so each such test also passes a rejected record to free.
    ~init_outcome() { fused_hdr_free(&h); }
    init_outcome(const init_outcome &) = delete;
    init_outcome &operator=(const init_outcome &) = delete;

    // The warnings other than the tone-map tables' summary.
    std::vector<std::string> rejections() const {
        std::vector<std::string> out;
        for (const auto &e : warnings.entries) {
            EXPECT_EQ(e.level, FUSED_LOG_WARNING) << e.text;
            // Matches the prefix only, since the rest of that summary line depends on the
            // settings.
            if (e.text.rfind("tallowmere: tone map LUTs generated", 0) != 0) out.push_back(e.text);
        }
        return out;
    }
};

bool zero(const fused_output &out) {
    // Compares the whole structure, so a leftover stride or size is noticed even when the pointers
    // are null.
    static const fused_output none{};
    return memcmp(&out, &none, sizeof none) == 0;
}

TEST(HdrInit, NullRecord) {
    EXPECT_EQ(fused_hdr_init(nullptr), -3);
}

struct check_case {
    const char *what;
    void (*edit)(fused_hdr &);
    int32_t code;
    const char *message;
};

// Most rows contain a single fault. Those with two fix the order of the checks, because only the
// first fault may be reported.
const check_case checks[] = {
    {"odd width before strides",
     [](fused_hdr &h) {
         // The zero stride is a fault too, yet -3 is expected: dimensions are checked before
         // strides.
         h.src_width = 1921;
         h.src_y_stride = 0;
     },
     -3, "tallowmere-hdr: src_width=1921 src_height=1080 must be positive and even\n"},
    {"zero height", [](fused_hdr &h) { h.src_height = 0; }, -3,
     "tallowmere-hdr: src_width=1920 src_height=0 must be positive and even\n"},
    {"negative width", [](fused_hdr &h) { h.src_width = -4; }, -3,
     "tallowmere-hdr: src_width=-4 src_height=1080 must be positive and even\n"},
    {"y stride below twice the width", [](fused_hdr &h) { h.src_y_stride = 3808; }, -4,
     "tallowmere-hdr: src_y_stride=3808 must be >= 3840 and a multiple of 32\n"},
    {"y stride not a multiple of 32", [](fused_hdr &h) { h.src_y_stride = 3856; }, -4,
     "tallowmere-hdr: src_y_stride=3856 must be >= 3840 and a multiple of 32\n"},
    {"planar uv stride too small", [](fused_hdr &h) { h.src_uv_stride = 1888; }, -4,
     "tallowmere-hdr: src_uv_stride=1888 must be >= 1920 and a multiple of 32\n"},
    {"uv stride not a multiple of 32", [](fused_hdr &h) { h.src_uv_stride = 1936; }, -4,
     "tallowmere-hdr: src_uv_stride=1936 must be >= 1920 and a multiple of 32\n"},
    {"semi-planar 4:2:0 needs 4 bytes per chroma column",
     [](fused_hdr &h) { h.src_format = FUSED_FMT_SEMIPLANAR_420; }, -4,
     "tallowmere-hdr: src_uv_stride=1920 must be >= 3840 and a multiple of 32\n"},
    {"semi-planar 4:2:2 likewise", [](fused_hdr &h) { h.src_format = FUSED_FMT_SEMIPLANAR_422; },
     -4, "tallowmere-hdr: src_uv_stride=1920 must be >= 3840 and a multiple of 32\n"},
    {"unknown format with a planar stride", [](fused_hdr &h) { h.src_format = 5; }, -1,
     "tallowmere-hdr: src_format=5 is invalid (must be 0..3)\n"},
    {"unknown format below the planar stride",
     [](fused_hdr &h) {
         // Both the format and the stride are wrong, and the stride is reported. The stride check
         // comes first and measures an unknown format by the planar minimum of 1920.
         h.src_format = 5;
         h.src_uv_stride = 1888;
     },
     -4, "tallowmere-hdr: src_uv_stride=1888 must be >= 1920 and a multiple of 32\n"},
    {"format printed signed", [](fused_hdr &h) { h.src_format = 0xFFFFFFFFu; }, -1,
     "tallowmere-hdr: src_format=-1 is invalid (must be 0..3)\n"},
    {"transfer", [](fused_hdr &h) { h.src_transfer = 2; }, -1,
     "tallowmere-hdr: src_transfer=2 is invalid (must be 0 or 1)\n"},
    {"source range", [](fused_hdr &h) { h.tonemap.src_range = 2; }, -1,
     "tallowmere-hdr: tonemap src_range=2/dst_range=0 invalid (must be FUSED_RANGE_LIMITED or "
     "FUSED_RANGE_FULL)\n"},
    {"destination range", [](fused_hdr &h) { h.tonemap.dst_range = 7; }, -1,
     "tallowmere-hdr: tonemap src_range=0/dst_range=7 invalid (must be FUSED_RANGE_LIMITED or "
     "FUSED_RANGE_FULL)\n"},
    {"hdr_flags outside the request, before the family check",
     [](fused_hdr &h) {
         // 4x and 1.5x belong to different families, so this request would also fail the family
         // check. The subset message must come first.
         h.requested_flags = FUSED_SCALE_4X | FUSED_SCALE_1_5X;
         h.hdr_flags = FUSED_SCALE_2X;
     },
     -1, "tallowmere-hdr: hdr_flags 0x02 contains bits not in requested_flags 0x09\n"},
    {"sdr_flags outside the request", [](fused_hdr &h) { h.sdr_flags = 0x08; }, -1,
     "tallowmere-hdr: sdr_flags 0x08 contains bits not in requested_flags 0x02\n"},
    {"no output at all", [](fused_hdr &h) { h.hdr_flags = 0; }, -1,
     "tallowmere-hdr: hdr_flags | sdr_flags is zero and tonemap_1x is not set; need at least one "
     "output\n"},
    {"custom curve without a table, HDR outputs only",
     [](fused_hdr &h) { h.tonemap.curve = FUSED_TONEMAP_CUSTOM; }, -1,
     "tallowmere-hdr: FUSED_TONEMAP_CUSTOM requires non-NULL custom_lut\n"},
    {"unknown step bits", [](fused_hdr &h) { h.requested_flags = 0x102; }, -1,
     "tallowmere-hdr: requested_flags 0x00000102 contains unknown bits\n"},
    {"unknown upscale bits", [](fused_hdr &h) { h.upscale_flags = 0x20; }, -1,
     "tallowmere-hdr: upscale_flags 0x00000020 contains unknown bits\n"},
    {"upscale without 2x", [](fused_hdr &h) { h.upscale_flags = 0x02; }, -1,
     "tallowmere-hdr: upscale_flags 0x02 is not a contiguous prefix\n"},
    {"upscale hole", [](fused_hdr &h) { h.upscale_flags = 0x05; }, -1,
     "tallowmere-hdr: upscale_flags 0x05 is not a contiguous prefix\n"},
    {"upscale 4x and 8x", [](fused_hdr &h) { h.upscale_flags = 0x06; }, -1,
     "tallowmere-hdr: upscale_flags 0x06 is not a contiguous prefix\n"},
    {"8-bit copy of a level not requested",
     [](fused_hdr &h) {
         h.upscale_flags = 0x01;
         h.upscale_sdr_flags = 0x02;
     },
     -1, "tallowmere-hdr: upscale_sdr_flags 0x02 is not a subset of upscale_flags 0x01\n"},
    {"8-bit tail copy without the tail", [](fused_hdr &h) { h.upscale_sdr_tail_1_5x = 1; }, -1,
     "tallowmere-hdr: upscale_sdr_tail_1_5x requires upscale_tail_1_5x\n"},
    {"families mixed", [](fused_hdr &h) { h.requested_flags = 0x03; }, -1,
     "tallowmere-hdr: requested_flags 0x03 mixes thirds and pow2 families\n"},
    {"crop leaves nothing",
     [](fused_hdr &h) {
         // For 16x the size is cut to a multiple of 32: 30 becomes 0 while 64 stays, hence 0x64 in
         // the message. The strides are valid, so the earlier checks pass.
         h.src_width = 30;
         h.src_height = 64;
         h.src_y_stride = 64;
         h.src_uv_stride = 32;
         h.requested_flags = h.hdr_flags = FUSED_SCALE_16X;
     },
     -3, "tallowmere-hdr: after crop-to-fit, effective dimensions 0x64 are non-positive\n"},
};

TEST(HdrInit, ConfigurationChecksInOrder) {
    for (const check_case &c : checks) {
        SCOPED_TRACE(c.what);
        init_outcome o;
        o.configure(c.edit);
        // A plan pointer from an earlier init must survive a failed check.
        fused_hdr_kernel_plan *const held = reinterpret_cast<fused_hdr_kernel_plan *>(0x40);
        // The address is made up and must not be dereferenced. A failing check has to return
        // before init touches or replaces the plan.
        o.h.plan = held;
        const fused_hdr before = o.h;
        EXPECT_EQ(fused_hdr_init(&o.h), c.code);
        // Exactly one message: init stops at the first failed check.
        ASSERT_EQ(o.errors.entries.size(), 1u);
        EXPECT_EQ(o.errors.entries[0].level, FUSED_LOG_ERROR);
        EXPECT_EQ(o.errors.entries[0].text, c.message);
        EXPECT_TRUE(o.warnings.entries.empty());
        // Nothing written: every byte of the record is as it was.
        EXPECT_EQ(memcmp(&before, &o.h, sizeof before), 0);
        // The destructor would otherwise pass the made-up address on to free.
        o.h.plan = nullptr;
    }
}

TEST(HdrInit, ValidEdgeConfigurations) {
    // Settings close to a rejected one that must still be accepted.
    const struct {
        const char *what;
        void (*edit)(fused_hdr &);
    } valid[] = {
        {"upscale-only",
         [](fused_hdr &h) {
             h.requested_flags = h.hdr_flags = 0;
             h.upscale_flags = 0x01;
         }},
        {"upscale 2x and 4x", [](fused_hdr &h) { h.upscale_flags = 0x03; }},
        {"2x and 4x", [](fused_hdr &h) { h.requested_flags = 0x0A; }},
        {"non-positive nits mean the defaults",
         [](fused_hdr &h) {
             // Both values are non-positive, one zero and one negative, and an 8-bit output is
             // added because the tables are built only for one.
             h.sdr_flags = FUSED_SCALE_2X;
             h.tonemap.peak_nits = 0;
             h.tonemap.target_nits = -5;
         }},
        {"semi-planar with the 4-byte minimum",
         [](fused_hdr &h) {
             h.src_format = FUSED_FMT_SEMIPLANAR_420;
             h.src_uv_stride = 3840;
         }},
    };
    for (const auto &c : valid) {
        SCOPED_TRACE(c.what);
        init_outcome o(c.edit);
        EXPECT_GE(o.result, 0);
        EXPECT_TRUE(o.errors.entries.empty());
        EXPECT_NE(o.h.plan, nullptr);
    }
    // The defaults reach the tables' summary.
    init_outcome o(valid[3].edit);
    // Index 3 is the nits row above, so inserting a row before it would test the wrong
    // configuration. The summary has to name 1000 and 100, not the 0 and -5 that were given.
    ASSERT_EQ(o.warnings.entries.size(), 1u);
    EXPECT_NE(o.warnings.all().find("peak=1000 target=100"), std::string::npos);
}

class HdrInitTiers : public testing::TestWithParam<tmtest::forced_tier> {
  protected:
    void SetUp() override {
        tier_.reset(new tmtest::scoped_tier(GetParam()));
        // Read after the override is in place, so it reflects the forced tier and not just the
        // CPU.
        simd_ = fused_simd_available() != 0;
        if (GetParam() != tmtest::forced_tier::scalar && !simd_)
            GTEST_SKIP() << "no vector tier on this machine";
    }
    void TearDown() override { tier_.reset(); }
    std::unique_ptr<tmtest::scoped_tier> tier_;
    bool simd_ = false;
};

TEST_P(HdrInitTiers, SixteenthCropsAndTakesTheSlowPathOrIsRejected) {
    init_outcome lenient([](fused_hdr &h) { h.requested_flags = h.hdr_flags = FUSED_SCALE_16X; });
    // 5 is bit 4 for the crop plus bit 1 for the slow path. The height is cut to a multiple of 32,
    // 33 x 32 = 1056, while 1920 = 60 x 32 stays whole. At 16x that gives 120 x 66.
    EXPECT_EQ(lenient.result, 5);
    EXPECT_EQ(lenient.h.effective_width, 1920);
    EXPECT_EQ(lenient.h.effective_height, 1056);
    const fused_output &out = lenient.h.hdr_outputs[7];
    EXPECT_EQ(out.width, 120);
    EXPECT_EQ(out.height, 66);
    EXPECT_EQ(out.y_stride, 256);   // 240 bytes rounded up
    EXPECT_EQ(out.uv_stride, 128);  // 120 bytes rounded up
    // Expected in every tier. The vector tiers fall back because the chroma output is 60 wide,
    // which is not a multiple of 32; the scalar tier marks all its outputs.
    EXPECT_EQ(out.scalar_fallback, 1);
    EXPECT_TRUE(lenient.rejections().empty());

    init_outcome strict([](fused_hdr &h) {
        h.requested_flags = h.hdr_flags = FUSED_SCALE_16X;
        // With this option the same step is refused instead of taking the slow path.
        h.options = FUSED_OPT_STRICT_CHROMA;
    });
    if (!simd_) {
        EXPECT_EQ(strict.result, 5);  // the chroma rule is a vector-tier rule
        EXPECT_TRUE(strict.rejections().empty());
        return;
    }
    // Only the step is rejected, but it was the only output requested, so the init as a whole
    // fails.
    EXPECT_EQ(strict.result, -2);
    EXPECT_EQ(strict.rejections(),
              std::vector<std::string>{
                  "tallowmere-hdr: FUSED_SCALE_16X rejected: chroma output width 60 is not a "
                  "multiple of 32 (source 1920x1056 -> 16x scale luma 120 -> chroma 60)\n"});
    ASSERT_EQ(strict.errors.entries.size(), 1u);
    EXPECT_EQ(strict.errors.entries[0].text,
              "tallowmere-hdr: no valid output steps after validation\n");
    EXPECT_EQ(strict.h.plan, nullptr);
    EXPECT_EQ(strict.h.rejected_flags, 0u);  // cleared by the release
}

TEST_P(HdrInitTiers, EveryOutputCarriesTheTierAndTheKernelIsFromTheTable) {
    using tallowmere_kernel = fused_hdr_kernel_fn;
    // The index into `names` and `entries`: 0 scalar, 1 AVX2, 2 AVX-512. The native case depends
    // on the CPU, and with AVX-512 disabled the best possible is AVX2.
    const int tier = !simd_                                         ? 0
                     : GetParam() == tmtest::forced_tier::no_avx512 ? 1
                     : fused_detect_cpu()->avx512                   ? 2
                                                                    : 1;
    static const char *const names[] = {"scalar", "avx2", "avx512"};
    const struct {
        const char *what;
        void (*edit)(fused_hdr &);
        tallowmere_kernel entries[3];
    } table[] = {
        {"pow2",
         [](fused_hdr &) {},
         {fused_kernel_pow2_hdr_scalar, fused_kernel_pow2_hdr_avx2, fused_kernel_pow2_hdr_avx512}},
        {"pow2 with upscale",
         [](fused_hdr &h) { h.upscale_flags = 0x01; },
         {fused_kernel_pow2_up_hdr_scalar, fused_kernel_pow2_up_hdr_avx2,
          fused_kernel_pow2_up_hdr_avx512}},
        {"thirds",
         [](fused_hdr &h) { h.requested_flags = h.hdr_flags = FUSED_SCALE_3X; },
         {fused_kernel_thirds_hdr_scalar, fused_kernel_thirds_hdr_avx2,
          fused_kernel_thirds_hdr_avx512}},
        {"thirds with the tail",
         [](fused_hdr &h) {
             h.src_width = 960;
             h.src_height = 540;
             h.src_y_stride = 1920;
             h.src_uv_stride = 960;
             h.requested_flags = h.hdr_flags = FUSED_SCALE_3X;
             h.upscale_tail_1_5x = 1;
         },
         {fused_kernel_thirds_up_hdr_scalar, fused_kernel_thirds_up_hdr_avx2,
          fused_kernel_thirds_up_hdr_avx512}},
        {"upscale only",
         [](fused_hdr &h) {
             h.requested_flags = h.hdr_flags = 0;
             h.upscale_flags = 0x01;
         },
         {fused_kernel_upscale_hdr_scalar, fused_kernel_upscale_hdr_avx2,
          fused_kernel_upscale_hdr_avx512}},
        {"1:1 copy only",
         [](fused_hdr &h) {
             // With no step requested there is no family to go by, and the pow2 entry is the one
             // expected.
             h.requested_flags = h.hdr_flags = 0;
             h.tonemap_1x = 1;
         },
         {fused_kernel_pow2_hdr_scalar, fused_kernel_pow2_hdr_avx2, fused_kernel_pow2_hdr_avx512}},
        {"1:1 copy with a thirds step requested but not wanted",
         [](fused_hdr &h) {
             // The family follows the requested flags, even if no output of that step is wanted.
             h.requested_flags = FUSED_SCALE_3X;
             h.hdr_flags = 0;
             h.tonemap_1x = 1;
         },
         {fused_kernel_thirds_hdr_scalar, fused_kernel_thirds_hdr_avx2,
          fused_kernel_thirds_hdr_avx512}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        init_outcome o(c.edit);
        ASSERT_GE(o.result, 0);
        EXPECT_EQ(o.h.plan->kernel, c.entries[tier]);
        EXPECT_STREQ(fused_hdr_tier(&o.h), names[tier]);
        // The slow-path bit must be set in the scalar tier, or when the 2x output fell back. Rows
        // without a 2x output have a zeroed entry there, so the bit must be clear for them in a
        // vector tier. A new row whose other steps fall back would need a wider condition.
        EXPECT_EQ((o.result & 1) != 0, tier == 0 || o.h.hdr_outputs[1].scalar_fallback);
        const int32_t fallback = tier == 0 ? 1 : 0;
        // Absent outputs are zeroed and carry no flag, so only existing ones are checked.
        for (const fused_output &out : o.h.upscale_outputs)
            if (out.y) {
                EXPECT_EQ(out.scalar_fallback, fallback);
            }
        if (o.h.tonemap_1x_output.y) {
            EXPECT_EQ(o.h.tonemap_1x_output.scalar_fallback, fallback);
        }
        if (o.h.hdr_outputs[1].y) {
            EXPECT_EQ(o.h.hdr_outputs[1].scalar_fallback, fallback);
        }
    }
    EXPECT_EQ(fused_hdr_tier(nullptr), nullptr);
}

TEST_P(HdrInitTiers, ScalarTierNoteGoesToStandardErrorUnlessForced) {
    // The note is once per process and TALLOWMERE_FORCE_SCALAR silences it:
    // forced here, it must never appear.
    if (GetParam() != tmtest::forced_tier::scalar) GTEST_SKIP() << "scalar tier only";
    // Init runs inside the capture, because the note goes to standard error and not to the
    // record's sinks.
    const std::string printed = tmtest::capture_stderr([] {
        init_outcome o([](fused_hdr &) {});
        EXPECT_EQ(o.result & 1, 1);
    });
    EXPECT_EQ(printed.find("no SIMD support"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Tiers, HdrInitTiers,
                         testing::Values(tmtest::forced_tier::scalar, tmtest::forced_tier::native,
                                         tmtest::forced_tier::no_avx512),
                         [](const testing::TestParamInfo<tmtest::forced_tier> &p) {
                             return std::string(p.param == tmtest::forced_tier::scalar ? "scalar"
                                                : p.param == tmtest::forced_tier::native
                                                    ? "native"
                                                    : "no_avx512");
                         });

TEST(HdrInit, TwoXNeedsNoCropAndKeepsTheFastPath) {
    tmtest::scoped_tier native(tmtest::forced_tier::native);
    init_outcome o([](fused_hdr &) {});
    EXPECT_EQ(o.result & 4, 0);
    const fused_output &out = o.h.hdr_outputs[1];
    EXPECT_EQ(out.width, 960);
    EXPECT_EQ(out.height, 540);
    EXPECT_EQ(out.y_stride, 1920);
    EXPECT_EQ(out.uv_stride, 960);
    // The 2x chroma output is 480 wide, 15 x 32, so a vector tier has no reason to fall back.
    EXPECT_EQ(out.scalar_fallback, fused_simd_available() ? 0 : 1);
    // 16-bit planes are zero-filled at allocation.
    const std::vector<uint8_t> zeros(static_cast<size_t>(out.y_stride) * out.height, 0);
    EXPECT_EQ(memcmp(out.y, zeros.data(), zeros.size()), 0);
}

TEST(HdrInit, ThirdsOneAndAHalfCropsTheWidthToAMultipleOfThree) {
    init_outcome o([](fused_hdr &h) {
        // 1924 is cut to 641 x 3 = 1923 and 1082 to 360 x 3 = 1080, giving an even output of 1282
        // x 720. The luma stride is the 3848 bytes of a row rounded up to 3872, the chroma stride
        // 1924 rounded up to 1952.
        h.src_width = 1924;
        h.src_y_stride = 3872;
        h.src_uv_stride = 1952;
        h.requested_flags = h.hdr_flags = FUSED_SCALE_1_5X;
        h.src_height = 1082;
    });
    ASSERT_GE(o.result, 0);
    EXPECT_EQ(o.h.effective_width, 1923);
    EXPECT_EQ(o.h.effective_height, 1080);
    EXPECT_EQ(o.result & 4, 4);
}

TEST(HdrInit, SdrOnlyStepWritesIntoHiddenSixteenBitPlanes) {
    init_outcome o([](fused_hdr &h) {
        // The 2x step is wanted in 8 bits only and the 4x step in both, so one plan shows hidden
        // planes next to a shared output.
        h.requested_flags = FUSED_SCALE_2X | FUSED_SCALE_4X;
        h.hdr_flags = FUSED_SCALE_4X;
        h.sdr_flags = FUSED_SCALE_2X | FUSED_SCALE_4X;
    });
    ASSERT_GE(o.result, 0);
    const fused_hdr_kernel_plan &plan = *o.h.plan;
    EXPECT_EQ(o.h.hdr_produced_flags, FUSED_SCALE_4X);
    EXPECT_EQ(o.h.sdr_produced_flags, FUSED_SCALE_2X | FUSED_SCALE_4X);
    EXPECT_EQ(plan.steps_mask, FUSED_SCALE_2X | FUSED_SCALE_4X);
    EXPECT_EQ(plan.sdr_steps, FUSED_SCALE_2X | FUSED_SCALE_4X);
    // The hidden planes are internal and must not appear as a 16-bit output of the record.
    EXPECT_TRUE(zero(o.h.hdr_outputs[1]));
    const fused_output &sdr = o.h.sdr_outputs[1];
    EXPECT_EQ(sdr.width, 960);
    // One byte a sample, so half the stride of the 16-bit planes of the same step.
    EXPECT_EQ(sdr.y_stride, 960);
    EXPECT_EQ(sdr.uv_stride, 480);
    // The 2x kernel destination is the hidden planes, with 16-bit strides.
    const fused_plane_set16 &step = plan.steps[1];
    EXPECT_EQ(step.width, 960);
    EXPECT_EQ(step.height, 540);
    EXPECT_EQ(step.y_stride, 1920);
    EXPECT_EQ(step.uv_stride, 960);
    EXPECT_NE(step.y, nullptr);
    EXPECT_EQ(step.y, plan.temp[1][0]);
    EXPECT_EQ(step.u, plan.temp[1][1]);
    EXPECT_EQ(step.v, plan.temp[1][2]);
    // The 4x step has both: the kernel writes its 16-bit output.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(plan.steps[3].y), o.h.hdr_outputs[3].y);
    // No hidden planes for 4x: the tone map can read the 16-bit output directly.
    EXPECT_EQ(plan.temp[3][0], nullptr);
    // Tables were built for the 8-bit outputs.
    EXPECT_EQ(plan.luts.curve_lut[512], 170);
    EXPECT_EQ(plan.custom_curve, 0);
}

TEST(HdrInit, RequestedStepWithoutOutputStillCropsAndTheCopyIsSourceSized) {
    tmtest::scoped_tier native(tmtest::forced_tier::native);
    init_outcome o([](fused_hdr &h) {
        // The 16x step is requested but has neither a 16-bit nor an 8-bit output, so it affects
        // only the crop.
        h.requested_flags = FUSED_SCALE_16X;
        h.hdr_flags = 0;
        h.tonemap_1x = 1;
    });
    EXPECT_EQ(o.result, 5);  // cropped; 16x chroma (or the scalar tier) is the slow path
    EXPECT_EQ(o.h.effective_height, 1056);
    EXPECT_EQ(o.h.hdr_produced_flags | o.h.sdr_produced_flags | o.h.rejected_flags, 0u);
    EXPECT_EQ(o.h.tonemap_1x_output.width, 1920);
    // The full source height and not the cropped 1056: the copy ignores the crop.
    EXPECT_EQ(o.h.tonemap_1x_output.height, 1080);
    EXPECT_EQ(o.h.tonemap_1x_output.y_stride, 1920);
    EXPECT_EQ(o.h.tonemap_1x_output.uv_stride, 960);
    EXPECT_EQ(o.h.plan->steps_mask, 0u);
    EXPECT_EQ(o.h.plan->tonemap_1x, 1);
    EXPECT_EQ(o.h.plan->pool, nullptr);  // no step, no pool
}

TEST(HdrInit, UpscaleChainCapCopiesAndTail) {
    init_outcome o([](fused_hdr &h) {
        h.src_width = 640;
        h.src_height = 360;
        h.src_y_stride = 1280;
        h.src_uv_stride = 640;
        h.requested_flags = h.hdr_flags = 0;
        // All five levels from 640 x 360. 16x gives 10240 x 5760, which is within the cap of
        // 16384, while 32x gives 20480 x 11520 and is rejected. The 8-bit copies are asked for at
        // 2x and 32x.
        h.upscale_flags = 0x1F;
        h.upscale_sdr_flags = 0x11;
        h.upscale_tail_1_5x = 1;
        h.upscale_sdr_tail_1_5x = 1;
    });
    EXPECT_EQ(o.result & 2, 2);
    EXPECT_EQ(o.h.upscale_produced_flags, 0x0Fu);
    EXPECT_EQ(o.h.upscale_sdr_produced_flags, 0x01u);  // no copy of the rejected 32x
    EXPECT_EQ(o.h.upscale_tail_produced, 0);
    EXPECT_EQ(o.h.upscale_sdr_tail_produced, 0);
    // Two messages only. The copy of the rejected 32x level disappears without a warning of its
    // own, and so does the tail's copy.
    EXPECT_EQ(o.rejections(),
              (std::vector<std::string>{
                  "tallowmere-hdr: upscale level 32x rejected: output 20480x11520 exceeds size "
                  "cap 16384\n",
                  "tallowmere-hdr: upscale 1.5x tail rejected: deepest pow2 level 32x was not "
                  "achieved\n"}));
    EXPECT_EQ(o.h.upscale_outputs[3].width, 10240);
    EXPECT_EQ(o.h.upscale_outputs[3].height, 5760);
    EXPECT_EQ(o.h.upscale_outputs[3].y_stride, 20480);
    EXPECT_EQ(o.h.upscale_sdr_outputs[0].width, 1280);
    EXPECT_EQ(o.h.upscale_sdr_outputs[0].y_stride, 1280);
    const fused_hdr_kernel_plan &plan = *o.h.plan;
    // Still the number of levels requested; the mask alone tells which were produced.
    EXPECT_EQ(plan.upscale_levels, 5);
    EXPECT_EQ(plan.upscale_mask, 0x0Fu);
    EXPECT_EQ(plan.up_sdr_mask, 0x01u);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(plan.upscale[3].y), o.h.upscale_outputs[3].y);
    // Lines of the deepest requested level's input width, 640 x 16 samples.
    EXPECT_EQ(plan.up_line1 - plan.up_line0, 10240);
}

TEST(HdrInit, TailOnlyAndOddTail) {
    init_outcome tail([](fused_hdr &h) {
        h.requested_flags = h.hdr_flags = 0;
        h.upscale_tail_1_5x = 1;
    });
    ASSERT_GE(tail.result, 0);
    // 1920 x 1.5 and 1080 x 1.5: with no levels requested the tail scales the source, and its
    // lines are one source width long.
    EXPECT_EQ(tail.h.upscale_outputs[5].width, 2880);
    EXPECT_EQ(tail.h.upscale_outputs[5].height, 1620);
    EXPECT_EQ(tail.h.upscale_tail_produced, 1);
    EXPECT_EQ(tail.h.upscale_produced_flags, 0u);
    EXPECT_EQ(tail.h.plan->upscale_mask, FUSED_UPSCALE_TAIL);
    EXPECT_EQ(tail.h.plan->up_line1 - tail.h.plan->up_line0, 1920);

    init_outcome odd([](fused_hdr &h) {
        // 30 x 1.5 = 45 is odd, so half-size chroma would not fit. The tail was the only output,
        // so its rejection fails the init.
        h.src_width = h.src_height = 30;
        h.src_y_stride = 64;
        h.src_uv_stride = 32;
        h.requested_flags = h.hdr_flags = 0;
        h.upscale_tail_1_5x = 1;
    });
    EXPECT_EQ(odd.result, -2);
    EXPECT_EQ(odd.rejections(),
              std::vector<std::string>{
                  "tallowmere-hdr: upscale 1.5x tail rejected: output 45x45 has odd dimension\n"});
}

TEST(HdrInit, HugeSourceIsRejectedLevelByLevelWithoutWrapping) {
    init_outcome o([](fused_hdr &h) {
        // 2^28 wide: at 32x the width is 2^33, which needs more than 32 bits. No source planes are
        // needed, as init looks only at the dimensions.
        h.src_width = 1 << 28;
        h.src_height = 2;
        h.src_y_stride = 1 << 29;
        h.src_uv_stride = 1 << 28;
        h.requested_flags = h.hdr_flags = 0;
        h.upscale_flags = 0x1F;
        h.upscale_tail_1_5x = 1;
    });
    EXPECT_EQ(o.result, -2);
    const std::vector<std::string> got = o.rejections();
    // Five levels and the tail. Each level reports its own size, although the one below it was
    // rejected as well, so the size check comes before the check for a missing lower level.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0],
              "tallowmere-hdr: upscale level 2x rejected: output 536870912x4 exceeds size cap "
              "16384\n");
    EXPECT_EQ(got[4],
              "tallowmere-hdr: upscale level 32x rejected: output 8589934592x64 exceeds size cap "
              "16384\n");
    EXPECT_EQ(got[5],
              "tallowmere-hdr: upscale 1.5x tail rejected: deepest pow2 level 32x was not "
              "achieved\n");
    // A stride twice a width beyond int32 is reported, not wrapped.
    init_outcome wide([](fused_hdr &h) {
        // Twice 2^30 is 2^31, one more than an int32 can hold. The stride is the largest multiple
        // of 32 that fits, so it must still be reported as too small.
        h.src_width = 0x40000000;
        h.src_y_stride = 0x7FFFFFE0;
    });
    EXPECT_EQ(wide.result, -4);
    EXPECT_EQ(wide.errors.all(),
              "tallowmere-hdr: src_y_stride=2147483616 must be >= 2147483648 and a multiple of "
              "32\n");
}

TEST(HdrInit, PlanHeaderAndScratchForEachLayout) {
    // For 4:2:2 the plan's chroma stride is double the given one, 1952 becoming 3904, so a step of
    // one plan row passes over every second chroma row of the source.
    const struct {
        uint32_t format;
        int32_t uv_stride;  // as given
        int32_t plan_uv_stride;
        int32_t interleaved;
    } layouts[] = {
        {FUSED_FMT_PLANAR_420, 1952, 1952, 0},
        {FUSED_FMT_SEMIPLANAR_420, 3872, 3872, 1},
        {FUSED_FMT_PLANAR_422, 1952, 3904, 0},
        {FUSED_FMT_SEMIPLANAR_422, 3872, 7744, 1},
    };
    // Static because the lambda below has to convert to a function pointer and so cannot capture
    // the loop's values.
    static uint32_t format;
    static int32_t uv_stride;
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.format);
        format = l.format;
        uv_stride = l.uv_stride;
        // 1.5x on 1924 wide: an odd effective width of 1923.
        init_outcome o([](fused_hdr &h) {
            h.src_width = 1924;
            h.src_y_stride = 3872;
            h.src_uv_stride = uv_stride;
            h.src_format = format;
            h.requested_flags = h.sdr_flags = FUSED_SCALE_1_5X;
            h.hdr_flags = 0;
        });
        ASSERT_GE(o.result, 0);
        const fused_hdr_kernel_plan &plan = *o.h.plan;
        EXPECT_EQ(plan.width, 1923);
        EXPECT_EQ(plan.height, 1080);
        EXPECT_EQ(plan.y_stride, 3872);
        EXPECT_EQ(plan.uv_stride, l.plan_uv_stride);
        // The same strides counted in 16-bit samples: 3872 / 2 = 1936.
        EXPECT_EQ(plan.y_pitch, 1936);
        EXPECT_EQ(plan.uv_pitch, l.plan_uv_stride / 2);
        EXPECT_EQ(plan.pow2, 0);
        EXPECT_EQ(plan.interleaved_uv, l.interleaved);
        // The odd width of 1923 has 961 chroma columns, and at 2 bytes each that makes 1922.
        EXPECT_EQ(plan.deint_stride, l.interleaved ? 1952 : 0);  // 1922 bytes rounded up
        EXPECT_EQ(plan.deint_u != nullptr, l.interleaved != 0);
        EXPECT_EQ(plan.deint_v != nullptr, l.interleaved != 0);
        // Thirds pool: 16 W + 768 + 2 (W/6 + 1 + W/3), rounded up to 64.
        const uint64_t pool = 16 * 1923 + 768 + 2 * (1923 / 6 + 1 + 1923 / 3);
        EXPECT_EQ(plan.pool_size, (pool + 63) / 64 * 64);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plan.pool) % 64, 0u);
    }
}

TEST(HdrInit, Pow2PoolSizesPerDeepestStep) {
    // Each deeper step adds 64 bytes and doubles the part that grows with the width. At 1920 all
    // four sums are already multiples of 64, for example 7808 = 122 x 64 for 2x, so the rounding
    // below changes nothing here.
    const struct {
        uint32_t deepest;
        uint64_t bytes;
    } pools[] = {
        {FUSED_SCALE_2X, 128 + 4 * 1920},
        {FUSED_SCALE_4X, 192 + 8 * 1920},
        {FUSED_SCALE_8X, 256 + 16 * 1920},
        {FUSED_SCALE_16X, 320 + 32 * 1920},
    };
    static uint32_t deepest;
    for (const auto &p : pools) {
        deepest = p.deepest;
        init_outcome o(
            [](fused_hdr &h) { h.requested_flags = h.hdr_flags = FUSED_SCALE_2X | deepest; });
        ASSERT_GE(o.result, 0);
        EXPECT_EQ(o.h.plan->pool_size, (p.bytes + 63) / 64 * 64) << p.deepest;
    }
}

TEST(HdrInit, CustomCurveAndTablesOnlyWhenAnEightBitOutputExists) {
    static uint8_t table[1024];
    // Falls from 255 at index 0 to 0 at index 1023, so a rising built-in curve cannot be mistaken
    // for it.
    for (int i = 0; i < 1024; ++i) table[i] = static_cast<uint8_t>(255 - i / 4);
    init_outcome custom([](fused_hdr &h) {
        h.sdr_flags = FUSED_SCALE_2X;
        h.tonemap.curve = FUSED_TONEMAP_CUSTOM;
        h.tonemap.custom_lut = table;
    });
    ASSERT_GE(custom.result, 0);
    EXPECT_EQ(custom.h.plan->custom_curve, 1);
    // The caller's table must arrive unchanged, byte for byte.
    EXPECT_EQ(memcmp(custom.h.plan->luts.luma_lut, table, sizeof table), 0);

    // With 16-bit outputs only, the tables stay zeroed and their summary line is not logged
    // either.
    init_outcome hdr_only([](fused_hdr &) {});
    ASSERT_GE(hdr_only.result, 0);
    static const fused_tonemap_luts none{};
    EXPECT_EQ(memcmp(&hdr_only.h.plan->luts, &none, sizeof none), 0);
    EXPECT_TRUE(hdr_only.warnings.entries.empty());

    // The base record has no 8-bit step, so the copy of the 2x level alone must cause the tables
    // to be built.
    init_outcome copy_only([](fused_hdr &h) {
        h.upscale_flags = 0x01;
        h.upscale_sdr_flags = 0x01;
    });
    ASSERT_GE(copy_only.result, 0);
    EXPECT_EQ(copy_only.h.plan->luts.curve_lut[512], 170);
}

TEST(HdrFree, ClearsEveryResultAndIsSafeTwice) {
    // Asks for as many kinds of output as one record can hold, together with hidden planes for 4x
    // and de-interleave buffers, so that free has each kind of block to release.
    init_outcome o([](fused_hdr &h) {
        h.requested_flags = FUSED_SCALE_2X | FUSED_SCALE_4X;
        h.sdr_flags = FUSED_SCALE_4X;
        h.tonemap_1x = 1;
        h.upscale_flags = 0x01;
        h.upscale_sdr_flags = 0x01;
        h.upscale_tail_1_5x = 1;
        h.upscale_sdr_tail_1_5x = 1;
        h.src_format = FUSED_FMT_SEMIPLANAR_420;
        h.src_uv_stride = 3840;
    });
    ASSERT_GE(o.result, 0);
    EXPECT_EQ(o.h.upscale_sdr_tail_produced, 1);
    const uint64_t live = tallowmere::alloc_seam::live_count();
    EXPECT_GT(live, 0u);
    // Taken after init, so it includes the effective dimensions that init filled in.
    const fused_hdr configured = o.h;
    fused_hdr_free(&o.h);
    // The second call sees a record that is already cleared and must change nothing.
    fused_hdr_free(&o.h);
    EXPECT_EQ(o.h.plan, nullptr);
    // Combined with OR, so a single comparison fails if any of the flags survives.
    EXPECT_EQ(o.h.hdr_produced_flags | o.h.sdr_produced_flags | o.h.rejected_flags |
                  o.h.upscale_produced_flags | o.h.upscale_sdr_produced_flags,
              0u);
    EXPECT_EQ(o.h.upscale_tail_produced | o.h.upscale_sdr_tail_produced, 0);
    for (const fused_output &out : o.h.hdr_outputs) EXPECT_TRUE(zero(out));
    for (const fused_output &out : o.h.sdr_outputs) EXPECT_TRUE(zero(out));
    for (const fused_output &out : o.h.upscale_outputs) EXPECT_TRUE(zero(out));
    for (const fused_output &out : o.h.upscale_sdr_outputs) EXPECT_TRUE(zero(out));
    EXPECT_TRUE(zero(o.h.tonemap_1x_output));
    // Configuration fields stay, so the record can be initialised again.
    EXPECT_EQ(o.h.requested_flags, configured.requested_flags);
    EXPECT_EQ(o.h.effective_width, configured.effective_width);
    // Uses the record just as free left it, sinks included. The destructor releases this second
    // init.
    EXPECT_GE(fused_hdr_init(&o.h), 0);
    // A null record must be accepted without effect.
    fused_hdr_free(nullptr);
}

}  // namespace

// fused_scaler_run's dispatch (alignment fallback, null inputs) and free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/frame.h"
#include "support/log_capture.h"
#include "support/tier_env.h"
#include "tallowmere.h"

namespace {

// Copies the Y, U and V planes back to back, whole strides included, so comparing two snapshots
// also covers row padding. Y comes first, so luma row r starts at r * y_stride in the result. The
// planes are read without a null check: call it while the output still holds them.
std::vector<uint8_t> snapshot(const fused_output &out) {
    std::vector<uint8_t> bytes;
    const size_t y = static_cast<size_t>(out.y_stride) * out.height;
    const size_t uv = static_cast<size_t>(out.uv_stride) * (out.height / 2);
    bytes.insert(bytes.end(), out.y, out.y + y);
    bytes.insert(bytes.end(), out.u, out.u + uv);
    bytes.insert(bytes.end(), out.v, out.v + uv);
    return bytes;
}

TEST(ScalerRun, MisalignedPlanesUseTheScalarEntryAndNoteItOnce) {
    tmtest::frame f(256, 64);
    f.fill_random(tmtest::test_seed());
    fused_scaler s = tmtest::make_scaler(f, FUSED_SCALE_2X | FUSED_SCALE_4X);
    tmtest::log_capture errors;
    s.error_sink = errors.sink();
    ASSERT_GE(fused_scaler_init(&s), 0);
    fused_scaler_run(&s, f.y, f.u, f.v);
    // Taken before the shifted runs, which write into these same planes.
    const std::vector<uint8_t> aligned_2x = snapshot(s.outputs[1]);

    // The same U plane, 16 bytes off a 32-byte boundary.
    std::vector<uint8_t> shifted(static_cast<size_t>(f.uv_stride) * (f.height / 2) + 64);
    // The inner term is the distance to the next 32-byte boundary, and the outer & 31 turns 32
    // into 0 when the data is already aligned. With an address that is 8 past a boundary: 24 + 16
    // = 40 bytes on, which lands 16 past a boundary. The offset is at most 31 + 16 = 47, within
    // the 64 spare bytes.
    uint8_t *u16 =
        shifted.data() + ((32 - (reinterpret_cast<uintptr_t>(shifted.data()) & 31)) & 31) + 16;
    memcpy(u16, f.u, static_cast<size_t>(f.uv_stride) * (f.height / 2));
    // Wipes the aligned result, otherwise a run that wrote nothing would still compare equal
    // below.
    tmtest::fill_output(s.outputs[1], 0xEE);
    // The fallback is chosen per call: the entry held by the plan has to survive both runs, so
    // that later aligned calls still use it.
    const fused_kernel_fn stored = s.plan->kernel;
    fused_scaler_run(&s, f.y, u16, f.v);
    // The second call would add a second entry if the note were issued per run.
    fused_scaler_run(&s, f.y, u16, f.v);
    EXPECT_EQ(s.plan->kernel, stored);
    std::vector<uint8_t> misaligned_2x = snapshot(s.outputs[1]);
    // Compare only the written bytes: padding keeps the marker.
    for (int row = 0; row < s.outputs[1].height; ++row)
        ASSERT_EQ(memcmp(&misaligned_2x[row * s.outputs[1].y_stride],
                         &aligned_2x[row * s.outputs[1].y_stride], s.outputs[1].width),
                  0)
            << "row " << row;

    // Once per process: this test may share its process with others, so the
    // note appears at most once, and without a line break.
    ASSERT_LE(errors.entries.size(), 1u);
    if (!errors.entries.empty()) {
        EXPECT_EQ(errors.entries[0].level, FUSED_LOG_ERROR);
        char expected[256];
        snprintf(expected, sizeof expected,
                 "tallowmere: source planes are not 32-byte aligned (Y=%p U=%p V=%p). Falling back "
                 "to scalar kernel. Performance will be significantly reduced.",
                 static_cast<void *>(f.y), static_cast<void *>(u16), static_cast<void *>(f.v));
        // The text carries the pointers as passed, so U is the shifted u16 and not f.u. Both runs
        // pass the same three, so it does not matter which one logged.
        EXPECT_EQ(errors.entries[0].text, expected);
    }
    fused_scaler_free(&s);
}

TEST(ScalerRun, NullPointersAndFreedRecordsDoNothing) {
    tmtest::frame f(128, 64);
    f.fill(100);
    fused_scaler s = tmtest::make_scaler(f, FUSED_SCALE_2X);
    ASSERT_GE(fused_scaler_init(&s), 0);
    // The source is flat 100 (0x64), so the 0x5A marker cannot be mistaken for scaled output.
    tmtest::fill_output(s.outputs[1], 0x5A);
    const std::vector<uint8_t> before = snapshot(s.outputs[1]);
    fused_scaler_run(&s, nullptr, f.u, f.v);
    fused_scaler_run(&s, f.y, nullptr, f.v);
    fused_scaler_run(&s, f.y, f.u, nullptr);
    EXPECT_EQ(snapshot(s.outputs[1]), before);
    fused_scaler_run(nullptr, f.y, f.u, f.v);

    // After this the record has no plan and no planes, yet it must remain a valid argument for the
    // run and the second free below.
    fused_scaler_free(&s);
    EXPECT_EQ(s.plan, nullptr);
    EXPECT_EQ(s.outputs[1].y, nullptr);
    EXPECT_EQ(s.produced_flags, 0u);
    EXPECT_EQ(s.effective_width, 128) << "free keeps the effective size";
    fused_scaler_run(&s, f.y, f.u, f.v);
    fused_scaler_free(&s);
    fused_scaler_free(nullptr);
}

TEST(ScalerRun, ReinitAfterFree) {
    tmtest::frame f(192, 96);
    f.fill(7);
    fused_scaler s = tmtest::make_scaler(f, FUSED_SCALE_2X);
    ASSERT_GE(fused_scaler_init(&s), 0);
    fused_scaler_free(&s);
    // The record goes back to init with just the request changed, so free has to leave the source
    // size and strides usable.
    s.requested_flags = FUSED_SCALE_4X;
    ASSERT_GE(fused_scaler_init(&s), 0);
    EXPECT_EQ(s.produced_flags, FUSED_SCALE_4X);
    fused_scaler_run(&s, f.y, f.u, f.v);
    EXPECT_EQ(s.outputs[3].y[0], 7);
    // 192x96 at 4x gives 48x24 luma and 24x12 chroma, so row 11, column 23 is the last V sample.
    EXPECT_EQ(s.outputs[3].v[s.outputs[3].uv_stride * 11 + 23], 7);
    fused_scaler_free(&s);
}

}  // namespace

namespace {

// The tier query names the column of the entry init stored, follows the
// environment switches and is null without a plan.
TEST(ScalerTierQuery, NamesTheTierOfTheStoredEntry) {
    EXPECT_EQ(fused_scaler_tier(nullptr), nullptr);
    struct row {
        tmtest::forced_tier forced;
        const char *expected;  // null: the detected tier
    };
    for (const row &r :
         {row{tmtest::forced_tier::scalar, "scalar"}, row{tmtest::forced_tier::no_avx512, nullptr},
          row{tmtest::forced_tier::native, nullptr}}) {
        // Set before the detection and the init below, so that both see the same forced tier.
        tmtest::scoped_tier tier(r.forced);
        const fused_cpu_info *cpu = fused_detect_cpu();
        // AVX-512 counts when the CPU has it and its kernels were built in; otherwise the answer
        // drops to avx2. A CPU without AVX2 is scalar whatever the other flag says.
        const char *detected = !cpu->avx2                               ? "scalar"
                               : cpu->avx512 && fused_avx512_compiled() ? "avx512"
                                                                        : "avx2";
        tmtest::frame f(256, 64);
        // 0 plans a 2x downscale, 1 plans upscale level 1 with no downscale, so the query is
        // checked for both kinds of plan.
        for (uint32_t upscale : {0u, 1u}) {
            fused_scaler s = tmtest::make_scaler(f, upscale ? 0u : FUSED_SCALE_2X);
            s.upscale_flags = upscale;
            s.warning_sink.mode = FUSED_LOG_SILENT;
            s.error_sink.mode = FUSED_LOG_SILENT;
            EXPECT_EQ(fused_scaler_tier(&s), nullptr);
            ASSERT_GE(fused_scaler_init(&s), 0);
            EXPECT_STREQ(fused_scaler_tier(&s), r.expected ? r.expected : detected);
            fused_scaler_free(&s);
            EXPECT_EQ(fused_scaler_tier(&s), nullptr);
        }
    }
}

TEST(Version, MatchesTheHeaderMacros) {
    const std::string expected = std::to_string(TALLOWMERE_VERSION_MAJOR) + "." +
                                 std::to_string(TALLOWMERE_VERSION_MINOR) + "." +
                                 std::to_string(TALLOWMERE_VERSION_PATCH);
    // One side is a std::string, so this compares text and not pointers.
    EXPECT_EQ(expected, fused_version());
}

TEST(ScalerInit, OutputPlanesStartZeroed) {
    tmtest::frame f(200, 64);  // 2x rows of 100 samples in 128-byte strides
    fused_scaler s = tmtest::make_scaler(f, FUSED_SCALE_2X);
    ASSERT_GE(fused_scaler_init(&s), 0);
    const std::vector<uint8_t> bytes = snapshot(s.outputs[1]);
    // No run has happened, and the count includes padding: luma alone is 128 * 32 = 4096 bytes, 28
    // of them padding in each row.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
    fused_scaler_free(&s);
}

}  // namespace

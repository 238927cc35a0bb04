// The tone-map tables: worked values of the curve and chroma tables, the
// defaults, the custom table and its fallback, the summary message, the
// shape of every curve (monotonic, black and white end points), and that
// nothing outside the tables is written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/log_capture.h"
#include "tallowmere.h"

namespace {

// Keeps a plan and its log together on the heap: the sink used by `generate` points into `log`, so
// the object must stay put during the call.
struct generated {
    std::unique_ptr<fused_hdr_kernel_plan> plan{new fused_hdr_kernel_plan()};
    tmtest::log_capture log;
};

std::unique_ptr<generated> generate(int32_t transfer, const fused_tonemap_settings &settings) {
    std::unique_ptr<generated> g(new generated);
    const fused_log_sink sink = g->log.sink();
    fused_tonemap_generate_luts(g->plan.get(), transfer, &settings, &sink);
    return g;
}

// The default nits are the values the generator itself substitutes for zero or less. `custom_lut`
// stays null, so a test of the custom curve has to set it.
fused_tonemap_settings settings_for(uint32_t curve, uint32_t src_range, uint32_t dst_range,
                                    int32_t peak = 1000, int32_t target = 100) {
    fused_tonemap_settings s{};
    s.curve = curve;
    s.peak_nits = peak;
    s.target_nits = target;
    s.src_range = src_range;
    s.dst_range = dst_range;
    return s;
}

TEST(TonemapLuts, PqHableLimitedWorkedValues) {
    const auto g =
        generate(FUSED_TRANSFER_PQ,
                 settings_for(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED));
    const uint8_t *lut = g->plan->luts.curve_lut;
    // Code 64 is black in a limited ten-bit source and 940 is white; codes beyond either end stay
    // at the output's 16 and 235.
    for (int i = 0; i <= 64; ++i) EXPECT_EQ(lut[i], 16) << "code " << i;
    const struct {
        int code, value;
    } worked[] = {{300, 68}, {400, 113}, {512, 170}, {600, 207}, {700, 232}};
    for (const auto &w : worked) EXPECT_EQ(lut[w.code], w.value) << "code " << w.code;
    for (int i = 940; i < 1024; ++i) EXPECT_EQ(lut[i], 235) << "code " << i;
    // Without a custom table, both luma tables hold the same bytes.
    EXPECT_EQ(0, memcmp(g->plan->luts.luma_lut, lut, 1024));
    ASSERT_EQ(g->log.entries.size(), 1u);
    EXPECT_EQ(g->log.entries[0].level, FUSED_LOG_WARNING);
    EXPECT_EQ(g->log.entries[0].text,
              "tallowmere: tone map LUTs generated - transfer=PQ curve=0 peak=1000 target=100 "
              "range=limited/limited\n");
}

TEST(TonemapLuts, NonPositiveNitsMeanTheDefaults) {
    const auto reference =
        generate(FUSED_TRANSFER_PQ,
                 settings_for(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED));
    // Peak and target are replaced separately: the last two rows leave one of them valid, and must
    // still give the same tables and message.
    const struct { int32_t peak, target; } cases[] = {{0, 0}, {-7, -5}, {0, 100}, {1000, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "peak " << c.peak << " target " << c.target);
        const auto g =
            generate(FUSED_TRANSFER_PQ, settings_for(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED,
                                                     FUSED_RANGE_LIMITED, c.peak, c.target));
        EXPECT_EQ(0, memcmp(&g->plan->luts, &reference->plan->luts, sizeof(fused_tonemap_luts)));
        EXPECT_NE(g->log.all().find("peak=1000 target=100 "), std::string::npos) << g->log.all();
    }
}

TEST(TonemapLuts, ChromaTablesAndCoefficientsBySourceRange) {
    const auto full =
        generate(FUSED_TRANSFER_PQ,
                 settings_for(FUSED_TONEMAP_HABLE, FUSED_RANGE_FULL, FUSED_RANGE_LIMITED));
    const fused_tonemap_luts &f = full->plan->luts;
    EXPECT_EQ(f.coef_v_to_r, 1510);
    EXPECT_EQ(f.coef_u_to_b, 1927);
    EXPECT_EQ(f.coef_v_to_g, -585);
    EXPECT_EQ(f.coef_u_to_g, -169);
    // Entry i is coef * (i - 512) + 512, divided by 1024 and floored. Entry 0 is (1510 * -512 +
    // 512) / 1024 = -754.5, so -755; entry 1023 is 754.02, so 754.
    EXPECT_EQ(f.v_to_r[0], -755);
    EXPECT_EQ(f.v_to_r[512], 0);
    EXPECT_EQ(f.v_to_r[1023], 754);
    EXPECT_EQ(f.u_to_g[0], 85);
    // The small coefficient rounds to zero next to the centre: 511 gives (169 + 512) / 1024 and
    // 513 gives (-169 + 512) / 1024, both between 0 and 1.
    EXPECT_EQ(f.u_to_g[511], 0);
    EXPECT_EQ(f.u_to_g[512], 0);
    EXPECT_EQ(f.u_to_g[513], 0);
    EXPECT_EQ(f.u_to_g[1023], -84);

    const auto limited =
        generate(FUSED_TRANSFER_PQ,
                 settings_for(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED));
    const fused_tonemap_luts &l = limited->plan->luts;
    // The limited-range coefficients are smaller in size, so the same chroma code moves a channel
    // less: entry 1023 of `v_to_r` falls from 754 to 737.
    EXPECT_EQ(l.coef_v_to_r, 1476);
    EXPECT_EQ(l.coef_u_to_b, 1884);
    EXPECT_EQ(l.coef_v_to_g, -572);
    EXPECT_EQ(l.coef_u_to_g, -165);
    EXPECT_EQ(l.v_to_r[1023], 737);
    EXPECT_EQ(l.u_to_g[1023], -82);

    // Every entry of every table is the flooring Q10 product of its coefficient.
    for (const fused_tonemap_luts *luts : {&f, &l}) {
        // Tables and coefficients pair up by index, so both arrays must keep the same order.
        const int16_t *tables[4] = {luts->v_to_r, luts->u_to_b, luts->v_to_g, luts->u_to_g};
        const int32_t coefs[4] = {luts->coef_v_to_r, luts->coef_u_to_b, luts->coef_v_to_g,
                                  luts->coef_u_to_g};
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 1024; ++i) {
                // Adding 512, half of 1024, before flooring rounds to the nearest.
                const int32_t product = coefs[t] * (i - 512) + 512;
                // C++ division truncates towards zero, so a negative product is negated, rounded
                // up and negated back. -772608 gives (772608 + 1023) / 1024 = 755, thus -755,
                // where plain division would give -754.
                const int32_t floored = product >= 0 ? product / 1024 : -((-product + 1023) / 1024);
                ASSERT_EQ(tables[t][i], floored) << "table " << t << " entry " << i;
            }
    }
}

TEST(TonemapLuts, OutputRangeConstants) {
    // The row with 7 expects an unknown range value to act, and be printed, as limited. Only the
    // end of the message is compared, since the ranges come last in it.
    const struct {
        uint32_t dst_range;
        int32_t cb_scale, cr_scale, chroma_min, chroma_max;
        const char *ranges;
    } cases[] = {{FUSED_RANGE_FULL, 138, 163, 0, 255, "range=limited/full\n"},
                 {FUSED_RANGE_LIMITED, 141, 166, 16, 240, "range=limited/limited\n"},
                 {7, 141, 166, 16, 240, "range=limited/limited\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dst_range);
        const auto g = generate(
            FUSED_TRANSFER_PQ, settings_for(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED, c.dst_range));
        const fused_tonemap_luts &luts = g->plan->luts;
        EXPECT_EQ(luts.cb_scale, c.cb_scale);
        EXPECT_EQ(luts.cr_scale, c.cr_scale);
        EXPECT_EQ(luts.chroma_min, c.chroma_min);
        EXPECT_EQ(luts.chroma_max, c.chroma_max);
        const std::string text = g->log.all();
        EXPECT_EQ(text.substr(text.size() - strlen(c.ranges)), c.ranges);
    }
}

TEST(TonemapLuts, CustomTableIsCopiedAndTheCurveStaysHable) {
    uint8_t table[1024];
    // Falls from 255 at code 0 to 0 at code 1023, so it cannot be mistaken for one of the rising
    // curves.
    for (int i = 0; i < 1024; ++i) table[i] = static_cast<uint8_t>(255 - i / 4);
    fused_tonemap_settings s =
        settings_for(FUSED_TONEMAP_CUSTOM, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED);
    s.custom_lut = table;
    const auto custom = generate(FUSED_TRANSFER_PQ, s);
    const auto hable =
        generate(FUSED_TRANSFER_PQ,
                 settings_for(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED));
    EXPECT_EQ(0, memcmp(custom->plan->luts.luma_lut, table, 1024));
    // The custom bytes must not reach `curve_lut`, the table that the per-pixel model in
    // apply_test.cpp looks up for r, g and b.
    EXPECT_EQ(0, memcmp(custom->plan->luts.curve_lut, hable->plan->luts.curve_lut, 1024));
    ASSERT_EQ(custom->log.entries.size(), 1u);
    // The summary reports the custom choice as 3 here; the fallback in the next test reports 0.
    EXPECT_NE(custom->log.entries[0].text.find(" curve=3 "), std::string::npos);
}

TEST(TonemapLuts, CustomWithoutTableFallsBackToHable) {
    const auto g =
        generate(FUSED_TRANSFER_PQ,
                 settings_for(FUSED_TONEMAP_CUSTOM, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED));
    const auto hable =
        generate(FUSED_TRANSFER_PQ,
                 settings_for(FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED));
    EXPECT_EQ(0, memcmp(&g->plan->luts, &hable->plan->luts, sizeof(fused_tonemap_luts)));
    // The order is part of the check: the reason for the fallback comes first, then the summary,
    // which names the curve in use (0) and not the one asked for (3).
    ASSERT_EQ(g->log.entries.size(), 2u);
    EXPECT_EQ(g->log.entries[0].level, FUSED_LOG_WARNING);
    EXPECT_EQ(g->log.entries[0].text,
              "tallowmere: FUSED_TONEMAP_CUSTOM selected but custom_lut is NULL; falling back to "
              "Hable\n");
    EXPECT_EQ(g->log.entries[1].text,
              "tallowmere: tone map LUTs generated - transfer=PQ curve=0 peak=1000 target=100 "
              "range=limited/limited\n");
}

// Every curve, transfer and range: non-decreasing; black (and everything
// below it) gives the output's black code; the source's white (code 940 in
// limited range, 1023 in full; for HLG that is the peak, for PQ 10000 cd/m2)
// and everything above gives the output's white code.
TEST(TonemapLuts, EveryCurveIsMonotonicAndHitsItsEndPoints) {
    // The value 9 is not a known curve; it goes through the same checks because it must yield a
    // usable table too.
    const uint32_t curves[] = {FUSED_TONEMAP_HABLE, FUSED_TONEMAP_REINHARD, FUSED_TONEMAP_BT2390,
                               9};
    const int32_t transfers[] = {FUSED_TRANSFER_PQ, FUSED_TRANSFER_HLG};
    const uint32_t ranges[] = {FUSED_RANGE_LIMITED, FUSED_RANGE_FULL};
    for (uint32_t curve : curves)
        for (int32_t transfer : transfers)
            for (uint32_t src_range : ranges)
                for (uint32_t dst_range : ranges) {
                    SCOPED_TRACE(testing::Message()
                                 << "curve " << curve << " transfer " << transfer << " src_range "
                                 << src_range << " dst_range " << dst_range);
                    const auto g = generate(transfer, settings_for(curve, src_range, dst_range));
                    const uint8_t *lut = g->plan->luts.curve_lut;
                    const bool full_in = src_range == FUSED_RANGE_FULL;
                    const bool full_out = dst_range == FUSED_RANGE_FULL;
                    // Input end points depend on the source range alone and output codes on the
                    // destination range alone, so all four combinations are tried. With limited in
                    // and full out, codes 0 to 64 give 0 and codes 940 to 1023 give 255.
                    const int black = full_in ? 0 : 64, white = full_in ? 1023 : 940;
                    for (int i = 0; i <= black; ++i) ASSERT_EQ(lut[i], full_out ? 0 : 16) << i;
                    for (int i = white; i < 1024; ++i) ASSERT_EQ(lut[i], full_out ? 255 : 235) << i;
                    // Comparing neighbours is enough to order the whole table. Equal values are
                    // allowed, because 1024 codes share at most 256 outputs.
                    for (int i = 1; i < 1024; ++i) ASSERT_GE(lut[i], lut[i - 1]) << i;
                }
}

TEST(TonemapLuts, CurvesDiffer) {
    const uint32_t curves[] = {FUSED_TONEMAP_HABLE, FUSED_TONEMAP_REINHARD, FUSED_TONEMAP_BT2390};
    std::unique_ptr<generated> tables[3];
    // Keeps the order of `curves`, so index 0 is Hable, which the last check of this test relies
    // on.
    for (int c = 0; c < 3; ++c)
        tables[c] = generate(FUSED_TRANSFER_PQ,
                             settings_for(curves[c], FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED));
    // Starting `b` at a + 1 visits each pair once: 0-1, 0-2 and 1-2.
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            EXPECT_NE(
                0, memcmp(tables[a]->plan->luts.curve_lut, tables[b]->plan->luts.curve_lut, 1024))
                << "curves " << curves[a] << " and " << curves[b];
    // A curve value the library does not know means Hable, and is printed as given.
    const auto unknown =
        generate(FUSED_TRANSFER_PQ, settings_for(9, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED));
    EXPECT_EQ(0, memcmp(unknown->plan->luts.curve_lut, tables[0]->plan->luts.curve_lut, 1024));
}

TEST(TonemapLuts, HlgWhiteIsThePeak) {
    // Code 940 of a limited HLG source is signal 1.0, which the display gain
    // maps to the peak (1000 cd/m2); with a 1000 cd/m2 target that is
    // reference white, and just below it stays below white.
    const auto g = generate(
        FUSED_TRANSFER_HLG,
        settings_for(FUSED_TONEMAP_REINHARD, FUSED_RANGE_LIMITED, FUSED_RANGE_FULL, 1000, 1000));
    EXPECT_EQ(g->plan->luts.curve_lut[940], 255);
    // Ten codes lower the output must still be below 255, so a curve that reaches white well
    // before the peak fails here.
    EXPECT_LT(g->plan->luts.curve_lut[930], 255);
    EXPECT_NE(g->log.all().find("transfer=HLG curve=1 peak=1000 target=1000 range=limited/full\n"),
              std::string::npos)
        << g->log.all();
}

TEST(TonemapLuts, WritesOnlyTheTables) {
    std::unique_ptr<fused_hdr_kernel_plan> plan(new fused_hdr_kernel_plan());
    std::unique_ptr<fused_hdr_kernel_plan> before(new fused_hdr_kernel_plan());
    // A non-zero pattern in both plans makes stray writes visible, even a write of zero. Copying
    // the bytes makes any padding equal as well, so `memcmp` can compare whole stretches.
    memset(plan.get(), 0xA5, sizeof *plan);
    memcpy(before.get(), plan.get(), sizeof *plan);
    fused_log_sink silent{};
    silent.mode = FUSED_LOG_SILENT;
    const fused_tonemap_settings s =
        settings_for(FUSED_TONEMAP_BT2390, FUSED_RANGE_FULL, FUSED_RANGE_FULL);
    fused_tonemap_generate_luts(plan.get(), FUSED_TRANSFER_HLG, &s, &silent);
    // The tables occupy the bytes from `begin` up to, but not including, `end`. Everything before
    // and after must match the copy; inside, at least one byte must differ, or the call wrote
    // nothing.
    const size_t begin = offsetof(fused_hdr_kernel_plan, luts);
    const size_t end = begin + sizeof(fused_tonemap_luts);
    const auto *a = reinterpret_cast<const uint8_t *>(plan.get());
    const auto *b = reinterpret_cast<const uint8_t *>(before.get());
    EXPECT_EQ(0, memcmp(a, b, begin));
    EXPECT_EQ(0, memcmp(a + end, b + end, sizeof *plan - end));
    EXPECT_NE(0, memcmp(a + begin, b + begin, end - begin));
}

TEST(TonemapLuts, NullSettingsMeanTheZeroFilledRecord) {
    // A zero-filled record has zero nits, so it takes the default peak and target; null settings
    // must give the same tables and the same message.
    const auto reference = generate(FUSED_TRANSFER_PQ, fused_tonemap_settings{});
    std::unique_ptr<fused_hdr_kernel_plan> plan(new fused_hdr_kernel_plan());
    tmtest::log_capture log;
    const fused_log_sink sink = log.sink();
    fused_tonemap_generate_luts(plan.get(), FUSED_TRANSFER_PQ, nullptr, &sink);
    EXPECT_EQ(0, memcmp(&plan->luts, &reference->plan->luts, sizeof(fused_tonemap_luts)));
    EXPECT_EQ(log.all(), reference->log.all());
    fused_tonemap_generate_luts(nullptr, FUSED_TRANSFER_PQ, nullptr, &sink);  // does nothing
}

}  // namespace

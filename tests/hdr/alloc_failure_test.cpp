// Out-of-memory walk of fused_hdr_init over a table of configurations, each
// under the detected and the forced-scalar tier: every allocation init makes
// is failed in turn through the allocator's seam, and each failure must take
// its own path (the output rejected with its message and result bit 2, -2
// with everything released, or a logged scratch failure with init still
// succeeding). The expected outcome comes from a small model of init's
// allocation order below. A following run must write what a clean init's run
// writes wherever an output exists, and nothing into the 16-bit outputs whose
// scratch is missing; free (twice) must leave no block behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "support/alloc_model.h"
#include "support/frame.h"
#include "support/hdr_frame.h"
#include "support/log_capture.h"
#include "support/tier_env.h"
#include "tallowmere.h"

namespace {

using tallowmere::alloc_seam::attempts;
using tallowmere::alloc_seam::fail_nth;
using tallowmere::alloc_seam::live_count;

// Configurations whose outputs all pass the size rules, so that every
// rejection in the walk comes from an allocation. Together: both families,
// 16-bit only, 8-bit only and both per step, upscale levels with 8-bit
// copies, the tail with and without its copy, the 1:1 copy, the combined
// downscale-and-upscale entries, and all four source layouts.
struct hdr_case {
    // Names the row in the failure trace.
    const char *name;
    int32_t width, height;
    // `requested` holds the steps that are walked, and `hdr` and `sdr` pick which of them get
    // 16-bit and 8-bit planes. `upscale` must be a gapless prefix, bit 0 for 2x, because predict
    // counts its set bits to find the deepest level. `upscale_sdr` selects 8-bit copies by the
    // same bits.
    uint32_t format, requested, hdr, sdr, upscale, upscale_sdr;
    int32_t tail, tail_sdr, tonemap_1x;
};

// A new row must be a configuration that init accepts in full: the walk asserts that bit 2 of the
// clean result is clear before it fails anything. Keep the frames small too, since each row runs
// one frame for the clean init and one more for each allocation point that still leaves a plan.
const hdr_case cases[] = {
    {"pow2_steps_levels_tail_copies_1x", 128, 64, FUSED_FMT_PLANAR_420,
     FUSED_SCALE_2X | FUSED_SCALE_4X, FUSED_SCALE_2X, FUSED_SCALE_2X | FUSED_SCALE_4X, 0x03, 0x01,
     1, 1, 1},
    {"pow2_semi_planar_422_sdr_only", 256, 64, FUSED_FMT_SEMIPLANAR_422, FUSED_SCALE_2X, 0,
     FUSED_SCALE_2X, 0, 0, 0, 0, 0},
    {"pow2_16x_hdr_only_semi_planar_420", 512, 64, FUSED_FMT_SEMIPLANAR_420,
     FUSED_SCALE_2X | FUSED_SCALE_16X, FUSED_SCALE_2X | FUSED_SCALE_16X, 0, 0, 0, 0, 0, 0},
    {"thirds_hdr_only_semi_planar_420", 192, 48, FUSED_FMT_SEMIPLANAR_420,
     FUSED_SCALE_1_5X | FUSED_SCALE_3X, FUSED_SCALE_1_5X | FUSED_SCALE_3X, 0, 0, 0, 0, 0, 0},
    {"thirds_sdr_only_planar_422_1x", 384, 48, FUSED_FMT_PLANAR_422, 0x15, 0, 0x15, 0, 0, 0, 0, 1},
    {"thirds_12x_both_up_copy", 384, 48, FUSED_FMT_PLANAR_420, FUSED_SCALE_3X | FUSED_SCALE_12X,
     FUSED_SCALE_12X, FUSED_SCALE_3X | FUSED_SCALE_12X, 0x01, 0x01, 0, 0, 0},
    {"upscale_chain_with_copies_tail", 64, 32, FUSED_FMT_SEMIPLANAR_420, 0, 0, 0, 0x07, 0x05, 1, 0,
     0},
    {"tail_only_with_copy_planar_422", 64, 32, FUSED_FMT_PLANAR_422, 0, 0, 0, 0, 0, 1, 1, 0},
    {"tonemap_1x_only_semi_planar_422", 64, 32, FUSED_FMT_SEMIPLANAR_422, 0, 0, 0, 0, 0, 0, 0, 1},
};

using tmtest::allocation_model;
using tmtest::format;

// The outcome predict expects from one init. The defaults describe an init that produced nothing,
// which is why a fatal failure can simply reset the object.
struct expected_init {
    int32_t result = 0;
    // `rejected` collects downscale steps only. A lost upscale level, tail or copy sets bit 2 of
    // `result` but no bit here.
    uint32_t hdr = 0, sdr = 0, rejected = 0, levels = 0, copies = 0;
    int32_t tail = 0, tail_copy = 0;
    // `deint` also stays false for planar sources, which need no such buffers. The test therefore
    // expects null pointers both when the allocation failed and when it was never due.
    bool tables = false, deint = false, lines = false, pool = false;
    std::vector<std::string> warnings, errors;
    // Only the clean prediction's count is compared with the real one.
    uint64_t allocations = 0;
};

// `base_bits` are the crop and slow-path bits of a clean init (bits 4 and 1).
expected_init predict(const hdr_case &c, int32_t base_bits, uint64_t fail_at) {
    expected_init e;
    e.result = base_bits;
    allocation_model alloc{fail_at};
    // Ends the prediction for a fatal failure. It captures `e` by reference, so it rewrites the
    // prediction built so far and returns a copy of it.
    const auto fail_init = [&](const char *message) {
        // The rejections logged before the failure stay; every result is cleared.
        const std::vector<std::string> warnings = e.warnings;
        e = expected_init{};
        e.warnings = warnings;
        // Plain -2, without the crop and slow-path bits: a negative result is a code, not a bit
        // set.
        e.result = -2;
        e.errors.push_back(message);
        e.allocations = alloc.made;
        return e;
    };
    // The internal state comes before any step is looked at, so failing allocation 1 leaves one
    // error and no warnings.
    if (!alloc.take(1))
        return fail_init("tallowmere-hdr: out-of-memory allocating internal state\n");
    // Rejecting a step is not fatal. The walk goes on with the next step, and init fails only if
    // nothing is left at the end.
    const auto reject = [&](const fused_scale_step &step, const char *what) {
        e.warnings.push_back(format("tallowmere-hdr: %s rejected: %s\n", step.name, what));
        e.rejected |= step.flag;
        e.result |= 2;
    };
    // The order of this table fixes both the allocation order and the order of the expected
    // warnings, which are compared as a list.
    for (const fused_scale_step &step : fused_scale_steps) {
        if (!(c.requested & step.flag)) continue;
        const bool hdr = c.hdr & step.flag, sdr = c.sdr & step.flag;
        // The three planes succeed or fail as one group, so failing allocation 2, 3 or 4 of the
        // first row gives the same rejection of its 2x step.
        if (hdr && !alloc.take(3)) {
            reject(step, "out-of-memory allocating HDR output planes");
            continue;
        }
        // An 8-bit failure rejects the whole step, even when its 16-bit planes were already
        // obtained. That is why the produced flags are set only after every group of the step has
        // passed.
        if (sdr && !alloc.take(3)) {
            reject(step, "out-of-memory allocating SDR output planes");
            continue;
        }
        // A step wanted only in 8 bits still needs 16-bit planes, because the kernel writes those
        // and the tone map reads them. A step with a 16-bit output uses that output instead and
        // allocates nothing more.
        if (sdr && !hdr && !alloc.take(3)) {
            reject(step, "out-of-memory allocating temp 10-bit buffers");
            continue;
        }
        if (hdr) e.hdr |= step.flag;
        if (sdr) e.sdr |= step.flag;
    }
    int levels = 0;
    // Counts the set bits. As the flags are a gapless prefix, the count is also the number of the
    // deepest level: 0x07 gives 3, which is 8x.
    for (uint32_t f = c.upscale; f; f >>= 1) levels += f & 1;
    for (int i = 1; i <= levels; ++i) {
        // Level i scales by 1 << i and owns bit i - 1, so level 3 is 8x with bit 0x04.
        const uint32_t bit = 1u << (i - 1);
        // Each level is made from the one below, so a lost level takes the deeper ones with it.
        // With 0x07 and no 2x, level 4x finds bit 0x01 missing and 8x finds bit 0x02 missing. In
        // the upscale-only row the tail then goes as well, which leaves four warnings and no
        // output, so the init ends with -2.
        if (i >= 2 && !(e.levels & (bit >> 1))) {
            e.warnings.push_back(format(
                "tallowmere-hdr: upscale level %dx rejected: level %dx below it was not produced\n",
                1 << i, 1 << (i - 1)));
            e.result |= 2;
            continue;
        }
        if (!alloc.take(3)) {
            e.warnings.push_back(
                format("tallowmere-hdr: upscale level %dx rejected: out-of-memory\n", 1 << i));
            e.result |= 2;
            continue;
        }
        // The level counts as produced before its copy is tried: a failed copy costs only the
        // copy, and the next level can still build on this one.
        e.levels |= bit;
        if (!(c.upscale_sdr & bit)) continue;
        if (!alloc.take(3)) {
            e.warnings.push_back(format(
                "tallowmere-hdr: SDR copy of upscale level %dx rejected: out-of-memory\n", 1 << i));
            e.result |= 2;
            continue;
        }
        e.copies |= bit;
    }
    if (c.tail) {
        // The tail reads the deepest requested level, not the deepest one achieved. With no levels
        // requested it reads the source, so the check does not apply.
        if (levels >= 1 && !(e.levels & (1u << (levels - 1)))) {
            e.warnings.push_back(
                format("tallowmere-hdr: upscale 1.5x tail rejected: deepest pow2 level %dx was not "
                       "achieved\n",
                       1 << levels));
            e.result |= 2;
        } else if (!alloc.take(3)) {
            e.warnings.push_back("tallowmere-hdr: upscale 1.5x tail rejected: out-of-memory\n");
            e.result |= 2;
        } else {
            // Set before the copy is attempted, because the tail stays valid when its 8-bit copy
            // fails.
            e.tail = 1;
            if (c.tail_sdr && !alloc.take(3)) {
                e.warnings.push_back(
                    "tallowmere-hdr: SDR copy of upscale 1.5x tail rejected: out-of-memory\n");
                e.result |= 2;
            } else if (c.tail_sdr) {
                e.tail_copy = 1;
            }
        }
    }
    const uint32_t steps = e.hdr | e.sdr;
    // The 1:1 copy counts here by request alone, since its planes are allocated only afterwards. A
    // row with it cannot end on this message, even if every other output was lost.
    if (!steps && !e.levels && !e.tail && !c.tonemap_1x)
        return fail_init("tallowmere-hdr: no valid output steps after validation\n");
    // Unlike the other outputs, a 1:1 copy that cannot be allocated fails the whole init, even
    // when steps or levels were already accepted.
    if (c.tonemap_1x && !alloc.take(3))
        return fail_init("tallowmere-hdr: out-of-memory allocating 1:1 tonemap output\n");
    // The tables take no allocation of their own in this model. They are expected when at least
    // one 8-bit output survived, so they depend on what was accepted rather than on what was
    // requested.
    e.tables = e.sdr || e.copies || e.tail_copy || c.tonemap_1x;
    // From here on a failure only logs a warning. Neither bit 2 nor a produced flag changes, and
    // the effect shows up when a frame is run.
    if (c.format == FUSED_FMT_SEMIPLANAR_420 || c.format == FUSED_FMT_SEMIPLANAR_422) {
        // Two blocks, but one outcome: if either fails, the plan must hold neither.
        e.deint = alloc.take(2);
        if (!e.deint)
            e.warnings.push_back("tallowmere-hdr: failed to allocate P010 deinterleave buffers\n");
    }
    if (e.levels || e.tail) {
        // Both line buffers come from a single allocation, so the test expects their pointers to
        // be null or set together.
        e.lines = alloc.take(1);
        if (!e.lines)
            e.warnings.push_back("tallowmere-hdr: failed to allocate upscale scratch buffer\n");
    }
    // Only accepted steps count. When the last remaining step is rejected but another output keeps
    // the init alive, no pool is asked for and no pool warning is expected.
    if (steps) {
        e.pool = alloc.take(1);
        if (!e.pool)
            e.warnings.push_back("tallowmere-hdr: failed to allocate downscale scratch pool\n");
    }
    e.allocations = alloc.made;
    return e;
}

// The record's sinks are taken from the two captures beside it, so the three must stay together
// for as long as the record can log.
struct init_result {
    fused_hdr h;
    int32_t result;
    tmtest::log_capture warnings, errors;
    bool tables_logged = false;
    std::vector<std::string> rejections;
};

// Fills a zeroed record from the table row, runs init and sorts the log. It does not free
// anything; the caller releases the record after checking it.
void run_init(const hdr_case &c, init_result *r) {
    fused_hdr &h = r->h;
    memset(&h, 0, sizeof h);
    h.src_width = c.width;
    h.src_height = c.height;
    const bool interleaved = c.format == 1 || c.format == 3;
    // Two bytes a sample, rounded up to a multiple of 32 as init demands. A chroma row of an
    // interleaved source holds U and V together, hence 4 bytes per column instead of 2. The test
    // later asserts that both strides equal those of the frame it passes to the run.
    h.src_y_stride = (2 * c.width + 31) / 32 * 32;
    h.src_uv_stride = ((interleaved ? 4 : 2) * (c.width / 2) + 31) / 32 * 32;
    h.src_format = c.format;
    h.requested_flags = c.requested;
    h.hdr_flags = c.hdr;
    h.sdr_flags = c.sdr;
    h.upscale_flags = c.upscale;
    h.upscale_sdr_flags = c.upscale_sdr;
    h.upscale_tail_1_5x = c.tail;
    h.upscale_sdr_tail_1_5x = c.tail_sdr;
    h.tonemap_1x = c.tonemap_1x;
    h.warning_sink = r->warnings.sink();
    h.error_sink = r->errors.sink();
    r->result = fused_hdr_init(&h);
    for (const auto &entry : r->warnings.entries) {
        EXPECT_EQ(entry.level, FUSED_LOG_WARNING) << entry.text;
        // The table summary arrives through the warning sink as well. Comparing the prefix keeps
        // it out of the rejections, and its presence tells whether the tables were built.
        if (entry.text.rfind("tallowmere: tone map LUTs generated", 0) == 0)
            r->tables_logged = true;
        else
            r->rejections.push_back(entry.text);
    }
    for (const auto &entry : r->errors.entries) EXPECT_EQ(entry.level, FUSED_LOG_ERROR);
}

std::vector<std::string> texts(const tmtest::log_capture &log) {
    std::vector<std::string> out;
    for (const auto &entry : log.entries) out.push_back(entry.text);
    return out;
}

// Two marker bytes make the sample 0xA5A5, far above the 10-bit maximum of 0x3FF. A 16-bit output
// that still holds it was therefore not written. An 8-bit output could hold 0xA5 as a real value,
// so `untouched` is applied to 16-bit outputs only.
constexpr uint8_t marker = 0xA5;
// The middle of the 10-bit range 0 to 1023, meaning no colour.
constexpr uint16_t neutral_chroma = 512;

// A plane set's rows without padding: luma, then U, then V.
std::vector<uint8_t> region(const fused_output &out, int sample_bytes) {
    std::vector<uint8_t> bytes;
    // An output that does not exist yields an empty vector, so the list keeps one entry per slot
    // and the slot numbers stay valid.
    if (!out.y) return bytes;
    const uint8_t *planes[3] = {out.y, out.u, out.v};
    for (int p = 0; p < 3; ++p) {
        // Output chroma is halved in both directions whatever the source layout, so 4:2:2 sources
        // need no case of their own here.
        const size_t row_bytes = static_cast<size_t>(p ? out.width / 2 : out.width) * sample_bytes;
        const int32_t rows = p ? out.height / 2 : out.height;
        const int32_t stride = p ? out.uv_stride : out.y_stride;
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t *line = planes[p] + static_cast<size_t>(r) * stride;
            bytes.insert(bytes.end(), line, line + row_bytes);
        }
    }
    return bytes;
}

void fill_planes(const fused_plane_set16 &set) {
    if (!set.y) return;
    memset(set.y, marker, static_cast<size_t>(set.y_stride) * set.height);
    memset(set.u, marker, static_cast<size_t>(set.uv_stride) * (set.height / 2));
    memset(set.v, marker, static_cast<size_t>(set.uv_stride) * (set.height / 2));
}

// Pre-fills every output and the hidden 16-bit planes with the marker, runs
// one frame and returns what each output holds.
using tmtest::hdr_output_ref;
// Offsets of each output group in the list that run_once returns. They must agree with the order
// in which hdr_outputs lists the outputs.
constexpr int sdr_slot = tmtest::sdr_output_slot, tonemap_1x_slot = tmtest::tonemap_1x_slot,
              upscale_slot = tmtest::upscale_output_slot,
              upscale_sdr_slot = tmtest::upscale_sdr_output_slot;

// Needs a record with a plan, as the hidden planes are reached through it.
std::vector<std::vector<uint8_t>> run_once(fused_hdr *h, const tmtest::hdr_frame &f) {
    for (const hdr_output_ref &o : tmtest::hdr_outputs(*h)) tmtest::fill_output(*o.out, marker);
    // The hidden planes have to be filled too. When the kernel is skipped, the 8-bit output
    // becomes the tone map of whatever they hold, and the marker makes that content known.
    for (const fused_plane_set16 &set : h->plan->steps) fill_planes(set);
    fused_hdr_run(h, f.y, f.u, f.v);
    std::vector<std::vector<uint8_t>> written;
    for (const hdr_output_ref &o : tmtest::hdr_outputs(*h))
        written.push_back(region(*o.out, o.sample_bytes));
    return written;
}

bool untouched(const std::vector<uint8_t> &bytes) {
    // An empty vector counts as untouched.
    for (uint8_t b : bytes)
        if (b != marker) return false;
    return true;
}

// `clean` with every chroma sample replaced by the neutral value: a
// downscale output of an interleaved source whose de-interleave buffers are
// missing.
std::vector<uint8_t> with_neutral_chroma(const fused_output &out, std::vector<uint8_t> clean) {
    // Works on the packed form from `region`, where no padding separates the rows: everything
    // after width x height 16-bit luma samples is chroma.
    const size_t luma_bytes = static_cast<size_t>(out.width) * out.height * 2;
    for (size_t i = luma_bytes; i + 1 < clean.size(); i += 2) {
        // Low byte first, so 512 becomes 0x00 then 0x02.
        clean[i] = neutral_chroma & 0xFF;
        clean[i + 1] = neutral_chroma >> 8;
    }
    return clean;
}

// What the scalar tone map makes of a 16-bit plane set as it stands now, in
// the shape of the 8-bit output `to`.
std::vector<uint8_t> tonemap_of(const fused_hdr_kernel_plan *plan, const fused_plane_set16 &from,
                                const fused_output &to) {
    // Sized with the strides of `to`, because the tone map is given those. Whatever lies in the
    // padding is dropped again by `region`.
    std::vector<uint8_t> y(static_cast<size_t>(to.y_stride) * to.height, marker);
    std::vector<uint8_t> u(static_cast<size_t>(to.uv_stride) * (to.height / 2), marker);
    std::vector<uint8_t> v(u.size(), marker);
    fused_tonemap_apply_scalar(plan, from.y, from.y_stride, from.u, from.uv_stride, from.v,
                               y.data(), to.y_stride, u.data(), to.uv_stride, v.data(), to.width,
                               to.height);
    // Borrows the geometry of `to` but points at the local buffers, so that `region` packs this
    // result exactly as it packs a real output.
    fused_output shaped = to;
    shaped.y = y.data();
    shaped.u = u.data();
    shaped.v = v.data();
    return region(shaped, 1);
}

// Holds the tier override for the length of one test and drops it in TearDown, so that it does not
// leak into the next test.
class HdrInitAllocationFailure : public testing::TestWithParam<tmtest::forced_tier> {
  protected:
    void SetUp() override { tier_.reset(new tmtest::scoped_tier(GetParam())); }
    void TearDown() override { tier_.reset(); }
    std::unique_ptr<tmtest::scoped_tier> tier_;
};

// Checks the run after an init with one allocation failed against the clean
// init's run `reference`: equal wherever the output and its scratch exist;
// nothing written into a 16-bit output whose scratch is missing (except
// the thirds vector members, which need no pool without 12x and may then
// write the whole output); neutral chroma in the downscale outputs of an
// interleaved source without de-interleave buffers; 8-bit outputs always the
// tone map of what their 16-bit planes hold.
void expect_run_matches(const fused_hdr &h, const std::vector<std::vector<uint8_t>> &got,
                        const std::vector<std::vector<uint8_t>> &reference) {
    const fused_hdr_kernel_plan &plan = *h.plan;
    // A null `deint_u` is normal for a planar source, so it counts as missing only when the plan
    // says the chroma is interleaved. The pool and the line buffers are likewise missed only if
    // some step or level needs them.
    const bool deint_missing = plan.interleaved_uv && !plan.deint_u;
    const bool pool_missing = plan.steps_mask && !plan.pool;
    const bool lines_missing = plan.upscale_mask && !plan.up_line0;
    const bool vector_tier = strcmp(fused_hdr_tier(&h), "scalar") != 0;
    const bool may_survive_pool = vector_tier && !plan.pow2 && !(plan.steps_mask & FUSED_SCALE_12X);
    for (int i = 0; i < 8; ++i) {
        if (!(plan.steps_mask & (1u << i))) continue;
        const char *name = fused_scale_steps[i].name;
        // The upscale line buffers play no part here: losing them must leave the downscale steps
        // as in the clean run.
        const bool written_as_clean = !pool_missing && !deint_missing;
        if (h.hdr_produced_flags & (1u << i)) {
            const std::vector<uint8_t> &out = got[i];
            if (written_as_clean)
                EXPECT_TRUE(out == reference[i]) << name << " differs from a clean init's run";
            else if (pool_missing && may_survive_pool)
                EXPECT_TRUE(out == reference[i] || untouched(out))
                    << name << " neither complete nor untouched without a pool";
            else if (pool_missing)
                EXPECT_TRUE(untouched(out)) << name << " written without a scratch pool";
            else
                EXPECT_TRUE(out == with_neutral_chroma(h.hdr_outputs[i], reference[i]))
                    << name << " without de-interleave buffers: not its luma and neutral chroma";
        }
        if (h.sdr_produced_flags & (1u << i)) {
            // The tone map is expected to run even when the kernel wrote nothing. The expected
            // bytes are therefore computed from the 16-bit planes as they stand after the run, be
            // that marker, neutral chroma or a full picture.
            const std::vector<uint8_t> &out = got[sdr_slot + i];
            if (written_as_clean)
                EXPECT_TRUE(out == reference[sdr_slot + i])
                    << name << " 8-bit output differs from a clean init's run";
            else
                EXPECT_TRUE(out == tonemap_of(&plan, plan.steps[i], h.sdr_outputs[i]))
                    << name << " 8-bit output is not the tone map of its 16-bit planes";
        }
    }
    // Compared without conditions: the 1:1 copy must be right whichever scratch buffer is missing.
    if (h.tonemap_1x_output.y) {
        EXPECT_TRUE(got[tonemap_1x_slot] == reference[tonemap_1x_slot])
            << "1:1 copy differs from a clean init's run";
    }
    // Indices 0 to 4 are the levels 2x to 32x, and index 5 is the tail.
    for (int i = 0; i < 6; ++i) {
        if (!(plan.upscale_mask & (1u << i))) continue;
        // Without de-interleave buffers the whole upscale output must stay unwritten, luma
        // included. The downscale outputs differ: they keep their luma and get neutral chroma.
        const bool written = !lines_missing && !deint_missing;
        const std::vector<uint8_t> &out = got[upscale_slot + i];
        if (written)
            EXPECT_TRUE(out == reference[upscale_slot + i])
                << "upscale output " << i << " differs from a clean init's run";
        else
            EXPECT_TRUE(untouched(out)) << "upscale output " << i << " written without scratch";
        if (!(plan.up_sdr_mask & (1u << i))) continue;
        const std::vector<uint8_t> &copy = got[upscale_sdr_slot + i];
        if (written)
            EXPECT_TRUE(copy == reference[upscale_sdr_slot + i])
                << "8-bit copy of upscale output " << i << " differs from a clean init's run";
        else
            EXPECT_TRUE(copy == tonemap_of(&plan, plan.upscale[i], h.upscale_sdr_outputs[i]))
                << "8-bit copy of upscale output " << i << " is not the tone map of its level";
    }
}

TEST_P(HdrInitAllocationFailure, EveryAllocationPointTakesItsPath) {
    for (const hdr_case &c : cases) {
        SCOPED_TRACE(c.name);
        tmtest::hdr_frame f(c.width, c.height, c.format);
        // The same frame serves the clean run and all failing runs, so any difference in the
        // output comes from the failed allocation.
        f.fill_random(tmtest::test_seed());
        // Leaks are judged against this count rather than against zero, so blocks that were alive
        // before the walk do not matter.
        const uint64_t live_before = live_count();
        init_result clean;
        const uint64_t before = attempts();
        run_init(c, &clean);
        // The number of allocations a clean init attempts, which is also the number of failures to
        // walk through.
        const uint64_t points = attempts() - before;
        ASSERT_GE(clean.result, 0);
        ASSERT_EQ(clean.result & 2, 0) << "a configuration of this walk rejects nothing";
        // Keeps bits 4 and 1, which follow from the dimensions and the tier and not from memory.
        // They are measured here rather than modelled.
        const int32_t base_bits = clean.result & 5;
        const expected_init want_clean = predict(c, base_bits, 0);
        // If init gains, loses or splits an allocation, the walk stops here. Going on would pair
        // each failing point with the wrong expectation.
        ASSERT_EQ(points, want_clean.allocations);
        EXPECT_EQ(clean.rejections, want_clean.warnings);
        ASSERT_EQ(clean.h.src_y_stride, f.y_stride);
        ASSERT_EQ(clean.h.src_uv_stride, f.uv_stride);
        const std::vector<std::vector<uint8_t>> reference = run_once(&clean.h, f);
        // Released before the walk so that the live count is back at its baseline; `reference`
        // holds copies of the bytes and stays valid.
        fused_hdr_free(&clean.h);
        ASSERT_EQ(live_count(), live_before);

        for (uint64_t point = 1; point <= points; ++point) {
            SCOPED_TRACE("failing allocation " + std::to_string(point) + " of " +
                         std::to_string(points));
            const expected_init want = predict(c, base_bits, point);
            init_result got;
            // Armed only around init and switched off straight after it, so the frame run and
            // later allocations are not hit.
            fail_nth(point);
            run_init(c, &got);
            fail_nth(0);
            fused_hdr &h = got.h;
            EXPECT_EQ(got.result, want.result);
            EXPECT_EQ(got.rejections, want.warnings);
            EXPECT_EQ(texts(got.errors), want.errors);
            EXPECT_EQ(got.tables_logged, want.tables);
            EXPECT_EQ(h.hdr_produced_flags, want.hdr);
            EXPECT_EQ(h.sdr_produced_flags, want.sdr);
            EXPECT_EQ(h.rejected_flags, want.rejected);
            EXPECT_EQ(h.upscale_produced_flags, want.levels);
            EXPECT_EQ(h.upscale_sdr_produced_flags, want.copies);
            EXPECT_EQ(h.upscale_tail_produced, want.tail);
            EXPECT_EQ(h.upscale_sdr_tail_produced, want.tail_copy);
            for (int i = 0; i < 8; ++i) {
                // The pointers must agree with the flags: a rejected step may not leave an output
                // behind, even if some of its planes had been allocated.
                EXPECT_EQ(h.hdr_outputs[i].y != nullptr, (want.hdr >> i) & 1) << i;
                EXPECT_EQ(h.sdr_outputs[i].y != nullptr, (want.sdr >> i) & 1) << i;
            }
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(h.upscale_outputs[i].y != nullptr, (want.levels >> i) & 1) << i;
                EXPECT_EQ(h.upscale_sdr_outputs[i].y != nullptr, (want.copies >> i) & 1) << i;
            }
            EXPECT_EQ(h.upscale_outputs[5].y != nullptr, want.tail != 0);
            EXPECT_EQ(h.upscale_sdr_outputs[5].y != nullptr, want.tail_copy != 0);
            if (got.result < 0) {
                // Checked before any call to free, because a failed init has to release its blocks
                // itself. The run and the two frees that follow show that the record it leaves can
                // still be passed to both.
                EXPECT_EQ(h.plan, nullptr);
                EXPECT_EQ(live_count(), live_before) << "a failed init kept blocks";
                fused_hdr_run(&h, f.y, f.u, f.v);  // must do nothing
                fused_hdr_free(&h);
                fused_hdr_free(&h);
                EXPECT_EQ(live_count(), live_before);
                continue;
            }
            ASSERT_NE(h.plan, nullptr);
            const fused_hdr_kernel_plan &plan = *h.plan;
            EXPECT_EQ(plan.steps_mask, want.hdr | want.sdr);
            EXPECT_EQ(plan.deint_u != nullptr, want.deint);
            EXPECT_EQ(plan.deint_v != nullptr, want.deint);
            if (!want.deint) {
                // The stride must not outlive the buffers it describes. This also covers planar
                // sources, where no buffers were wanted.
                EXPECT_EQ(plan.deint_stride, 0);
            }
            EXPECT_EQ(plan.up_line0 != nullptr, want.lines);
            EXPECT_EQ(plan.up_line1 != nullptr, want.lines);
            EXPECT_EQ(plan.pool != nullptr, want.pool);
            if (!want.pool) {
                // A failed pool must report size 0 and not the size that was asked for.
                EXPECT_EQ(plan.pool_size, 0u);
            }
            for (int i = 0; i < 8; ++i)
                if ((plan.steps_mask >> i) & 1) {
                    // Every accepted step needs a 16-bit destination, including one whose only
                    // visible output is 8-bit.
                    EXPECT_NE(plan.steps[i].y, nullptr) << i;
                }
            expect_run_matches(h, run_once(&h, f), reference);
            fused_hdr_free(&h);
            EXPECT_EQ(live_count(), live_before) << "free left blocks behind";
            fused_hdr_free(&h);
            EXPECT_EQ(live_count(), live_before);
            EXPECT_EQ(h.plan, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, HdrInitAllocationFailure,
                         testing::Values(tmtest::forced_tier::native, tmtest::forced_tier::scalar),
                         [](const testing::TestParamInfo<tmtest::forced_tier> &p) {
                             // The name becomes part of the test's name, which GoogleTest limits
                             // to letters, digits and underscores.
                             return std::string(p.param == tmtest::forced_tier::scalar ? "scalar"
                                                                                       : "native");
                         });

}  // namespace

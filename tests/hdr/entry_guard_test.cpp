// Every 16-bit kernel entry in every tier the machine runs, called on plans
// that init builds, with source planes that end exactly at an unreadable page
// (rows 32-byte aligned, as the run guarantees) or start right after one: a
// read past the last source sample or before the first faults at once. The
// output of each entry must equal the scalar entry's, byte for byte over
// every plane set the kernel writes, padding included.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "hdr/hdr_internal.h"
#include "support/frame.h"
#include "support/guard_page.h"
#include "support/hdr_frame.h"
#include "tallowmere.h"

namespace {

using tallowmere::kernel_tier;

// One configuration per kernel family; each is run with all four source layouts.
struct entry_case {
    const char *name;
    // The widths in the table are multiples of 32 as well. Planar chroma rows are as many bytes
    // long as the picture is wide, so 96 gives 96-byte rows that also end on a 32-byte boundary.
    int32_t width, height;  // widths a multiple of 16, so 16-bit rows end at the guard
    uint32_t requested, hdr, sdr, upscale;
    int32_t tail;
};

// Each entry family: pow2, thirds, upscale alone, and the two combined ones.
const entry_case cases[] = {
    {"pow2_all", 512, 64, 0xAA, 0xA2, 0x28, 0, 0},
    {"thirds_all", 576, 48, 0x55, 0x15, 0x44, 0, 0},
    {"upscale_levels_tail", 96, 16, 0, 0, 0, 0x03, 1},
    {"pow2_up", 128, 32, FUSED_SCALE_2X | FUSED_SCALE_4X, 0x0A, 0, 0x01, 1},
    {"thirds_up", 192, 24, FUSED_SCALE_1_5X | FUSED_SCALE_3X, 0x01, 0x04, 0x03, 0},
};

const uint32_t formats[] = {FUSED_FMT_PLANAR_420, FUSED_FMT_SEMIPLANAR_420, FUSED_FMT_PLANAR_422,
                            FUSED_FMT_SEMIPLANAR_422};

// Calling an entry the CPU cannot execute would crash the test, so a tier is tried only if
// detection reports it.
bool tier_runs(kernel_tier tier) {
    const fused_cpu_info *cpu = fused_detect_cpu();
    return tier == kernel_tier::scalar || (tier == kernel_tier::avx2 && cpu->avx2) ||
           (tier == kernel_tier::avx512 && cpu->avx512);
}

// Calls a kernel directly, without the run function around it, and returns every byte of every
// plane set it may write.
std::vector<uint8_t> run_entry(fused_hdr_kernel_fn entry, const fused_hdr_kernel_plan &plan,
                               const uint16_t *y, const uint16_t *u, const uint16_t *v) {
    const auto sizes = [](const fused_plane_set16 &set) {
        // Full stride times rows, not just the visible width, so a write into the padding shows up
        // in the comparison.
        return std::vector<size_t>{size_t(set.y_stride) * set.height,
                                   size_t(set.uv_stride) * (set.height / 2),
                                   size_t(set.uv_stride) * (set.height / 2)};
    };
    // Refilled before each call because all tiers share one plan and its buffers. Otherwise a
    // sample that one tier forgets to write would still hold the previous tier's correct value.
    for (const fused_plane_set16 *set : tmtest::kernel_plane_sets(plan)) {
        const std::vector<size_t> n = sizes(*set);
        memset(set->y, 0xA5, n[0]);
        memset(set->u, 0xA5, n[1]);
        memset(set->v, 0xA5, n[2]);
    }
    entry(&plan, y, u, v);
    std::vector<uint8_t> bytes;
    for (const fused_plane_set16 *set : tmtest::kernel_plane_sets(plan)) {
        const std::vector<size_t> n = sizes(*set);
        const uint16_t *planes[3] = {set->y, set->u, set->v};
        for (int p = 0; p < 3; ++p) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(planes[p]);
            bytes.insert(bytes.end(), b, b + n[p]);
        }
    }
    return bytes;
}

void fill(tmtest::guarded_plane &plane, size_t bytes, std::mt19937 &rng) {
    uint8_t *p = plane.data();
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        // Keeps samples within 10 bits, 0 to 1023.
        const uint16_t sample = static_cast<uint16_t>(rng() & 0x3FF);
        memcpy(p + i, &sample, 2);
    }
}

TEST(HdrEntries, EveryTierMatchesScalarWithSourcesAtGuardPages) {
    const kernel_tier tiers[] = {kernel_tier::avx2, kernel_tier::avx512};
    // Counts comparisons with a vector tier, so that a machine without one reports a skip instead
    // of a pass that compared nothing.
    int compared = 0;
    for (const entry_case &c : cases)
        for (uint32_t format : formats) {
            SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(format));
            tmtest::hdr_frame layout(c.width, c.height, format);
            fused_hdr h = tmtest::make_hdr(layout, c.requested, c.hdr, c.sdr);
            h.upscale_flags = c.upscale;
            h.upscale_tail_1_5x = c.tail;
            ASSERT_GE(fused_hdr_init(&h), 0);
            // A rejected step would drop out of the plan and its code would go unexercised without
            // any failure.
            ASSERT_EQ(h.rejected_flags, 0u);
            const fused_hdr_kernel_plan &plan = *h.plan;
            const bool down = plan.steps_mask != 0, up = plan.upscale_mask != 0;
            const bool semi = layout.interleaved();
            const int32_t chroma_rows = layout.chroma_rows();
            const int32_t chroma_row_bytes = (semi ? 4 : 2) * (c.width / 2);
            // Chosen from the shape of the plan with the tier given explicitly, so one plan can be
            // handed to each tier's entry in turn.
            const fused_hdr_kernel_fn scalar =
                tallowmere::choose_hdr_kernel(down, plan.pow2 != 0, up, kernel_tier::scalar);
            // Two placements are needed, as each catches overreads at one end of the planes only.
            const tmtest::guard_side sides[] = {tmtest::guard_side::after_end,
                                                tmtest::guard_side::before_start};
            for (tmtest::guard_side side : sides) {
                SCOPED_TRACE(side == tmtest::guard_side::after_end ? "ending at a guard"
                                                                   : "starting after a guard");
                tmtest::guarded_plane y(2 * c.width, c.height, h.src_y_stride, 32, side);
                tmtest::guarded_plane u(chroma_row_bytes, chroma_rows, h.src_uv_stride, 32, side);
                tmtest::guarded_plane v(2 * (c.width / 2), chroma_rows, h.src_uv_stride, 32, side);
                // Reseeded for each placement, so both read the same sample sequence.
                std::mt19937 rng(tmtest::test_seed());
                fill(y, y.span(), rng);
                fill(u, u.span(), rng);
                fill(v, v.span(), rng);
                const uint16_t *sy = reinterpret_cast<const uint16_t *>(y.data());
                const uint16_t *su = reinterpret_cast<const uint16_t *>(u.data());
                // A semi-planar source carries both chroma components in `u`. The null pointer
                // makes any read through `v` fault.
                const uint16_t *sv = semi ? nullptr : reinterpret_cast<const uint16_t *>(v.data());
                // Computed again for each placement, which also puts the scalar entry through the
                // guard pages.
                const std::vector<uint8_t> reference = run_entry(scalar, plan, sy, su, sv);
                for (kernel_tier tier : tiers) {
                    if (!tier_runs(tier)) continue;
                    const fused_hdr_kernel_fn entry =
                        tallowmere::choose_hdr_kernel(down, plan.pow2 != 0, up, tier);
                    EXPECT_TRUE(run_entry(entry, plan, sy, su, sv) == reference)
                        << tallowmere::tier_name(tier) << " entry differs from scalar";
                    ++compared;
                }
            }
            fused_hdr_free(&h);
        }
    if (compared == 0) GTEST_SKIP() << "no vector tier on this machine; scalar entries ran alone";
}

}  // namespace

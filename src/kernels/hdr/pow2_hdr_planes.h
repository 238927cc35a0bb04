// The 16-bit pow2 entry's walk over the planes, one for all its tiers: the
// destination table per plane built from the plan's steps (chroma planes are
// half the luma width; byte strides become sample strides), the luma pass,
// then the chroma passes: over the U and V planes for a planar source; over
// the de-interleave buffers for a semi-planar one, after the tier's own split
// of the U,V pairs; and, when init could not allocate those buffers, none,
// the chroma destinations being set to neutral instead (see
// chroma_source.h). Included by per-tier files: static inline only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace tallowmere {
namespace pow2 {

// One plane pass of a tier: the plane's samples, its sample stride and its
// destination per level (index 1 .. max_levels).
using hdr_plane_pass_fn = void (*)(const fused_hdr_kernel_plan *plan, const uint16_t *src,
                                   int32_t width, int32_t height, int32_t stride,
                                   const level_target<uint16_t> targets[max_levels + 1]);
// Splits the first `pairs` U,V pairs of each of the first `rows` rows of the
// interleaved chroma plane `uv` into the plan's deint_u and deint_v.
using hdr_deinterleave_fn = void (*)(const fused_hdr_kernel_plan *plan, const uint16_t *uv,
                                     int32_t pairs, int32_t rows);

static inline void run_hdr_planes(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                  const uint16_t *u, const uint16_t *v, hdr_plane_pass_fn pass,
                                  hdr_deinterleave_fn deinterleave) {
    level_target<uint16_t> luma[max_levels + 1] = {};
    level_target<uint16_t> cb[max_levels + 1] = {};
    level_target<uint16_t> cr[max_levels + 1] = {};
    for (int level = 1; level <= max_levels; ++level) {
        const fused_plane_set16 &step = plan->steps[level_step_index[level]];
        luma[level] = {step.y, static_cast<size_t>(step.y_stride / 2), step.width};
        cb[level] = {step.u, static_cast<size_t>(step.uv_stride / 2), step.width / 2};
        cr[level] = {step.v, static_cast<size_t>(step.uv_stride / 2), step.width / 2};
    }
    pass(plan, y, plan->width, plan->height, plan->y_stride / 2, luma);
    const int32_t chroma_width = plan->width / 2;
    const int32_t chroma_height = plan->height / 2;
    const uint16_t *chroma_u = u;
    const uint16_t *chroma_v = v;
    int32_t chroma_pitch = plan->uv_stride / 2;
    if (plan->interleaved_uv) {
        if (!plan->deint_u || !plan->deint_v) {
            tallowmere::hdr::fill_neutral_chroma(plan, FUSED_FAMILY_POW2);
            return;
        }
        if (chroma_width > 0 && chroma_height > 0)
            deinterleave(plan, u, chroma_width, chroma_height);
        chroma_u = plan->deint_u;
        chroma_v = plan->deint_v;
        chroma_pitch = plan->deint_stride / 2;
    }
    pass(plan, chroma_u, chroma_width, chroma_height, chroma_pitch, cb);
    pass(plan, chroma_v, chroma_width, chroma_height, chroma_pitch, cr);
}

}  // namespace pow2
}  // namespace tallowmere

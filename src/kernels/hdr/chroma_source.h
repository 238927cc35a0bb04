// Where the 16-bit kernels take their chroma from. The semi-planar layouts
// carry U,V pairs in one plane, which is split into the plan's de-interleave
// buffers before the planar passes run; when init could not allocate those
// buffers, the chroma destinations are set to neutral instead, so that the
// interleaved plane is never read as planar chroma and V (which interleaved
// callers need not pass) is never read.
#pragma once

#include <cstdint>

#include "tallowmere.h"

namespace tallowmere {
namespace hdr {

// The planes and sample pitches the chroma passes read.
struct chroma_planes {
    const uint16_t *u, *v;
    int32_t pitch;  // samples between rows
};

// Splits the first `pairs` U,V pairs of each of the first `rows` rows of the
// interleaved plane `uv` into the plan's de-interleave buffers. The scalar
// split is `split_pairs`; a vector tier passes its own to the functions
// below, which call it exactly when the scalar one would run.
using split_pairs_fn = void (*)(const fused_hdr_kernel_plan *plan, const uint16_t *uv,
                                int32_t pairs, int32_t rows);
void split_pairs(const fused_hdr_kernel_plan *plan, const uint16_t *uv, int32_t pairs,
                 int32_t rows);

// Splits chroma rows 0 .. height/2 - 1 of the interleaved plane `uv` into
// the de-interleave buffers and returns them; skipped (the buffers are still
// returned) when the plane is 1 sample wide or 1 row high.
chroma_planes deinterleave_uv(const fused_hdr_kernel_plan *plan, const uint16_t *uv,
                              split_pairs_fn split = split_pairs);

// Fills the U and V planes of every step of `family_mask` in the plan with
// the neutral chroma code 512, over the output's chroma width and height.
void fill_neutral_chroma(const fused_hdr_kernel_plan *plan, uint32_t family_mask);

// The chroma source of a 16-bit kernel call: the planar planes, or the
// de-interleaved ones. False when the source is interleaved and the
// de-interleave buffers are missing: the caller then skips its chroma passes
// and calls fill_neutral_chroma.
bool chroma_source(const fused_hdr_kernel_plan *plan, const uint16_t *u, const uint16_t *v,
                   chroma_planes *planes, split_pairs_fn split = split_pairs);

// The Y, U, V passes of a 16-bit kernel entry: `pass(plan, plane, width,
// height, pitch, dests)` over luma with `luma`, then over each chroma plane
// with `cb` and `cr`, or the neutral fill of the family's chroma when an
// interleaved source has no de-interleave buffers. `split` de-interleaves.
template <typename Pass, typename Dest>
static inline void run_planes(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                              const uint16_t *u, const uint16_t *v, uint32_t family_mask, Pass pass,
                              const Dest *luma, const Dest *cb, const Dest *cr,
                              split_pairs_fn split = split_pairs) {
    pass(plan, y, plan->width, plan->height, plan->y_stride / 2, luma);
    chroma_planes chroma;
    if (!chroma_source(plan, u, v, &chroma, split)) {
        fill_neutral_chroma(plan, family_mask);
        return;
    }
    pass(plan, chroma.u, plan->width / 2, plan->height / 2, chroma.pitch, cb);
    pass(plan, chroma.v, plan->width / 2, plan->height / 2, chroma.pitch, cr);
}

}  // namespace hdr
}  // namespace tallowmere

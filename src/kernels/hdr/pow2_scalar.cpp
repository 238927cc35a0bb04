// Pow2 downscale of the 16-bit pipeline, scalar reference: the pow2
// reference cascade instantiated for 16-bit samples, over the luma plane and
// the chroma planes (de-interleaved first for the semi-planar layouts).
#include "kernels/common/pow2_reference.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

namespace pow2 = tallowmere::pow2;
using sample = uint16_t;
using target = pow2::level_target<sample>;

void pass(const fused_hdr_kernel_plan *plan, const sample *plane, int32_t width, int32_t height,
          int32_t pitch, const target targets[pow2::max_levels + 1]) {
    pow2::plane_pass<fused_hdr_kernel_plan, sample>(plan, plane, width, height, pitch, targets);
}

}  // namespace

extern "C" FUSED_API void fused_kernel_pow2_hdr_scalar(const fused_hdr_kernel_plan *plan,
                                                       const uint16_t *y, const uint16_t *u,
                                                       const uint16_t *v) {
    // Destinations per level, strides turned from bytes into samples; a level
    // not in the mask is never used.
    target luma[pow2::max_levels + 1] = {};
    target cb[pow2::max_levels + 1] = {};
    target cr[pow2::max_levels + 1] = {};
    for (int level = 1; level <= pow2::max_levels; ++level) {
        const fused_plane_set16 &step = plan->steps[pow2::level_step_index[level]];
        luma[level] = {step.y, static_cast<size_t>(step.y_stride / 2), step.width};
        cb[level] = {step.u, static_cast<size_t>(step.uv_stride / 2), step.width / 2};
        cr[level] = {step.v, static_cast<size_t>(step.uv_stride / 2), step.width / 2};
    }
    pass(plan, y, plan->width, plan->height, plan->y_stride / 2, luma);
    tallowmere::hdr::chroma_planes chroma;
    if (!tallowmere::hdr::chroma_source(plan, u, v, &chroma)) {
        tallowmere::hdr::fill_neutral_chroma(plan, FUSED_FAMILY_POW2);
        return;
    }
    pass(plan, chroma.u, plan->width / 2, plan->height / 2, chroma.pitch, cb);
    pass(plan, chroma.v, plan->width / 2, plan->height / 2, chroma.pitch, cr);
}

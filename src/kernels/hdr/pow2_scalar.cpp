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
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_POW2,
                                pow2::plane_pass<fused_hdr_kernel_plan, sample>, luma, cb, cr);
}

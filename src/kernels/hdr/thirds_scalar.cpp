// Thirds downscale of the 16-bit pipeline, scalar reference: the thirds
// reference pass instantiated for 16-bit samples (the mean of three takes its
// 16-bit form, kernels/common/sample.h), over the luma plane and the chroma
// planes (de-interleaved first for the semi-planar layouts).
#include "kernels/common/thirds_reference.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/thirds_layout.h"
#include "tallowmere.h"

namespace {

namespace thirds = tallowmere::thirds;
using sample = uint16_t;
using dest = thirds::level_dest<sample>;

}  // namespace

extern "C" FUSED_API void fused_kernel_thirds_hdr_scalar(const fused_hdr_kernel_plan *plan,
                                                         const uint16_t *y, const uint16_t *u,
                                                         const uint16_t *v) {
    // Destinations per level, strides turned from bytes into samples.
    dest luma[thirds::level_count] = {};
    dest cb[thirds::level_count] = {};
    dest cr[thirds::level_count] = {};
    for (int level = 0; level < thirds::level_count; ++level) {
        if (!(plan->steps_mask & thirds::level_flags[level])) continue;
        const fused_plane_set16 &step = plan->steps[thirds::level_step_index[level]];
        luma[level] = {step.y, step.y_stride / 2, step.width, step.height};
        cb[level] = {step.u, step.uv_stride / 2, step.width / 2, step.height / 2};
        cr[level] = {step.v, step.uv_stride / 2, step.width / 2, step.height / 2};
    }
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_THIRDS,
                                thirds::plane_pass<fused_hdr_kernel_plan, sample>, luma, cb, cr);
}

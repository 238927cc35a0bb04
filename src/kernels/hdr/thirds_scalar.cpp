// Thirds downscale of the 16-bit pipeline, scalar reference: the thirds
// reference pass instantiated for 16-bit samples, over the luma plane and the
// chroma planes (de-interleaved first for the semi-planar layouts). The edge
// step of the reference fills the same cells as in the 8-bit kernel.
#include "kernels/common/thirds_reference.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/thirds_layout.h"
#include "tallowmere.h"

namespace {

namespace thirds = tallowmere::thirds;
using sample = uint16_t;
using dest = thirds::level_dest<sample>;

void pass(const fused_hdr_kernel_plan *plan, const sample *plane, int32_t width, int32_t height,
          int32_t pitch, const dest dests[thirds::level_count]) {
    thirds::plane_pass<fused_hdr_kernel_plan, sample>(plan, plane, width, height, pitch, dests);
}

}  // namespace

extern "C" FUSED_API void fused_kernel_thirds_hdr_scalar(const fused_hdr_kernel_plan *plan,
                                                         const uint16_t *y, const uint16_t *u,
                                                         const uint16_t *v) {
    dest luma[thirds::level_count], cb[thirds::level_count], cr[thirds::level_count];
    thirds::level_dests_of(plan->steps, plan->steps_mask, luma, cb, cr);
    pass(plan, y, plan->width, plan->height, plan->y_stride / 2, luma);
    tallowmere::hdr::chroma_planes chroma;
    if (!tallowmere::hdr::chroma_source(plan, u, v, &chroma)) {
        tallowmere::hdr::fill_neutral_chroma(plan, FUSED_FAMILY_THIRDS);
        return;
    }
    pass(plan, chroma.u, plan->width / 2, plan->height / 2, chroma.pitch, cb);
    pass(plan, chroma.v, plan->width / 2, plan->height / 2, chroma.pitch, cr);
}

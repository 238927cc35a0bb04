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
    dest luma[thirds::level_count], cb[thirds::level_count], cr[thirds::level_count];
    thirds::hdr_dests(plan, luma, cb, cr);
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_THIRDS,
                                thirds::plane_pass<fused_hdr_kernel_plan, sample>, luma, cb, cr);
}

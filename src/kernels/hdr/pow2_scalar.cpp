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
    target luma[pow2::max_levels + 1] = {};
    target cb[pow2::max_levels + 1] = {};
    target cr[pow2::max_levels + 1] = {};
    pow2::hdr_targets(plan, luma, cb, cr);
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_POW2,
                                pow2::plane_pass<fused_hdr_kernel_plan, sample>, luma, cb, cr);
}

// Pow2 downscale of the 16-bit pipeline, scalar reference: the pow2
// reference cascade instantiated for 16-bit samples, over the luma plane and
// the chroma planes (de-interleaved first for the semi-planar layouts).
#include "kernels/common/pow2_reference.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/hdr/pow2_hdr_planes.h"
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

void deinterleave(const fused_hdr_kernel_plan *plan, const uint16_t *uv, int32_t, int32_t) {
    tallowmere::hdr::deinterleave_uv(plan, uv);
}

}  // namespace

extern "C" FUSED_API void fused_kernel_pow2_hdr_scalar(const fused_hdr_kernel_plan *plan,
                                                       const uint16_t *y, const uint16_t *u,
                                                       const uint16_t *v) {
    pow2::run_hdr_planes(plan, y, u, v, pass, deinterleave);
}

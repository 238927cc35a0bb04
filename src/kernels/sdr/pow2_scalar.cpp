// Pow2 downscale, scalar reference for 8-bit samples: the shared reference
// pass over the Y, U and V planes.
#include "kernels/common/pow2_reference.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

extern "C" FUSED_API void fused_kernel_pow2_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                                   const uint8_t *u, const uint8_t *v) {
    tallowmere::pow2::run_planes(plan, y, u, v,
                                 tallowmere::pow2::plane_pass<fused_kernel_plan, uint8_t>);
}

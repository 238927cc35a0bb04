// Upscale, scalar reference for 8-bit samples: the shared reference pass over
// the Y, U and V planes.
#include "kernels/common/upscale_reference.h"
#include "tallowmere.h"

extern "C" FUSED_API void fused_kernel_upscale_scalar(const fused_kernel_plan *plan,
                                                      const uint8_t *y, const uint8_t *u,
                                                      const uint8_t *v) {
    using tallowmere::upscale::plane_pass;
    plane_pass(plan, 0, y, plan->y_stride);
    plane_pass(plan, 1, u, plan->uv_stride);
    plane_pass(plan, 2, v, plan->uv_stride);
}

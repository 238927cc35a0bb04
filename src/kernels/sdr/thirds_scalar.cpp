// Thirds downscale, scalar reference for 8-bit samples: the shared reference
// pass over the Y, U and V planes.
#include "kernels/common/thirds_reference.h"
#include "kernels/sdr/thirds_layout.h"
#include "tallowmere.h"

extern "C" FUSED_API void fused_kernel_thirds_scalar(const fused_kernel_plan *plan,
                                                     const uint8_t *y, const uint8_t *u,
                                                     const uint8_t *v) {
    tallowmere::thirds::run_planes(plan, y, u, v,
                                   tallowmere::thirds::plane_pass<fused_kernel_plan, uint8_t>);
}

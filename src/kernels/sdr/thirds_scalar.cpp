// Thirds downscale, scalar reference (placeholder).
#include "tallowmere.h"

extern "C" FUSED_API void fused_kernel_thirds_scalar(const fused_kernel_plan *plan, const uint8_t *y, const uint8_t *u,
                             const uint8_t *v) {
    (void)plan; (void)y; (void)u; (void)v;
}

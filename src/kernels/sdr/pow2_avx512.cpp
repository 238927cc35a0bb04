// Pow2 downscale, AVX-512 tier (placeholder: forwards to the scalar reference).
#include "tallowmere.h"

extern "C" FUSED_API void fused_kernel_pow2_avx512(const fused_kernel_plan *plan, const uint8_t *y, const uint8_t *u,
                             const uint8_t *v) {
    fused_kernel_pow2_scalar(plan, y, u, v);
}

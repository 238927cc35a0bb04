// Thirds downscale, AVX-512 tier (placeholder: forwards to the scalar reference).
// Named through TM_AVX512_ENTRY so the test-only SIMDe build compiles it too.
#include "kernels/avx512_intrinsics.h"
#include "tallowmere.h"

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_kernel_thirds_avx512)(const fused_kernel_plan *plan,
                                                                      const uint8_t *y,
                                                                      const uint8_t *u,
                                                                      const uint8_t *v) {
    fused_kernel_thirds_scalar(plan, y, u, v);
}

// Interim HDR kernel entries, until their kernels are built. Each one keeps
// its exported name and its place in the kernel table, and says here what it
// does meanwhile:
//   - the AVX2 and AVX-512 thirds entries run the family's scalar 16-bit
//     kernel, whose outputs the vector tiers must reproduce exactly.
// Built with baseline flags: nothing here is vector code.
#include "tallowmere.h"

extern "C" {

FUSED_API void fused_kernel_thirds_hdr_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                            const uint16_t *u, const uint16_t *v) {
    fused_kernel_thirds_hdr_scalar(plan, y, u, v);
}

FUSED_API void fused_kernel_thirds_hdr_avx512(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                              const uint16_t *u, const uint16_t *v) {
    fused_kernel_thirds_hdr_scalar(plan, y, u, v);
}

}  // extern "C"

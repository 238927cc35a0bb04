// The combined HDR entries: the family's downscale entry, then the upscale
// entry of the same tier. Built with baseline flags: these only call the
// per-tier entries.
#include "tallowmere.h"

namespace {

// Both entries come in as function pointers, so one body serves each family and tier. Each half is
// guarded by its own mask: with steps_mask 0 and upscale_mask nonzero only the upscale runs, and
// with both 0 nothing is written.
inline void run_combined(fused_hdr_kernel_fn downscale, fused_hdr_kernel_fn upscale,
                         const fused_hdr_kernel_plan *plan, const uint16_t *y, const uint16_t *u,
                         const uint16_t *v) {
    // The two read the source independently and write disjoint outputs.
    if (plan->steps_mask) downscale(plan, y, u, v);
    // The upscale gets the same source pointers as the downscale, not its results, so it still
    // works when the downscale was skipped.
    if (plan->upscale_mask) upscale(plan, y, u, v);
}

}  // namespace

extern "C" {

// The wrappers differ only in the pair they pass on; both entries of a pair must belong to the
// same tier, since the plan is shared between them.
FUSED_API void fused_kernel_pow2_up_hdr_scalar(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v) {
    run_combined(fused_kernel_pow2_hdr_scalar, fused_kernel_upscale_hdr_scalar, plan, y, u, v);
}

FUSED_API void fused_kernel_thirds_up_hdr_scalar(const fused_hdr_kernel_plan *plan,
                                                 const uint16_t *y, const uint16_t *u,
                                                 const uint16_t *v) {
    run_combined(fused_kernel_thirds_hdr_scalar, fused_kernel_upscale_hdr_scalar, plan, y, u, v);
}

// No CPU check happens here or in run_combined, so the caller must pick this tier only where AVX2
// is available.
FUSED_API void fused_kernel_pow2_up_hdr_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                             const uint16_t *u, const uint16_t *v) {
    run_combined(fused_kernel_pow2_hdr_avx2, fused_kernel_upscale_hdr_avx2, plan, y, u, v);
}

FUSED_API void fused_kernel_thirds_up_hdr_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v) {
    run_combined(fused_kernel_thirds_hdr_avx2, fused_kernel_upscale_hdr_avx2, plan, y, u, v);
}

FUSED_API void fused_kernel_pow2_up_hdr_avx512(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v) {
    run_combined(fused_kernel_pow2_hdr_avx512, fused_kernel_upscale_hdr_avx512, plan, y, u, v);
}

// The thirds family shares its upscale entry with the pow2 wrapper of the same tier; only the
// downscale argument differs.
FUSED_API void fused_kernel_thirds_up_hdr_avx512(const fused_hdr_kernel_plan *plan,
                                                 const uint16_t *y, const uint16_t *u,
                                                 const uint16_t *v) {
    run_combined(fused_kernel_thirds_hdr_avx512, fused_kernel_upscale_hdr_avx512, plan, y, u, v);
}

}  // extern "C"

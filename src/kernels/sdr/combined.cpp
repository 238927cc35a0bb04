// The combined entries (downscale, then upscale) and the AVX-512 upscale
// entry, which reuses the AVX2 upscale code. Built with baseline flags: these
// only call the per-tier entries.
#include "tallowmere.h"

namespace {

// Each half is gated by its own mask, so a plan with both masks zero returns without touching a
// plane. The plan and the three plane pointers go to both halves unchanged, with no null check
// here.
inline void run_combined(fused_kernel_fn downscale, fused_kernel_fn upscale,
                         const fused_kernel_plan *plan, const uint8_t *y, const uint8_t *u,
                         const uint8_t *v) {
    // The two read the source independently and write disjoint outputs.
    if (plan->steps_mask) downscale(plan, y, u, v);
    // Tested separately from steps_mask: with steps_mask 0 and upscale_mask 1, only the upscale
    // runs.
    if (plan->upscale_mask) upscale(plan, y, u, v);
}

}  // namespace

extern "C" {

// Forwards without testing upscale_mask, unlike the combined entries, which skip the upscale when
// it is zero.
FUSED_API void fused_kernel_upscale_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v) {
    fused_kernel_upscale_avx2(plan, y, u, v);
}

FUSED_API void fused_kernel_pow2_up_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v) {
    run_combined(fused_kernel_pow2_scalar, fused_kernel_upscale_scalar, plan, y, u, v);
}

FUSED_API void fused_kernel_thirds_up_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                             const uint8_t *u, const uint8_t *v) {
    run_combined(fused_kernel_thirds_scalar, fused_kernel_upscale_scalar, plan, y, u, v);
}

// The tier is fixed by the two function names and no CPU check is made here, so the caller must
// pick an entry the CPU can run.
FUSED_API void fused_kernel_pow2_up_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                         const uint8_t *u, const uint8_t *v) {
    run_combined(fused_kernel_pow2_avx2, fused_kernel_upscale_avx2, plan, y, u, v);
}

FUSED_API void fused_kernel_thirds_up_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v) {
    run_combined(fused_kernel_thirds_avx2, fused_kernel_upscale_avx2, plan, y, u, v);
}

// Only the downscale is AVX-512 code. The upscale names the AVX2 entry directly, so giving
// fused_kernel_upscale_avx512 its own code would not change this entry or the thirds one below.
FUSED_API void fused_kernel_pow2_up_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v) {
    run_combined(fused_kernel_pow2_avx512, fused_kernel_upscale_avx2, plan, y, u, v);
}

FUSED_API void fused_kernel_thirds_up_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                             const uint8_t *u, const uint8_t *v) {
    run_combined(fused_kernel_thirds_avx512, fused_kernel_upscale_avx2, plan, y, u, v);
}

}  // extern "C"

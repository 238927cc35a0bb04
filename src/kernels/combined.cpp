// The combined entries (downscale, then upscale), generated from the kernel
// list, and the AVX-512 upscale entries of both pipelines, which run the AVX2
// upscale code.
// Built with baseline flags: these only call the per-tier entries.
#include "kernels/kernel_list.h"
#include "tallowmere.h"

namespace {

// The plan and sample types of an entry type.
template <typename Entry>
struct entry_args;
template <typename Plan, typename Sample>
struct entry_args<void (*)(const Plan *, const Sample *, const Sample *, const Sample *)> {
    using plan = Plan;
    using sample = Sample;
};

// The two halves read the source independently and write disjoint outputs.
template <typename Plan, typename Sample>
inline void run_combined(void (*downscale)(const Plan *, const Sample *, const Sample *,
                                           const Sample *),
                         void (*upscale)(const Plan *, const Sample *, const Sample *,
                                         const Sample *),
                         const Plan *plan, const Sample *y, const Sample *u, const Sample *v) {
    if (plan->steps_mask) downscale(plan, y, u, v);
    if (plan->upscale_mask) upscale(plan, y, u, v);
}

}  // namespace

extern "C" {

FUSED_API void fused_kernel_upscale_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v) {
    fused_kernel_upscale_avx2(plan, y, u, v);
}

FUSED_API void fused_kernel_upscale_hdr_avx512(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v) {
    fused_kernel_upscale_hdr_avx2(plan, y, u, v);
}

#define TM_ARGS(down, tier) entry_args<decltype(&fused_kernel_##down##_##tier)>
#define TM_COMBINED_TIER(family, down, up, tier)                                               \
    FUSED_API void fused_kernel_##family##_##tier(                                             \
        const TM_ARGS(down, tier)::plan *plan, const TM_ARGS(down, tier)::sample *y,           \
        const TM_ARGS(down, tier)::sample *u, const TM_ARGS(down, tier)::sample *v) {          \
        run_combined(fused_kernel_##down##_##tier, fused_kernel_##up##_##tier, plan, y, u, v); \
    }
#define TM_COMBINED(family, down, up)          \
    TM_COMBINED_TIER(family, down, up, scalar) \
    TM_COMBINED_TIER(family, down, up, avx2)   \
    TM_COMBINED_TIER(family, down, up, avx512)
#define TM_OWN_CODE(family)
#define TM_LIST(list) list(TM_OWN_CODE, TM_COMBINED)

TALLOWMERE_KERNEL_LISTS(TM_LIST)

}  // extern "C"

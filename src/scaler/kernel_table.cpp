// The one table of SDR kernel entries, indexed by family and tier, built from
// the kernel list.
#include "kernels/kernel_list.h"
#include "scaler/scaler_internal.h"

namespace tallowmere {
namespace {

#define TM_FAMILY(family, ...) family_##family,
enum kernel_family { TALLOWMERE_SDR_KERNELS(TM_FAMILY, TM_FAMILY) family_count };
#undef TM_FAMILY

constexpr int tier_count = static_cast<int>(kernel_tier::count);

// [family][tier], tiers in the order of kernel_tier.
#define TM_ROW(family, ...) \
    {fused_kernel_##family##_scalar, fused_kernel_##family##_avx2, fused_kernel_##family##_avx512},
const fused_kernel_fn kernel_table[family_count][tier_count] = {
    TALLOWMERE_SDR_KERNELS(TM_ROW, TM_ROW)};
#undef TM_ROW

}  // namespace

fused_kernel_fn choose_kernel(bool has_downscale, bool pow2, bool has_upscale, kernel_tier tier) {
    const kernel_family family = !has_downscale ? family_upscale
                                 : pow2         ? (has_upscale ? family_pow2_up : family_pow2)
                                                : (has_upscale ? family_thirds_up : family_thirds);
    return kernel_table[family][static_cast<int>(tier)];
}

fused_kernel_fn scalar_kernel_for(const fused_kernel_plan &plan) {
    const bool has_downscale = plan.steps_mask != 0;
    const bool has_upscale = plan.upscale_mask != 0;
    // A plan without any output still gets a downscale entry, which then does nothing.
    return choose_kernel(has_downscale || !has_upscale, plan.pow2 != 0, has_upscale,
                         kernel_tier::scalar);
}

// The tier whose column of the table holds the entry; scalar for an entry
// the table does not hold.
kernel_tier tier_of_kernel(fused_kernel_fn kernel) {
    for (const auto &row : kernel_table)
        for (int tier = 0; tier < tier_count; ++tier)
            if (kernel && row[tier] == kernel) return static_cast<kernel_tier>(tier);
    return kernel_tier::scalar;
}

}  // namespace tallowmere

extern "C" FUSED_API const char *fused_scaler_tier(const fused_scaler *s) {
    if (!s || !s->plan) return nullptr;
    return tallowmere::tier_name(tallowmere::tier_of_kernel(s->plan->kernel));
}

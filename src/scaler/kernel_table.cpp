// The one table of SDR kernel entries, indexed by family, upscale and tier.
#include "scaler/scaler_internal.h"

namespace tallowmere {
namespace {

enum kernel_family { family_pow2 = 0, family_thirds = 1, family_upscale_only = 2 };

constexpr int tier_count = static_cast<int>(kernel_tier::count);

// [family][with upscale][tier]; upscale-only has no "without upscale" row.
const fused_kernel_fn kernel_table[3][2][tier_count] = {
    {{fused_kernel_pow2_scalar, fused_kernel_pow2_avx2, fused_kernel_pow2_avx512},
     {fused_kernel_pow2_up_scalar, fused_kernel_pow2_up_avx2, fused_kernel_pow2_up_avx512}},
    {{fused_kernel_thirds_scalar, fused_kernel_thirds_avx2, fused_kernel_thirds_avx512},
     {fused_kernel_thirds_up_scalar, fused_kernel_thirds_up_avx2, fused_kernel_thirds_up_avx512}},
    {{nullptr, nullptr, nullptr},
     {fused_kernel_upscale_scalar, fused_kernel_upscale_avx2, fused_kernel_upscale_avx512}},
};

}  // namespace

fused_kernel_fn choose_kernel(bool has_downscale, bool pow2, bool has_upscale, kernel_tier tier) {
    const int family = !has_downscale ? family_upscale_only : pow2 ? family_pow2 : family_thirds;
    return kernel_table[family][has_upscale ? 1 : 0][static_cast<int>(tier)];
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
    for (const auto &family : kernel_table)
        for (const auto &row : family)
            for (int tier = 0; tier < tier_count; ++tier)
                if (kernel && row[tier] == kernel) return static_cast<kernel_tier>(tier);
    return kernel_tier::scalar;
}

}  // namespace tallowmere

extern "C" FUSED_API const char *fused_scaler_tier(const fused_scaler *s) {
    if (!s || !s->plan) return nullptr;
    return tallowmere::tier_name(tallowmere::tier_of_kernel(s->plan->kernel));
}

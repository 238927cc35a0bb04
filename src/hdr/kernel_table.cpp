// The one table of HDR kernel entries, indexed by family, upscale and tier.
#include "hdr/hdr_internal.h"

namespace tallowmere {
namespace {

enum kernel_family { family_pow2 = 0, family_thirds = 1, family_upscale_only = 2 };

constexpr int tier_count = static_cast<int>(kernel_tier::count);

// [family][with upscale][tier]; upscale-only has no "without upscale" row.
const fused_hdr_kernel_fn kernel_table[3][2][tier_count] = {
    {{fused_kernel_pow2_hdr_scalar, fused_kernel_pow2_hdr_avx2, fused_kernel_pow2_hdr_avx512},
     {fused_kernel_pow2_up_hdr_scalar, fused_kernel_pow2_up_hdr_avx2,
      fused_kernel_pow2_up_hdr_avx512}},
    {{fused_kernel_thirds_hdr_scalar, fused_kernel_thirds_hdr_avx2, fused_kernel_thirds_hdr_avx512},
     {fused_kernel_thirds_up_hdr_scalar, fused_kernel_thirds_up_hdr_avx2,
      fused_kernel_thirds_up_hdr_avx512}},
    {{nullptr, nullptr, nullptr},
     {fused_kernel_upscale_hdr_scalar, fused_kernel_upscale_hdr_avx2,
      fused_kernel_upscale_hdr_avx512}},
};

// The tier whose column of the table holds the entry; scalar for an entry
// the table does not hold.
kernel_tier tier_of_kernel(fused_hdr_kernel_fn kernel) {
    for (const auto &family : kernel_table)
        for (const auto &row : family)
            for (int tier = 0; tier < tier_count; ++tier)
                if (kernel && row[tier] == kernel) return static_cast<kernel_tier>(tier);
    return kernel_tier::scalar;
}

}  // namespace

fused_hdr_kernel_fn choose_hdr_kernel(bool has_downscale, bool pow2, bool has_upscale,
                                      kernel_tier tier) {
    // A plan without downscale or upscale (only the 1:1 copy) still gets its
    // family's downscale entry, which then writes nothing.
    const int family = (!has_downscale && has_upscale) ? family_upscale_only
                       : pow2                          ? family_pow2
                                                       : family_thirds;
    return kernel_table[family][has_upscale ? 1 : 0][static_cast<int>(tier)];
}

fused_hdr_kernel_fn scalar_hdr_kernel_for(const fused_hdr_kernel_plan &plan) {
    return choose_hdr_kernel(plan.steps_mask != 0, plan.pow2 != 0, plan.upscale_mask != 0,
                             kernel_tier::scalar);
}

}  // namespace tallowmere

extern "C" FUSED_API const char *fused_hdr_tier(const fused_hdr *h) {
    if (!h || !h->plan) return nullptr;
    return tallowmere::tier_name(tallowmere::tier_of_kernel(h->plan->kernel));
}

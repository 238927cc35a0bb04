// The one table of HDR kernel entries, indexed by family and tier, built from
// the kernel list.
#include "hdr/hdr_internal.h"
#include "kernels/kernel_list.h"

namespace tallowmere {
namespace {

#define TM_FAMILY(family, ...) family_##family,
enum kernel_family { TALLOWMERE_HDR_KERNELS(TM_FAMILY, TM_FAMILY) family_count };
#undef TM_FAMILY

constexpr int tier_count = static_cast<int>(kernel_tier::count);

// [family][tier], tiers in the order of kernel_tier.
#define TM_ROW(family, ...) \
    {fused_kernel_##family##_scalar, fused_kernel_##family##_avx2, fused_kernel_##family##_avx512},
const fused_hdr_kernel_fn kernel_table[family_count][tier_count] = {
    TALLOWMERE_HDR_KERNELS(TM_ROW, TM_ROW)};
#undef TM_ROW

// The tier whose column of the table holds the entry; scalar for an entry
// the table does not hold.
kernel_tier tier_of_kernel(fused_hdr_kernel_fn kernel) {
    for (const auto &row : kernel_table)
        for (int tier = 0; tier < tier_count; ++tier)
            if (kernel && row[tier] == kernel) return static_cast<kernel_tier>(tier);
    return kernel_tier::scalar;
}

}  // namespace

fused_hdr_kernel_fn choose_hdr_kernel(bool has_downscale, bool pow2, bool has_upscale,
                                      kernel_tier tier) {
    // A plan with neither downscale steps nor upscale outputs (only the 1:1
    // copy) still gets its family's downscale entry, which then writes nothing.
    const kernel_family family = (!has_downscale && has_upscale) ? family_upscale_hdr
                                 : pow2 ? (has_upscale ? family_pow2_up_hdr : family_pow2_hdr)
                                        : (has_upscale ? family_thirds_up_hdr : family_thirds_hdr);
    return kernel_table[family][static_cast<int>(tier)];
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

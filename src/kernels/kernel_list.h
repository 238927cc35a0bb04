// The one list of kernel entry families. Every family has one exported entry
// per tier, fused_kernel_<family>_<tier>, for the tiers scalar, avx2 and
// avx512 (the order of kernel_tier). Read by the kernel table
// (src/scaler/kernel_table.cpp), the combined entries
// (src/kernels/combined.cpp), the tier-equality harness's family table
// (tests/simd/families.cpp), the export check (tests/c_api/check_exports.sh
// reads the X( lines below) and the benchmark's entry names. Macros only, no
// includes, so the benchmark can read it too.
//
// One list per entry type. A line X(family) is a family with kernel code of
// its own; a line COMBINED(family, downscale, upscale) is a combined entry,
// which combined.cpp defines as the downscale family's entry of the same
// tier, then the upscale family's (its plan and sample types are those of
// the downscale entry). The SDR list holds fused_kernel_fn entries (const
// fused_kernel_plan *, uint8_t planes). A second entry type (16-bit planes,
// its own plan and entry type) gets a list of the same shape and a line in
// TALLOWMERE_KERNEL_LISTS; adding a family is one line in its list.
#pragma once

#define TALLOWMERE_SDR_KERNELS(X, COMBINED) \
    X(pow2)                                 \
    X(thirds)                               \
    X(upscale)                              \
    COMBINED(pow2_up, pow2, upscale)        \
    COMBINED(thirds_up, thirds, upscale)

// Every list, for what treats all entry types alike: X(list).
#define TALLOWMERE_KERNEL_LISTS(X) X(TALLOWMERE_SDR_KERNELS)

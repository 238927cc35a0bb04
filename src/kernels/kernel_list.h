// The one list of kernel entry families. Every family has one exported entry
// per tier, fused_kernel_<family>_<tier>, for the tiers scalar, avx2 and
// avx512 (the order of kernel_tier). Read by the kernel tables
// (src/scaler/kernel_table.cpp, src/hdr/kernel_table.cpp), the combined entries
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
// fused_kernel_plan *, uint8_t planes), the HDR list the 16-bit pipeline's;
// another entry type gets a list of the same shape and a line in
// TALLOWMERE_KERNEL_LISTS; adding a family is one line in its list.
#pragma once

#define TALLOWMERE_SDR_KERNELS(X, COMBINED) \
    X(pow2)                                 \
    X(thirds)                               \
    X(upscale)                              \
    COMBINED(pow2_up, pow2, upscale)        \
    COMBINED(thirds_up, thirds, upscale)

// The 16-bit pipeline's entries: fused_hdr_kernel_fn (const
// fused_hdr_kernel_plan *, uint16_t planes). The family names carry the
// pipeline: fused_kernel_pow2_hdr_scalar and so on.
#define TALLOWMERE_HDR_KERNELS(X, COMBINED)      \
    X(pow2_hdr)                                  \
    X(thirds_hdr)                                \
    X(upscale_hdr)                               \
    COMBINED(pow2_up_hdr, pow2_hdr, upscale_hdr) \
    COMBINED(thirds_up_hdr, thirds_hdr, upscale_hdr)

// Every list, for what treats all entry types alike: X(list).
#define TALLOWMERE_KERNEL_LISTS(X) X(TALLOWMERE_SDR_KERNELS) X(TALLOWMERE_HDR_KERNELS)

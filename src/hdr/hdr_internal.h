// Pieces of the HDR pipeline's init, run and free shared between its files.
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "common/planning.h"
#include "tallowmere.h"

namespace tallowmere {

// Bytes per sample of the kernels' planes (16-bit units holding 10-bit codes).
constexpr uint64_t hdr_sample_bytes = 2;

// The configuration checks that come before any planning. Returns 0 when the
// record is valid, else the error code after logging its message.
int32_t validate_hdr(const fused_hdr *h);

// 16-bit strides of a w-wide plane set: luma 2w, chroma 2 (w/2), each rounded
// up to a multiple of 32 bytes.
int32_t hdr_luma_stride(int32_t width);
int32_t hdr_chroma_stride(int32_t width);

// Releases what a plan owns besides itself: the hidden 16-bit planes of
// SDR-only steps, the de-interleave buffers, the upscale lines and the pool.
void release_plan_buffers(fused_hdr_kernel_plan *plan);

// Kernel entries: init's choice by family, upscale and tier, and the scalar
// entry the run falls back to for a plan.
fused_hdr_kernel_fn choose_hdr_kernel(bool has_downscale, bool pow2, bool has_upscale,
                                      kernel_tier tier);
fused_hdr_kernel_fn scalar_hdr_kernel_for(const fused_hdr_kernel_plan &plan);

}  // namespace tallowmere

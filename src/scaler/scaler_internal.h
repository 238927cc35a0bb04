// Pieces of the SDR scaler's init shared between its files.
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "tallowmere.h"

namespace tallowmere {

// Every bit requested_flags and upscale_flags may hold.
constexpr uint32_t all_downscale_flags = FUSED_FAMILY_POW2 | FUSED_FAMILY_THIRDS;
constexpr uint32_t all_upscale_levels =
    FUSED_UPSCALE_2X | FUSED_UPSCALE_4X | FUSED_UPSCALE_8X | FUSED_UPSCALE_16X | FUSED_UPSCALE_32X;

// Width and height multiples that crop-to-fit rounds the source down to, for
// the deepest requested step of the request's family.
struct crop_multiple {
    int32_t width;
    int32_t height;
};
crop_multiple crop_multiple_for(uint32_t requested_flags);

// Allocates an output's three planes (strides rounded up to 32, planes 32-byte
// aligned) and fills width, height, strides and planes. On failure releases
// whatever was allocated, leaves the descriptor zero and returns false.
bool allocate_output_planes(fused_output *out, int64_t width, int64_t height);
void release_output(fused_output *out);
void copy_plane_set(fused_plane_set *set, const fused_output &out);

// Upscale levels and the 1.5x tail, planned from the effective size; adds
// FUSED_RESULT_REJECTED to *result for every rejection.
void plan_upscale_outputs(fused_scaler *s, kernel_tier tier, int32_t *result);

// Allocates the upscale line buffers into the plan when an upscale output was
// produced; logs and leaves them null on failure.
void allocate_upscale_lines(const fused_scaler *s, fused_kernel_plan *plan);

// Downscale scratch pool bytes (rounded up to 64) for the produced steps.
uint64_t downscale_pool_bytes(int32_t pow2, uint32_t produced_flags, int64_t width);

// Kernel entries: init's choice by family, upscale and tier, and the scalar
// entry the run falls back to for a plan.
fused_kernel_fn choose_kernel(bool has_downscale, bool pow2, bool has_upscale, kernel_tier tier);
fused_kernel_fn scalar_kernel_for(const fused_kernel_plan &plan);
kernel_tier tier_of_kernel(fused_kernel_fn kernel);

}  // namespace tallowmere

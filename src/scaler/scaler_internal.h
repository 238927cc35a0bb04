// Pieces of the SDR scaler's init shared between its files.
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "common/planning.h"
#include "tallowmere.h"

namespace tallowmere {

// Kernel entries: init's choice by family, upscale and tier, and the scalar
// entry the run falls back to for a plan.
fused_kernel_fn choose_kernel(bool has_downscale, bool pow2, bool has_upscale, kernel_tier tier);
fused_kernel_fn scalar_kernel_for(const fused_kernel_plan &plan);
kernel_tier tier_of_kernel(fused_kernel_fn kernel);

}  // namespace tallowmere

// The SDR kernel entry families that the tier-equality harness checks: each
// names its scalar entry, its entry per vector tier and its table of scaler
// requests. How to add a family or cases: see the top of families.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simd/tiers.h"
#include "tallowmere.h"

namespace tmsimd {

// One request to fused_scaler_init; the plan it builds is what the entries
// are compared on.
struct scaler_case {
    int32_t width = 0, height = 0;
    uint32_t requested_flags = 0;
    uint32_t upscale_flags = 0;
    int32_t tail = 0;
    uint32_t options = 0;
    int32_t stride_padding = 0;  // added to the smallest legal source strides; a multiple of 32
};
std::string describe(const scaler_case &c);

struct kernel_family {
    const char *name;  // in test names: "pow2", "thirds_up", ...
    fused_kernel_fn scalar;
    const char *scalar_name;
    fused_kernel_fn entries[tier_count];  // null when this build has no such entry
    const char *entry_names[tier_count];
    std::vector<scaler_case> (*cases)();
    // Tiers that load source rows from any address: they also run with each
    // source plane's last byte right before the guard page (the others keep
    // 32-byte aligned rows, which can leave up to 31 bytes of slack).
    bool any_source_address[tier_count];
    // Optional: for a tier allowed to write zeros into row padding, the
    // column (exclusive) up to which it may do so in the rows of an output
    // slot; a value <= width allows nothing. Null: no tier may.
    int32_t (*zero_padding_end)(tier_id tier, int slot, int32_t width, int32_t stride);
    // What the opt-in timing mode (TALLOWMERE_SIMD_BENCH=1) runs.
    scaler_case timing;
};

extern const kernel_family families[];
extern const int family_count;

// Output slots of a plan: 0..7 the downscale steps in step-table order, 8..13
// the upscale levels 2x..32x and the 1.5x tail.
constexpr int slot_count = 14;
const char *slot_name(int slot);
const fused_plane_set &slot_planes(const fused_kernel_plan &plan, int slot);

}  // namespace tmsimd

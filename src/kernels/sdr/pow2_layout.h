// What the pow2 vector tiers share: the level table and the carving of the
// scratch pool. The layout is the scalar kernel's (V1 .. V_depth, then the
// line, each region on a 64-byte boundary), so every tier runs out of scratch
// on exactly the same plans. Included by per-tier files: constexpr and
// static inline only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tallowmere.h"

namespace tallowmere {
namespace pow2 {

constexpr int max_levels = 4;  // 2x, 4x, 8x, 16x
constexpr uint32_t level_flags[max_levels + 1] = {0, FUSED_SCALE_2X, FUSED_SCALE_4X, FUSED_SCALE_8X,
                                                  FUSED_SCALE_16X};
constexpr int level_step_index[max_levels + 1] = {0, 1, 3, 5, 7};

// Highest level present in the mask, 0 when no pow2 step is.
static inline int depth_of(uint32_t steps_mask) {
    int depth = 0;
    for (int level = 1; level <= max_levels; ++level)
        if (steps_mask & level_flags[level]) depth = level;
    return depth;
}

// Bit L set when level L is produced.
static inline uint32_t produced_levels(uint32_t steps_mask) {
    uint32_t levels = 0;
    for (int level = 1; level <= max_levels; ++level)
        if (steps_mask & level_flags[level]) levels |= 1u << level;
    return levels;
}

struct scratch_rows {
    uint8_t *vertical[max_levels + 1];  // V_L: (2^depth >> L) packed rows of the plane width
    uint8_t *line;                      // one row: the horizontal cascade's work row
};

// Carves the scratch of one plane pass of `width` samples. False when the pool
// is missing or too small.
static inline uint8_t *carve_region(const fused_kernel_plan *plan, size_t *offset, size_t bytes) {
    const size_t start = (*offset + 63) / 64 * 64;
    if (start + bytes > plan->pool_size) return nullptr;
    *offset = start + bytes;
    return plan->pool + start;
}

static inline bool carve_scratch(const fused_kernel_plan *plan, int depth, size_t width,
                                 scratch_rows *rows) {
    if (!plan->pool) return false;
    const size_t strip_rows = size_t{1} << depth;
    size_t offset = 0;
    for (int level = 1; level <= depth; ++level) {
        rows->vertical[level] = carve_region(plan, &offset, (strip_rows >> level) * width);
        if (!rows->vertical[level]) return false;
    }
    rows->line = carve_region(plan, &offset, width);
    return rows->line != nullptr;
}

}  // namespace pow2
}  // namespace tallowmere

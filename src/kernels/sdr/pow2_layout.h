// What every tier of the pow2 downscale shares outside its arithmetic: the
// level tables, the destination table built from the plan per plane and the
// entry that runs the Y, U, V passes, the output rows of a strip, and the
// carving of the scratch pool. The pool layout is one for all tiers (V1 ..
// V_depth, then the line, each region on a 64-byte boundary), so every tier
// runs out of scratch on exactly the same plans. Included by per-tier files:
// types, constexpr and static inline only.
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

struct level_target {
    uint8_t *plane;  // null when the level is not produced
    size_t stride;
    int32_t width;  // output samples per row in this plane
};

// One plane pass of a tier: the plane's samples and its destination per
// level (index 1 .. max_levels).
using plane_pass_fn = void (*)(const fused_kernel_plan *plan, const uint8_t *src, int32_t width,
                               int32_t height, int32_t stride,
                               const level_target targets[max_levels + 1]);

// The whole kernel entry: builds the destination tables of Y, U and V from the
// plan's steps (chroma planes are half the luma width) and runs `pass` over
// each plane in that order.
static inline void run_planes(const fused_kernel_plan *plan, const uint8_t *y, const uint8_t *u,
                              const uint8_t *v, plane_pass_fn pass) {
    level_target luma[max_levels + 1] = {};
    level_target cb[max_levels + 1] = {};
    level_target cr[max_levels + 1] = {};
    for (int level = 1; level <= max_levels; ++level) {
        const fused_plane_set &step = plan->steps[level_step_index[level]];
        luma[level] = {step.y, static_cast<size_t>(step.y_stride), step.width};
        cb[level] = {step.u, static_cast<size_t>(step.uv_stride), step.width / 2};
        cr[level] = {step.v, static_cast<size_t>(step.uv_stride), step.width / 2};
    }
    pass(plan, y, plan->width, plan->height, plan->y_stride, luma);
    pass(plan, u, plan->width / 2, plan->height / 2, plan->uv_stride, cb);
    pass(plan, v, plan->width / 2, plan->height / 2, plan->uv_stride, cr);
}

// Output rows of one strip: level L row i at row[L] + i * stride[L].
struct strip_rows {
    uint8_t *row[max_levels + 1];
    size_t stride[max_levels + 1];
};

// The output rows of the first strip of levels 1 .. depth.
static inline strip_rows first_strip_rows(const level_target targets[max_levels + 1], int depth) {
    strip_rows out{};
    for (int level = 1; level <= depth; ++level) {
        out.row[level] = targets[level].plane;
        out.stride[level] = targets[level].stride;
    }
    return out;
}

// Moves `out` on to the next strip: 2^depth >> L rows of level L.
static inline void next_strip_rows(strip_rows *out, int depth) {
    for (int level = 1; level <= depth; ++level)
        out->row[level] += ((1 << depth) >> level) * out->stride[level];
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

// What every tier of the pow2 downscale shares outside its arithmetic: the
// level tables, the destination table built from the plan per plane and the
// entry that runs the Y, U, V passes, the output rows of a strip, and the
// scratch contract: the pool layout is one for all tiers (V1 .. V_depth, then
// the line, each region on a 64-byte boundary), so every tier runs out of
// scratch on exactly the same plans, and `scratch_bytes` is what init sizes
// the pool by. Destinations and scratch rows are templates on the sample type
// (uint8_t or uint16_t); strides here count samples. Included by per-tier
// files: types, constexpr and static inline only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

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

template <typename S>
struct level_target {
    S *plane;  // null when the level is not produced
    size_t stride;
    int32_t width;  // output samples per row in this plane
};

// One plane pass of a tier: the plane's samples and its destination per
// level (index 1 .. max_levels).
using plane_pass_fn = void (*)(const fused_kernel_plan *plan, const uint8_t *src, int32_t width,
                               int32_t height, int32_t stride,
                               const level_target<uint8_t> targets[max_levels + 1]);

// The whole kernel entry: builds the destination tables of Y, U and V from the
// plan's steps (chroma planes are half the luma width) and runs `pass` over
// each plane in that order.
static inline void run_planes(const fused_kernel_plan *plan, const uint8_t *y, const uint8_t *u,
                              const uint8_t *v, plane_pass_fn pass) {
    level_target<uint8_t> luma[max_levels + 1] = {};
    level_target<uint8_t> cb[max_levels + 1] = {};
    level_target<uint8_t> cr[max_levels + 1] = {};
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

// The destination tables of the 16-bit entries: per level, the Y, U and V
// planes of the plan's step with strides turned from bytes into samples; a
// level not in the mask is never used.
static inline void hdr_targets(const fused_hdr_kernel_plan *plan,
                               level_target<uint16_t> luma[max_levels + 1],
                               level_target<uint16_t> cb[max_levels + 1],
                               level_target<uint16_t> cr[max_levels + 1]) {
    for (int level = 1; level <= max_levels; ++level) {
        const fused_plane_set16 &step = plan->steps[level_step_index[level]];
        luma[level] = {step.y, static_cast<size_t>(step.y_stride / 2), step.width};
        cb[level] = {step.u, static_cast<size_t>(step.uv_stride / 2), step.width / 2};
        cr[level] = {step.v, static_cast<size_t>(step.uv_stride / 2), step.width / 2};
    }
}

// Output rows of one strip: level L row i at row[L] + i * stride[L].
template <typename S>
struct strip_rows {
    S *row[max_levels + 1];
    size_t stride[max_levels + 1];
};

// The output rows of the first strip of levels 1 .. depth.
template <typename S>
static inline strip_rows<S> first_strip_rows(const level_target<S> targets[max_levels + 1],
                                             int depth) {
    strip_rows<S> out{};
    for (int level = 1; level <= depth; ++level) {
        out.row[level] = targets[level].plane;
        out.stride[level] = targets[level].stride;
    }
    return out;
}

// Moves `out` on to the next strip: 2^depth >> L rows of level L.
template <typename S>
static inline void next_strip_rows(strip_rows<S> *out, int depth) {
    for (int level = 1; level <= depth; ++level)
        out->row[level] += ((1 << depth) >> level) * out->stride[level];
}

template <typename S>
struct scratch_rows {
    S *vertical[max_levels + 1];  // V_L: (2^depth >> L) packed rows of the plane width
    S *line;                      // one row: the horizontal cascade's work row
};

// The scratch regions of one plane pass of `width` samples, in pool order:
// V1 .. V_depth (2^depth >> L rows each), then the line (one row).
static inline int scratch_region_count(int depth) {
    return depth + 1;
}
static inline uint64_t scratch_region_samples(int depth, uint64_t width, int region) {
    return region < depth ? ((uint64_t{1} << depth) >> (region + 1)) * width : width;
}

// The scratch contract: bytes of pool that always hold the carve of one plane
// pass of `width` samples of `sample_bytes` each, whatever the pool's
// rounding: every region plus 64 bytes to reach its boundary. Init sizes the
// pool by it for the luma plane, the widest.
static inline uint64_t scratch_bytes(int depth, uint64_t width, uint64_t sample_bytes) {
    uint64_t bytes = 0;
    for (int region = 0; region < scratch_region_count(depth); ++region)
        bytes += scratch_region_samples(depth, width, region) * sample_bytes + 64;
    return bytes;
}

// Next region of `bytes` from the pool, starting on a 64-byte boundary; null
// when it would end past the pool. Plan: the SDR or 16-bit kernel plan.
template <typename Plan>
static inline uint8_t *carve_region(const Plan *plan, size_t *offset, size_t bytes) {
    const size_t start = (*offset + 63) / 64 * 64;
    if (start + bytes > plan->pool_size) return nullptr;
    *offset = start + bytes;
    return plan->pool + start;
}

// Carves the scratch of one plane pass of `width` samples. False when the
// pool is missing or too small.
template <typename Plan, typename S>
static inline bool carve_scratch(const Plan *plan, int depth, size_t width, scratch_rows<S> *rows) {
    if (!plan->pool) return false;
    size_t offset = 0;
    for (int region = 0; region < scratch_region_count(depth); ++region) {
        const size_t bytes = scratch_region_samples(depth, width, region) * sizeof(S);
        S *start = reinterpret_cast<S *>(carve_region(plan, &offset, bytes));
        if (!start) return false;
        if (region < depth)
            rows->vertical[region + 1] = start;
        else
            rows->line = start;
    }
    return true;
}

}  // namespace pow2
}  // namespace tallowmere

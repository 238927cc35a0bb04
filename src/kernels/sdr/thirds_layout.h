// What every tier of the thirds downscale shares outside its arithmetic: the
// level tables, the destination table built from the plan for each plane,
// the Y, U, V passes of an entry, the strip rows, the samples each level
// writes per row, and the partial strip at the bottom of a plane. Included
// by per-tier files: types, constexpr values and static inline functions only.
// Destinations are templates on the sample type (uint8_t or uint16_t); their
// strides here count samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "tallowmere.h"

namespace tallowmere {
namespace thirds {

constexpr int level_count = 4;  // 1.5x, 3x, 6x, 12x
constexpr uint32_t level_flags[level_count] = {FUSED_SCALE_1_5X, FUSED_SCALE_3X, FUSED_SCALE_6X,
                                               FUSED_SCALE_12X};
constexpr uint32_t all_levels =
    FUSED_SCALE_1_5X | FUSED_SCALE_3X | FUSED_SCALE_6X | FUSED_SCALE_12X;
constexpr int level_step_index[level_count] = {0, 2, 4, 6};
constexpr int strip_rows = 6;

template <typename S>
struct level_dest {
    S *plane;  // null when the level is not produced
    int32_t stride;
    int32_t width;  // destination samples per row in this plane
    int32_t rows;   // destination rows in this plane; read by the partial strip only
};

// One plane pass of a tier: the plane's samples and its destination per level.
using plane_pass_fn = void (*)(const fused_kernel_plan *plan, const uint8_t *src, int32_t width,
                               int32_t height, int32_t stride,
                               const level_dest<uint8_t> dests[level_count]);

// The whole kernel entry: builds the destination tables of Y, U and V from the
// plan's steps (chroma planes are half the luma width and height) and runs
// `pass` over each plane in that order.
static inline void run_planes(const fused_kernel_plan *plan, const uint8_t *y, const uint8_t *u,
                              const uint8_t *v, plane_pass_fn pass) {
    level_dest<uint8_t> luma[level_count] = {};
    level_dest<uint8_t> cb[level_count] = {};
    level_dest<uint8_t> cr[level_count] = {};
    for (int level = 0; level < level_count; ++level) {
        if (!(plan->steps_mask & level_flags[level])) continue;
        const fused_plane_set &step = plan->steps[level_step_index[level]];
        luma[level] = {step.y, step.y_stride, step.width, step.height};
        cb[level] = {step.u, step.uv_stride, step.width / 2, step.height / 2};
        cr[level] = {step.v, step.uv_stride, step.width / 2, step.height / 2};
    }
    pass(plan, y, plan->width, plan->height, plan->y_stride, luma);
    pass(plan, u, plan->width / 2, plan->height / 2, plan->uv_stride, cb);
    pass(plan, v, plan->width / 2, plan->height / 2, plan->uv_stride, cr);
}

// The destination tables of Y, U and V of a 16-bit plan, strides turned from
// bytes into samples: what every tier of the 16-bit thirds kernel writes.
static inline void hdr_dests(const fused_hdr_kernel_plan *plan,
                             level_dest<uint16_t> luma[level_count],
                             level_dest<uint16_t> cb[level_count],
                             level_dest<uint16_t> cr[level_count]) {
    for (int level = 0; level < level_count; ++level) {
        luma[level] = cb[level] = cr[level] = {};
        if (!(plan->steps_mask & level_flags[level])) continue;
        const fused_plane_set16 &step = plan->steps[level_step_index[level]];
        luma[level] = {step.y, step.y_stride / 2, step.width, step.height};
        cb[level] = {step.u, step.uv_stride / 2, step.width / 2, step.height / 2};
        cr[level] = {step.v, step.uv_stride / 2, step.width / 2, step.height / 2};
    }
}

// The six source rows of whole strip t (`row_samples` apart).
template <typename S>
static inline void strip_rows_of(const S *src, int64_t t, size_t row_samples,
                                 const S *rows[strip_rows]) {
    for (int i = 0; i < strip_rows; ++i)
        rows[i] = src + static_cast<size_t>(strip_rows * t + i) * row_samples;
}

// Destination samples a level writes per row of a plane `w` samples wide into
// a destination `dest_width` wide: what the scalar reference's resampler,
// means of three and pair means reach. For 1.5x, the 3-to-2 resampler's pairs
// plus the odd edge column a partial group gives.
static inline int64_t level_output_count(int level, int32_t dest_width, int64_t w) {
    const int64_t ow = dest_width > 0 ? dest_width : 0;
    const int64_t reach = level == 1 ? w / 3 : level == 2 ? w / 6 : w / 12;
    if (level != 0) return ow < reach ? ow : reach;
    const int64_t pairs = ow / 2 < w / 3 ? ow / 2 : w / 3;
    int64_t count = ow > 1 && w > 2 ? 2 * pairs : 0;
    if (ow % 2 == 1 && w > 2 && w % 3 != 0 && 2 * (w / 3) == ow - 1) ++count;
    return count;
}

// The partial strip at the bottom of a plane (a chroma plane of an effective
// height that is an odd multiple of 6 ends in three rows), completed with
// copies of the plane's last row. It feeds the last 1.5x and 3x rows of a
// destination whose height is what the whole plane height maps to (2h/3 and
// h/3 rows); other destinations end with the whole strips.
template <typename S>
struct partial_strip {
    const S *rows[strip_rows];
    int32_t limit_1_5x;  // 1.5x rows below this one are written (0: none)
    int32_t limit_3x;    // the same for 3x
};

// False when the plane has no partial strip or no destination takes one.
template <typename S>
static inline bool partial_strip_of(const S *src, int32_t height, size_t row_samples, uint32_t mask,
                                    const level_dest<S> dests[level_count],
                                    partial_strip<S> *edge) {
    const int32_t partial_rows = height % strip_rows;
    const bool fill_1_5x = (mask & FUSED_SCALE_1_5X) && dests[0].rows == int64_t{2} * height / 3;
    const bool fill_3x = (mask & FUSED_SCALE_3X) && dests[1].rows == height / 3;
    if (partial_rows == 0 || !(fill_1_5x || fill_3x)) return false;
    const int32_t whole_rows = height - partial_rows;
    for (int i = 0; i < strip_rows; ++i) {
        const int32_t y = whole_rows + (i < partial_rows ? i : partial_rows - 1);
        edge->rows[i] = src + static_cast<size_t>(y) * row_samples;
    }
    edge->limit_1_5x = fill_1_5x ? dests[0].rows : 0;
    edge->limit_3x = fill_3x ? dests[1].rows : 0;
    return true;
}

// Next region of `bytes` from the pool, starting on a 64-byte boundary; null
// when the pool is missing or cannot hold it. Plan: the SDR or 16-bit plan.
template <typename Plan>
static inline uint8_t *carve(const Plan *plan, size_t *offset, size_t bytes) {
    const size_t start = (*offset + 63) / 64 * 64;
    if (!plan->pool || start > plan->pool_size || bytes > plan->pool_size - start) return nullptr;
    *offset = start + bytes;
    return plan->pool + start;
}

// The scratch regions of a thirds plane pass of `width` samples, in pool
// order. The scalar pass takes A .. T6 always, D with 12x and M with 1.5x;
// the vector tiers take only the rows they keep between chunks or strips.
enum scratch_region {
    region_a,   // rounded mean of strip rows 0 and 1
    region_b,   // rows 2 and 3
    region_c,   // rows 4 and 5
    region_e,   // first 3x vertical row (mean of A and B)
    region_f,   // second 3x vertical row (mean of B and C)
    region_g,   // 6x vertical row (mean of E and F)
    region_t3,  // one row after the horizontal mean of three
    region_t6,  // one 12x row after the first horizontal halving
    region_d,   // 12x vertical accumulator, from an even strip to the next odd one
    region_m,   // the blended 1.5x middle rows, one at a time
    scratch_region_count
};

static inline uint64_t scratch_region_samples(int region, uint64_t width) {
    if (region == region_t3) return width / 3;
    if (region == region_t6) return width < 6 ? 1 : width / 6;
    return width;
}

// The scratch contract: bytes of pool that always hold the carve of one plane
// pass of `width` samples of `sample_bytes` each, by any tier and for any
// steps: every region (A .. G, D and M of a row each, T3 and T6), 64 bytes
// per region to reach its boundary, and 129 bytes to spare. Init sizes the
// pool by it for the luma plane, the widest.
static inline uint64_t scratch_bytes(uint64_t width, uint64_t sample_bytes) {
    return (8 * width + width / 6 + width / 3) * sample_bytes + 769;
}

}  // namespace thirds
}  // namespace tallowmere

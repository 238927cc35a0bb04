// The pow2 downscale's scalar reference, one template for both sample types
// (uint8_t for the SDR pipeline, uint16_t for the 16-bit one): per strip of
// 2^D source rows, all vertical halvings first (rounded pair means over whole
// rows), then each level's own horizontal cascade of rounded pair means.
// Every intermediate is a sample (avg2 of two samples never exceeds the
// larger). Included by the scalar entries only.
#pragma once

#include <cstring>

#include "kernels/common/sample.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace tallowmere {
namespace pow2 {
namespace {

using sample::avg2;

// One plane pass: `stride` and the targets' strides count samples. Plan: the
// SDR or 16-bit kernel plan (steps_mask, pool, pool_size).
template <typename Plan, typename S>
void plane_pass(const Plan *plan, const S *src, int32_t width, int32_t height, int32_t stride,
                const level_target<S> targets[max_levels + 1]) {
    const int depth = depth_of(plan->steps_mask);
    if (depth == 0) return;
    const int strip_rows = 1 << depth;
    const size_t a = static_cast<size_t>(width);

    // V1 holds strip_rows/2 rows, V2 strip_rows/4, ..., V_depth one row; the
    // line is the horizontal cascade's work row.
    scratch_rows<S> scratch{};
    if (!carve_scratch(plan, depth, a, &scratch)) {
        fused_scratch_exhausted_warn();
        return;
    }
    S *const *vertical = scratch.vertical;
    S *line = scratch.line;

    const int strips = height / strip_rows;
    int out_row[max_levels + 1] = {};
    for (int t = 0; t < strips; ++t) {
        const S *strip = src + static_cast<size_t>(t) * strip_rows * stride;
        for (int i = 0; i < strip_rows / 2; ++i) {
            const S *top = strip + static_cast<size_t>(2 * i) * stride;
            const S *bottom = top + stride;
            S *dst = vertical[1] + i * a;
            for (size_t x = 0; x < a; ++x) dst[x] = avg2<S>(top[x], bottom[x]);
        }
        for (int level = 2; level <= depth; ++level) {
            for (int i = 0; i < (strip_rows >> level); ++i) {
                const S *top = vertical[level - 1] + (2 * i) * a;
                const S *bottom = top + a;
                S *dst = vertical[level] + i * a;
                for (size_t x = 0; x < a; ++x) dst[x] = avg2<S>(top[x], bottom[x]);
            }
        }
        for (int level = 1; level <= depth; ++level) {
            if (!(plan->steps_mask & level_flags[level])) continue;
            const level_target<S> &target = targets[level];
            for (int i = 0; i < (strip_rows >> level); ++i) {
                // Each level halves its own full-width vertical row `level`
                // times; the first halving reads the row, later ones work in
                // place in the line (reading 2m, 2m+1 before writing m).
                const S *in = vertical[level] + i * a;
                size_t n = a;
                for (int halving = 0; halving < level; ++halving) {
                    const size_t half = n / 2;
                    for (size_t m = 0; m < half; ++m) line[m] = avg2<S>(in[2 * m], in[2 * m + 1]);
                    in = line;
                    n = half;
                }
                S *dst = target.plane + static_cast<size_t>(out_row[level]) * target.stride;
                memcpy(dst, line, static_cast<size_t>(target.width) * sizeof(S));
                ++out_row[level];
            }
        }
    }
}

}  // namespace
}  // namespace pow2
}  // namespace tallowmere

// Pow2 downscale, scalar reference: per strip of 2^D source rows, all
// vertical halvings first (rounded pair means over whole rows), then each
// level's own horizontal cascade of rounded pair means.
#include <cstring>

#include "common/alloc.h"
#include "tallowmere.h"

namespace {

constexpr int max_levels = 4;  // 2x, 4x, 8x, 16x
constexpr uint32_t level_flags[max_levels + 1] = {0, FUSED_SCALE_2X, FUSED_SCALE_4X, FUSED_SCALE_8X,
                                                  FUSED_SCALE_16X};
constexpr int level_step_index[max_levels + 1] = {0, 1, 3, 5, 7};

// (p + q + 1) >> 1: 0..255, ties round up. The sum fits in 9 bits.
inline uint8_t avg2(uint8_t p, uint8_t q) {
    return static_cast<uint8_t>((p + q + 1) >> 1);
}

struct level_target {
    uint8_t *plane;  // null when the level is not produced
    int32_t stride;
    int32_t width;  // output samples per row in this plane
};

// Carves the next region of `rows` x `width` bytes from the pool; regions
// start on 64-byte boundaries. Returns null when the pool cannot hold it.
uint8_t *carve(const fused_kernel_plan *plan, size_t *offset, size_t rows, size_t width) {
    const size_t start = static_cast<size_t>(tallowmere::round_up(*offset, 64));
    const size_t end = start + rows * width;
    if (!plan->pool || end > plan->pool_size) return nullptr;
    *offset = end;
    return plan->pool + start;
}

void plane_pass(const fused_kernel_plan *plan, const uint8_t *src, int32_t width, int32_t height,
                int32_t stride, const level_target targets[max_levels + 1]) {
    int depth = 0;
    for (int level = 1; level <= max_levels; ++level)
        if (plan->steps_mask & level_flags[level]) depth = level;
    if (depth == 0) return;
    const int strip_rows = 1 << depth;
    const size_t a = static_cast<size_t>(width);

    // V1 holds strip_rows/2 rows, V2 strip_rows/4, ..., V_depth one row.
    uint8_t *vertical[max_levels + 1] = {};
    size_t offset = 0;
    for (int level = 1; level <= depth; ++level) {
        vertical[level] = carve(plan, &offset, static_cast<size_t>(strip_rows >> level), a);
        if (!vertical[level]) {
            fused_scratch_exhausted_warn();
            return;
        }
    }
    uint8_t *line = carve(plan, &offset, 1, a);
    if (!line) {
        fused_scratch_exhausted_warn();
        return;
    }

    const int strips = height / strip_rows;
    int out_row[max_levels + 1] = {};
    for (int t = 0; t < strips; ++t) {
        const uint8_t *strip = src + static_cast<size_t>(t) * strip_rows * stride;
        for (int i = 0; i < strip_rows / 2; ++i) {
            const uint8_t *top = strip + static_cast<size_t>(2 * i) * stride;
            const uint8_t *bottom = top + stride;
            uint8_t *dst = vertical[1] + i * a;
            for (size_t x = 0; x < a; ++x) dst[x] = avg2(top[x], bottom[x]);
        }
        for (int level = 2; level <= depth; ++level) {
            for (int i = 0; i < (strip_rows >> level); ++i) {
                const uint8_t *top = vertical[level - 1] + (2 * i) * a;
                const uint8_t *bottom = top + a;
                uint8_t *dst = vertical[level] + i * a;
                for (size_t x = 0; x < a; ++x) dst[x] = avg2(top[x], bottom[x]);
            }
        }
        for (int level = 1; level <= depth; ++level) {
            if (!(plan->steps_mask & level_flags[level])) continue;
            const level_target &target = targets[level];
            for (int i = 0; i < (strip_rows >> level); ++i) {
                // Each level halves its own full-width vertical row `level`
                // times; the first halving reads the row, later ones work in
                // place in the line (reading 2m, 2m+1 before writing m).
                const uint8_t *in = vertical[level] + i * a;
                size_t n = a;
                for (int halving = 0; halving < level; ++halving) {
                    const size_t half = n / 2;
                    for (size_t m = 0; m < half; ++m) line[m] = avg2(in[2 * m], in[2 * m + 1]);
                    in = line;
                    n = half;
                }
                uint8_t *dst = target.plane + static_cast<size_t>(out_row[level]) * target.stride;
                memcpy(dst, line, static_cast<size_t>(target.width));
                ++out_row[level];
            }
        }
    }
}

}  // namespace

extern "C" FUSED_API void fused_kernel_pow2_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                                   const uint8_t *u, const uint8_t *v) {
    level_target luma[max_levels + 1] = {};
    level_target cb[max_levels + 1] = {};
    level_target cr[max_levels + 1] = {};
    for (int level = 1; level <= max_levels; ++level) {
        const fused_plane_set &step = plan->steps[level_step_index[level]];
        luma[level] = {step.y, step.y_stride, step.width};
        cb[level] = {step.u, step.uv_stride, step.width / 2};
        cr[level] = {step.v, step.uv_stride, step.width / 2};
    }
    plane_pass(plan, y, plan->width, plan->height, plan->y_stride, luma);
    plane_pass(plan, u, plan->width / 2, plan->height / 2, plan->uv_stride, cb);
    plane_pass(plan, v, plan->width / 2, plan->height / 2, plan->uv_stride, cr);
}

// Thirds downscale, scalar reference. Per strip of six source rows: three
// rounded pair means A, B, C, then E = avg2(A, B), F = avg2(B, C) and
// G = avg2(E, F) as the depth needs; each level then reduces its own rows
// horizontally:
//   1.5x  rows A, B23(A, B), B23(B, C), C, each through the 3-to-2 resampler;
//   3x    H3(E), H3(F);
//   6x    pair means of H3(G);
//   12x   G of an even strip kept in D, averaged with the next strip's G,
//         then H3 and two rounds of pair means.
// Every stage rounds (H3 truncates) before the next one; the order is part of
// the result.
//
// Edge step: a chroma plane whose height leaves a partial strip, and a 1.5x
// chroma row of odd width, would leave destination cells without a value.
// After the whole strips the pass fills them as if the plane went on with
// copies of its last row (and its last column), running the same arithmetic
// and writing only those cells.
#include <cstdint>
#include <cstring>

#include "common/alloc.h"
#include "tallowmere.h"

namespace {

constexpr int level_count = 4;  // 1.5x, 3x, 6x, 12x
constexpr uint32_t level_flags[level_count] = {FUSED_SCALE_1_5X, FUSED_SCALE_3X, FUSED_SCALE_6X,
                                               FUSED_SCALE_12X};
constexpr int level_step_index[level_count] = {0, 2, 4, 6};
constexpr int strip_rows = 6;

// (p + q + 1) >> 1: 0..255, ties round up; the sum fits in 9 bits.
inline uint8_t avg2(uint8_t p, uint8_t q) {
    return static_cast<uint8_t>((p + q + 1) >> 1);
}

// Two thirds of p and one third of q: (171 p + 85 q + 128) >> 8. The sum is
// at most 256 * 255 + 128 (16 bits), the result 0..255, and B23(v, v) = v.
inline uint8_t b23(uint8_t p, uint8_t q) {
    return static_cast<uint8_t>((171 * p + 85 * q + 128) >> 8);
}

// Truncated mean of three: the sum is at most 765.
inline uint8_t mean3(uint8_t a, uint8_t b, uint8_t c) {
    return static_cast<uint8_t>((a + b + c) / 3);
}

struct level_dest {
    uint8_t *plane;  // null when the level is not produced
    int32_t stride;
    int32_t width;  // destination samples per row in this plane
    int32_t rows;   // destination rows in this plane; read by the edge step only
};

struct scratch {
    uint8_t *a, *b, *c, *e, *f, *g;  // full-width vertical rows of the strip
    uint8_t *t3;                     // w/3: one row after H3
    uint8_t *t6;                     // w/6 (at least 1): one 12x row after the first halving
    uint8_t *d;                      // w: 12x accumulator (only with 12x)
    uint8_t *m;                      // w: the 1.5x blend row being resampled (only with 1.5x)
};

// Takes the next region of `bytes` from the pool; regions start on 64-byte
// boundaries. Null when the pool is missing or cannot hold the region.
uint8_t *carve(const fused_kernel_plan *plan, size_t *offset, size_t bytes) {
    const size_t start = static_cast<size_t>(tallowmere::round_up(*offset, 64));
    if (!plan->pool || start > plan->pool_size || bytes > plan->pool_size - start) return nullptr;
    *offset = start + bytes;
    return plan->pool + start;
}

bool carve_scratch(const fused_kernel_plan *plan, size_t w, bool with_12x, bool with_1_5x,
                   scratch *s) {
    size_t offset = 0;
    uint8_t **rows[6] = {&s->a, &s->b, &s->c, &s->e, &s->f, &s->g};
    for (uint8_t **row : rows)
        if (!(*row = carve(plan, &offset, w))) return false;
    if (!(s->t3 = carve(plan, &offset, w / 3))) return false;
    if (!(s->t6 = carve(plan, &offset, w < 6 ? 1 : w / 6))) return false;
    s->d = s->m = nullptr;
    if (with_12x && !(s->d = carve(plan, &offset, w))) return false;
    if (with_1_5x && !(s->m = carve(plan, &offset, w))) return false;
    return true;
}

// 3-to-2 resampler: group k (columns 3k, 3k+1, 3k+2) gives
// out[2k] = B23(in[3k], in[3k+1]) and out[2k+1] = B23(in[3k+2], in[3k+1]),
// for the groups that lie inside the row and the destination.
void r23(const uint8_t *in, size_t w, uint8_t *out, size_t ow) {
    if (w <= 2 || ow <= 1) return;
    for (size_t k = 0; 3 * k + 2 < w && k <= (ow - 2) / 2; ++k) {
        out[2 * k] = b23(in[3 * k], in[3 * k + 1]);
        out[2 * k + 1] = b23(in[3 * k + 2], in[3 * k + 1]);
    }
    // Edge column: an odd destination width whose last sample falls on a
    // partial group (w mod 3 of 1 or 2) gets that group with its missing
    // columns copied from the row's last sample.
    const size_t k = w / 3;
    if (ow % 2 == 1 && w % 3 != 0 && 2 * k == ow - 1) {
        const uint8_t next = 3 * k + 1 < w ? in[3 * k + 1] : in[w - 1];
        out[2 * k] = b23(in[3 * k], next);
    }
}

// dst[k] = H3(in)[k] for k < count.
void h3(const uint8_t *in, uint8_t *dst, size_t count) {
    for (size_t k = 0; k < count; ++k) dst[k] = mean3(in[3 * k], in[3 * k + 1], in[3 * k + 2]);
}

// dst[k] = avg2(in[2k], in[2k + 1]) for k < count.
void pair_means(const uint8_t *in, uint8_t *dst, size_t count) {
    for (size_t k = 0; k < count; ++k) dst[k] = avg2(in[2 * k], in[2 * k + 1]);
}

inline size_t min_size(size_t a, size_t b) {
    return a < b ? a : b;
}

inline uint8_t *dest_row(const level_dest &dest, int32_t row) {
    return dest.plane + static_cast<size_t>(row) * static_cast<size_t>(dest.stride);
}

struct pass_state {
    uint32_t mask;
    int depth;
    size_t w;
    const level_dest *dests;
    scratch s;
};

// dst[x] = avg2(p[x], q[x]) over a row; dst may be p.
void average_rows(const uint8_t *p, const uint8_t *q, uint8_t *dst, size_t w) {
    for (size_t x = 0; x < w; ++x) dst[x] = avg2(p[x], q[x]);
}

// dst[x] = B23(upper[x], lower[x]) over a row.
void blend_rows(const uint8_t *upper, const uint8_t *lower, uint8_t *dst, size_t w) {
    for (size_t x = 0; x < w; ++x) dst[x] = b23(upper[x], lower[x]);
}

// The vertical stage of one strip given its six source rows.
void vertical_stage(const pass_state &p, const uint8_t *const r[strip_rows]) {
    const scratch &s = p.s;
    average_rows(r[0], r[1], s.a, p.w);
    average_rows(r[2], r[3], s.b, p.w);
    average_rows(r[4], r[5], s.c, p.w);
    if (p.depth >= 1) {
        average_rows(s.a, s.b, s.e, p.w);
        average_rows(s.b, s.c, s.f, p.w);
    }
    if (p.depth >= 2) average_rows(s.e, s.f, s.g, p.w);
}

// 1.5x rows 4t .. 4t+3 and 3x rows 2t, 2t+1 of strip t, those below the
// row limits (whole strips write them all).
void emit_1_5x_and_3x(const pass_state &p, int32_t t, int32_t limit_1_5x, int32_t limit_3x) {
    const scratch &s = p.s;
    const size_t w = p.w;
    if (p.mask & FUSED_SCALE_1_5X) {
        const level_dest &dest = p.dests[0];
        const size_t ow = static_cast<size_t>(dest.width);
        for (int i = 0; i < 4; ++i) {
            const int32_t row = 4 * t + i;
            if (row >= limit_1_5x) break;
            const uint8_t *in = i == 0 ? s.a : s.c;
            if (i == 1 || i == 2) {
                // Blend of the upper row (weight 171) and the lower (85).
                blend_rows(i == 1 ? s.a : s.b, i == 1 ? s.b : s.c, s.m, w);
                in = s.m;
            }
            r23(in, w, dest_row(dest, row), ow);
        }
    }
    if (p.mask & FUSED_SCALE_3X) {
        const level_dest &dest = p.dests[1];
        const size_t count = min_size(static_cast<size_t>(dest.width), w / 3);
        for (int i = 0; i < 2; ++i) {
            const int32_t row = 2 * t + i;
            if (row >= limit_3x) break;
            h3(i == 0 ? s.e : s.f, dest_row(dest, row), count);
        }
    }
}

void emit_6x_and_12x(const pass_state &p, int32_t t) {
    const scratch &s = p.s;
    const size_t w = p.w;
    if (p.mask & FUSED_SCALE_6X) {
        const level_dest &dest = p.dests[2];
        if (w > 2) h3(s.g, s.t3, w / 3);
        pair_means(s.t3, dest_row(dest, t), min_size(static_cast<size_t>(dest.width), w / 6));
    }
    if (p.mask & FUSED_SCALE_12X) {
        if (t % 2 == 0) {
            memcpy(s.d, s.g, w);
        } else {
            const level_dest &dest = p.dests[3];
            average_rows(s.d, s.g, s.d, w);
            if (w > 2) h3(s.d, s.t3, w / 3);
            if (w > 5) pair_means(s.t3, s.t6, w / 6);
            pair_means(s.t6, dest_row(dest, (t - 1) / 2),
                       min_size(static_cast<size_t>(dest.width), w / 12));
        }
    }
}

void plane_pass(const fused_kernel_plan *plan, const uint8_t *src, int32_t width, int32_t height,
                int32_t stride, const level_dest dests[level_count]) {
    pass_state p;
    p.mask = plan->steps_mask;
    p.depth = -1;
    for (int level = 0; level < level_count; ++level)
        if (p.mask & level_flags[level]) p.depth = level;
    if (p.depth < 0) return;
    p.w = width > 0 ? static_cast<size_t>(width) : 0;
    p.dests = dests;
    if (!carve_scratch(plan, p.w, p.mask & FUSED_SCALE_12X, p.mask & FUSED_SCALE_1_5X, &p.s)) {
        fused_scratch_exhausted_warn();
        return;
    }
    if (p.w == 0 || height <= 0) return;

    const size_t row_bytes = static_cast<size_t>(stride);
    const int32_t strips = height / strip_rows;
    for (int32_t t = 0; t < strips; ++t) {
        const uint8_t *rows[strip_rows];
        for (int i = 0; i < strip_rows; ++i)
            rows[i] = src + (static_cast<size_t>(t) * strip_rows + i) * row_bytes;
        vertical_stage(p, rows);
        emit_1_5x_and_3x(p, t, INT32_MAX, INT32_MAX);
        emit_6x_and_12x(p, t);
    }

    // Edge step: a partial strip at the bottom (a chroma plane of an
    // effective height that is an odd multiple of 6 ends in three rows) is
    // completed with copies of the plane's last row. It feeds the last 1.5x
    // and 3x rows of a destination whose height is what the whole plane
    // height maps to (2h/3 and h/3 rows); other destinations end with the
    // whole strips.
    const int32_t partial_rows = height % strip_rows;
    const bool fill_1_5x = (p.mask & FUSED_SCALE_1_5X) && dests[0].rows == int64_t{2} * height / 3;
    const bool fill_3x = (p.mask & FUSED_SCALE_3X) && dests[1].rows == height / 3;
    if (partial_rows != 0 && (fill_1_5x || fill_3x)) {
        const uint8_t *rows[strip_rows];
        for (int i = 0; i < strip_rows; ++i) {
            const int32_t y = strips * strip_rows + (i < partial_rows ? i : partial_rows - 1);
            rows[i] = src + static_cast<size_t>(y) * row_bytes;
        }
        vertical_stage(p, rows);
        emit_1_5x_and_3x(p, strips, fill_1_5x ? dests[0].rows : 0, fill_3x ? dests[1].rows : 0);
    }
}

}  // namespace

extern "C" FUSED_API void fused_kernel_thirds_scalar(const fused_kernel_plan *plan,
                                                     const uint8_t *y, const uint8_t *u,
                                                     const uint8_t *v) {
    level_dest luma[level_count] = {};
    level_dest cb[level_count] = {};
    level_dest cr[level_count] = {};
    for (int level = 0; level < level_count; ++level) {
        if (!(plan->steps_mask & level_flags[level])) continue;
        const fused_plane_set &step = plan->steps[level_step_index[level]];
        luma[level] = {step.y, step.y_stride, step.width, step.height};
        cb[level] = {step.u, step.uv_stride, step.width / 2, step.height / 2};
        cr[level] = {step.v, step.uv_stride, step.width / 2, step.height / 2};
    }
    plane_pass(plan, y, plan->width, plan->height, plan->y_stride, luma);
    plane_pass(plan, u, plan->width / 2, plan->height / 2, plan->uv_stride, cb);
    plane_pass(plan, v, plan->width / 2, plan->height / 2, plan->uv_stride, cr);
}

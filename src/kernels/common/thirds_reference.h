// The thirds downscale's scalar reference, one template for both sample
// types (uint8_t for the SDR pipeline, uint16_t for the 16-bit one). Per
// strip of six source rows: three rounded pair means A, B, C, then E = avg2(A, B), F = avg2(B, C)
// and G = avg2(E, F) as the depth needs; each level then reduces its own rows horizontally:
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
//
// Included by the scalar entries only.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/common/sample.h"
#include "kernels/sdr/thirds_layout.h"
#include "tallowmere.h"

namespace tallowmere {
namespace thirds {
namespace {

using sample::avg2;
using sample::b23;
using sample::mean3;

// The rows of the pool (see scratch_region); d and m are null when
// 12x or 1.5x is not requested.
template <typename S>
struct scratch {
    S *a, *b, *c, *e, *f, *g, *t3, *t6, *d, *m;
};

// Carves the regions in pool order; false at the first that does not fit.
template <typename Plan, typename S>
bool carve_scratch(const Plan *plan, size_t w, bool with_12x, bool with_1_5x, scratch<S> *s) {
    S **rows[scratch_region_count] = {&s->a, &s->b,  &s->c,  &s->e, &s->f,
                                      &s->g, &s->t3, &s->t6, &s->d, &s->m};
    size_t offset = 0;
    for (int region = 0; region < scratch_region_count; ++region) {
        *rows[region] = nullptr;
        if (region == region_d && !with_12x) continue;
        if (region == region_m && !with_1_5x) continue;
        const size_t bytes = scratch_region_samples(region, w) * sizeof(S);
        *rows[region] = reinterpret_cast<S *>(carve(plan, &offset, bytes));
        if (!*rows[region]) return false;
    }
    return true;
}

// 3-to-2 resampler: group k (columns 3k, 3k+1, 3k+2) gives
// out[2k] = B23(in[3k], in[3k+1]) and out[2k+1] = B23(in[3k+2], in[3k+1]),
// for the groups that lie inside the row and the destination.
template <typename S>
void r23(const S *in, size_t w, S *out, size_t ow) {
    if (w <= 2 || ow <= 1) return;
    for (size_t k = 0; 3 * k + 2 < w && k <= (ow - 2) / 2; ++k) {
        out[2 * k] = b23<S>(in[3 * k], in[3 * k + 1]);
        out[2 * k + 1] = b23<S>(in[3 * k + 2], in[3 * k + 1]);
    }
    // Edge column: an odd destination width whose last sample falls on a
    // partial group (w mod 3 of 1 or 2) gets that group with its missing
    // columns copied from the row's last sample.
    const size_t k = w / 3;
    if (ow % 2 == 1 && w % 3 != 0 && 2 * k == ow - 1) {
        const S next = 3 * k + 1 < w ? in[3 * k + 1] : in[w - 1];
        out[2 * k] = b23<S>(in[3 * k], next);
    }
}

// dst[k] = H3(in)[k] for k < count.
template <typename S>
void h3(const S *in, S *dst, size_t count) {
    for (size_t k = 0; k < count; ++k) dst[k] = mean3<S>(in[3 * k], in[3 * k + 1], in[3 * k + 2]);
}

// dst[k] = avg2(in[2k], in[2k + 1]) for k < count.
template <typename S>
void pair_means(const S *in, S *dst, size_t count) {
    for (size_t k = 0; k < count; ++k) dst[k] = avg2<S>(in[2 * k], in[2 * k + 1]);
}

inline size_t min_size(size_t a, size_t b) {
    return a < b ? a : b;
}

template <typename S>
S *dest_row(const level_dest<S> &dest, int32_t row) {
    return dest.plane + static_cast<size_t>(row) * static_cast<size_t>(dest.stride);
}

template <typename S>
struct pass_state {
    uint32_t mask;
    int depth;
    size_t w;
    const level_dest<S> *dests;
    scratch<S> s;
};

// dst[x] = avg2(p[x], q[x]) over a row; dst may be p.
template <typename S>
void average_rows(const S *p, const S *q, S *dst, size_t w) {
    for (size_t x = 0; x < w; ++x) dst[x] = avg2<S>(p[x], q[x]);
}

// dst[x] = B23(upper[x], lower[x]) over a row.
template <typename S>
void blend_rows(const S *upper, const S *lower, S *dst, size_t w) {
    for (size_t x = 0; x < w; ++x) dst[x] = b23<S>(upper[x], lower[x]);
}

// The vertical stage of one strip given its six source rows.
template <typename S>
void vertical_stage(const pass_state<S> &p, const S *const r[strip_rows]) {
    const scratch<S> &s = p.s;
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
template <typename S>
void emit_1_5x_and_3x(const pass_state<S> &p, int32_t t, int32_t limit_1_5x, int32_t limit_3x) {
    const scratch<S> &s = p.s;
    const size_t w = p.w;
    if (p.mask & FUSED_SCALE_1_5X) {
        const level_dest<S> &dest = p.dests[0];
        const size_t ow = static_cast<size_t>(dest.width);
        for (int i = 0; i < 4; ++i) {
            const int32_t row = 4 * t + i;
            if (row >= limit_1_5x) break;
            const S *in = i == 0 ? s.a : s.c;
            if (i == 1 || i == 2) {
                // Blend of the upper row (weight 171) and the lower (85).
                blend_rows(i == 1 ? s.a : s.b, i == 1 ? s.b : s.c, s.m, w);
                in = s.m;
            }
            r23(in, w, dest_row(dest, row), ow);
        }
    }
    if (p.mask & FUSED_SCALE_3X) {
        const level_dest<S> &dest = p.dests[1];
        const size_t count = min_size(static_cast<size_t>(dest.width), w / 3);
        for (int i = 0; i < 2; ++i) {
            const int32_t row = 2 * t + i;
            if (row >= limit_3x) break;
            h3(i == 0 ? s.e : s.f, dest_row(dest, row), count);
        }
    }
}

template <typename S>
void emit_6x_and_12x(const pass_state<S> &p, int32_t t) {
    const scratch<S> &s = p.s;
    const size_t w = p.w;
    if (p.mask & FUSED_SCALE_6X) {
        const level_dest<S> &dest = p.dests[2];
        if (w > 2) h3(s.g, s.t3, w / 3);
        pair_means(s.t3, dest_row(dest, t), min_size(static_cast<size_t>(dest.width), w / 6));
    }
    if (p.mask & FUSED_SCALE_12X) {
        if (t % 2 == 0) {
            memcpy(s.d, s.g, w * sizeof(S));
        } else {
            const level_dest<S> &dest = p.dests[3];
            average_rows(s.d, s.g, s.d, w);
            if (w > 2) h3(s.d, s.t3, w / 3);
            if (w > 5) pair_means(s.t3, s.t6, w / 6);
            pair_means(s.t6, dest_row(dest, (t - 1) / 2),
                       min_size(static_cast<size_t>(dest.width), w / 12));
        }
    }
}

// One plane of samples S; `stride` and the destinations' strides count
// samples.
template <typename Plan, typename S>
void plane_pass(const Plan *plan, const S *src, int32_t width, int32_t height, int32_t stride,
                const level_dest<S> dests[level_count]) {
    pass_state<S> p;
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

    const size_t row_samples = static_cast<size_t>(stride);
    const int32_t strips = height / strip_rows;
    for (int32_t t = 0; t < strips; ++t) {
        const S *rows[strip_rows];
        strip_rows_of(src, t, row_samples, rows);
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
    partial_strip<S> edge;
    if (partial_strip_of(src, height, row_samples, p.mask, dests, &edge)) {
        vertical_stage(p, edge.rows);
        emit_1_5x_and_3x(p, strips, edge.limit_1_5x, edge.limit_3x);
    }
}

}  // namespace
}  // namespace thirds
}  // namespace tallowmere

// The upscale's scalar reference, one template for both sample types
// (uint8_t for the SDR pipeline, uint16_t for the 16-bit one): a chain of 2x
// levels by linear interpolation on a grid co-sited with the source (source
// samples at even positions, rounded midpoints between them), then an
// optional 1.5x tail that puts two samples weighted 1/3 and 2/3 between each
// source pair. Each level is computed from the level below it, the tail from
// the deepest level.
//
// Every intermediate is a sample: avg2 and the 1/3-2/3 blend of two samples
// never exceed the larger. Included by the scalar entries only.
#pragma once

#include "kernels/common/sample.h"
#include "kernels/sdr/upscale_stages.h"
#include "tallowmere.h"

namespace tallowmere {
namespace upscale {
namespace {

using sample::avg2;
// The 1/3 and 2/3 blend: p weighs about 2/3, q about 1/3.
using sample::b23;

// 2x stage: source w x h into destination 2w x 2h (or one column wider, for
// the chroma of an odd effective width). L0 holds the vertical midpoint row,
// L1 the horizontal midpoints of the row being written; the right-most column
// and the bottom row repeat the edge.
template <typename S>
void upscale_2x(const stage<S> &st, S *line0, S *line1) {
    const int32_t w = st.src_width;
    if (w < 1) return;
    for (int32_t i = 0; i < st.src_height; ++i) {
        const S *row = st.src + static_cast<size_t>(i) * st.src_stride;
        const S *next = i + 1 < st.src_height ? row + st.src_stride : row;
        S *even = st.dst + static_cast<size_t>(2 * i) * st.dst_stride;
        S *odd = even + st.dst_stride;

        for (int32_t x = 0; x < w - 1; ++x) line1[x] = avg2<S>(row[x], row[x + 1]);
        line1[w - 1] = row[w - 1];
        for (int32_t x = 0; x < w; ++x) {
            even[2 * x] = row[x];
            even[2 * x + 1] = line1[x];
        }

        for (int32_t x = 0; x < w; ++x) line0[x] = avg2<S>(row[x], next[x]);
        for (int32_t x = 0; x < w - 1; ++x) line1[x] = avg2<S>(line0[x], line0[x + 1]);
        line1[w - 1] = line0[w - 1];
        for (int32_t x = 0; x < w; ++x) {
            odd[2 * x] = line0[x];
            odd[2 * x + 1] = line1[x];
        }

        replicate_right_edge(even, 2 * w, st.dst_width);
        replicate_right_edge(odd, 2 * w, st.dst_width);
    }
}

// Horizontal part of the 1.5x stage: w samples into floor(3w/2). Group k
// (source samples 2k, 2k+1) makes three outputs; its right neighbour 2k+2 is
// replaced by 2k+1 when it lies past the row (the last group of an even row).
// An odd row ends with a partial group holding only the co-sited sample.
template <typename S>
void resample_1_5x(const S *in, int32_t w, S *out) {
    const int32_t groups = w / 2;
    for (int32_t k = 0; k < groups; ++k) {
        const S left = in[2 * k];
        const S middle = in[2 * k + 1];
        const S right = 2 * k + 2 < w ? in[2 * k + 2] : middle;
        out[3 * k] = left;
        out[3 * k + 1] = b23<S>(middle, left);
        out[3 * k + 2] = b23<S>(middle, right);
    }
    if (w & 1) out[3 * groups] = in[2 * groups];
}

// The 1.5x stage's rows (upscale_1_5x_rows): the resampler above and the
// vertical blend, a sample at a time.
template <typename S>
struct rows_1_5x {
    static void resample_row(const S *in, size_t w, S *out) {
        resample_1_5x(in, static_cast<int32_t>(w), out);
    }
    static void blend_row(const S *q, const S *p, size_t w, S *line) {
        for (size_t x = 0; x < w; ++x) line[x] = b23<S>(q[x], p[x]);
    }
};

// One plane pass: the plane's stages in order. `stride` counts samples.
template <typename Plan, typename S>
void plane_pass(const Plan *plan, int plane, const S *src, int32_t stride) {
    stage<S> stages[max_stages];
    const int count = build_plane_stages(plan, plane, src, stride, stages);
    for (int i = 0; i < count; ++i) {
        if (stages[i].kind == stage_2x)
            upscale_2x(stages[i], plan->up_line0, plan->up_line1);
        else
            upscale_1_5x_rows<rows_1_5x<S>>(stages[i], plan->up_line0);
    }
}

}  // namespace
}  // namespace upscale
}  // namespace tallowmere

// The stages of one upscale plane pass, shared by every tier of the upscale
// kernel: which stages run, from which plane into which, at which sizes,
// whether a stage may use streaming stores, and how a destination row is
// completed on the right. Stages are templates on the sample type (uint8_t
// or uint16_t); their strides count samples. Included by per-tier files, so
// it holds only types, constexpr values and static inline functions.
#pragma once

#include <stdint.h>

#include "tallowmere.h"

namespace tallowmere {
namespace upscale {

enum stage_kind { stage_2x, stage_1_5x };

// One stage: a whole source plane into a whole destination plane. Sizes are
// the real plane sizes in samples; every one fits in int32 (at most 16384).
template <typename S>
struct stage {
    stage_kind kind;
    const S *src;
    int32_t src_width, src_height, src_stride;
    S *dst;
    int32_t dst_width, dst_height, dst_stride;
    // Level N with no tail after it: no later stage reads this destination.
    bool final;
};

// Levels 1 to 5 and the tail.
constexpr int max_stages = 6;
constexpr int max_levels = 5;
constexpr uint32_t tail_bit = FUSED_UPSCALE_TAIL;
constexpr int tail_index = 5;

// Plane 0 is Y, 1 is U, 2 is V. Strides of a plane set are in bytes; a
// stage's count samples (the same for 8-bit planes, half for 16-bit ones).
static inline uint8_t *plane_of(const fused_plane_set &set, int plane) {
    return plane == 0 ? set.y : plane == 1 ? set.u : set.v;
}
static inline uint16_t *plane_of(const fused_plane_set16 &set, int plane) {
    return plane == 0 ? set.y : plane == 1 ? set.u : set.v;
}

static inline int32_t stride_of(const fused_plane_set &set, int plane) {
    return plane == 0 ? set.y_stride : set.uv_stride;
}
static inline int32_t stride_of(const fused_plane_set16 &set, int plane) {
    return (plane == 0 ? set.y_stride : set.uv_stride) / 2;
}

// A plane dimension of upscale level k (k = 0 is the effective source): the
// luma size times 2^k, halved (truncating) for chroma. With an odd effective
// width the chroma plane of level 1 is one column wider than twice the source
// chroma; the stages fill such columns by edge replication.
static inline int32_t level_extent(int32_t luma, int level, int plane) {
    const int64_t scaled = static_cast<int64_t>(luma) << level;
    return static_cast<int32_t>(plane == 0 ? scaled : scaled / 2);
}

// The tail's luma dimension on a base of `luma` << levels samples, halved for
// chroma.
static inline int32_t tail_extent(int32_t luma, int levels, int plane) {
    const int64_t tail = 3 * (static_cast<int64_t>(luma) << levels) / 2;
    return static_cast<int32_t>(plane == 0 ? tail : tail / 2);
}

// Fills `stages` with the stages of one plane pass, in the order they must
// run, and returns their count. A level runs only when the level below it was
// written by this same pass (the source counts as written), its plane exists
// and both line buffers are set; the tail runs on level N (or the source when
// N is 0) under the same condition, with `up_line0` and a base at least two
// rows high. Every skipped stage leaves its destination untouched. Plan: the
// SDR plan with 8-bit samples S, or the 16-bit plan with 16-bit ones.
template <typename Plan, typename S>
static inline int build_plane_stages(const Plan *plan, int plane, const S *src,
                                     int32_t src_stride, stage<S> stages[max_stages]) {
    int count = 0;
    const bool lines = plan->up_line0 && plan->up_line1;
    const bool tail_produced = plan->upscale_tail && (plan->upscale_mask & tail_bit);
    int levels = plan->upscale_levels;
    if (levels < 0) levels = 0;
    if (levels > max_levels) levels = max_levels;

    const S *below = src;
    int32_t below_stride = src_stride;
    bool below_written = src != nullptr;
    for (int level = 1; level <= levels; ++level) {
        const auto &set = plan->upscale[level - 1];
        S *dst = plane_of(set, plane);
        const bool requested = level > 1 || (plan->upscale_mask & FUSED_UPSCALE_2X);
        const bool runs = below_written && requested && dst && lines;
        if (runs) {
            stage<S> &s = stages[count++];
            s.kind = stage_2x;
            s.src = below;
            s.src_width = level_extent(plan->width, level - 1, plane);
            s.src_height = level_extent(plan->height, level - 1, plane);
            s.src_stride = below_stride;
            s.dst = dst;
            s.dst_width = level_extent(plan->width, level, plane);
            s.dst_height = level_extent(plan->height, level, plane);
            s.dst_stride = stride_of(set, plane);
            s.final = level == levels && !tail_produced;
        }
        below = dst;
        below_stride = stride_of(set, plane);
        below_written = runs;
    }

    if (!tail_produced) return count;
    const auto &tail = plan->upscale[tail_index];
    S *dst = plane_of(tail, plane);
    const int32_t base_height = level_extent(plan->height, levels, plane);
    if (!below_written || !below || !dst || !plan->up_line0 || base_height < 2) return count;
    stage<S> &s = stages[count++];
    s.kind = stage_1_5x;
    s.src = below;
    s.src_width = level_extent(plan->width, levels, plane);
    s.src_height = base_height;
    s.src_stride = below_stride;
    s.dst = dst;
    s.dst_width = tail_extent(plan->width, levels, plane);
    s.dst_height = tail_extent(plan->height, levels, plane);
    s.dst_stride = stride_of(tail, plane);
    s.final = false;
    return count;
}

// Columns a stage's formulas do not reach (an odd width leaves one or two at
// the right) repeat the last column they wrote: row[written .. width - 1] =
// row[written - 1].
template <typename S>
static inline void replicate_right_edge(S *row, int32_t written, int32_t width) {
    for (int32_t x = written; x < width; ++x) row[x] = row[written - 1];
}

// The row walk of a 1.5x stage, the same in every tier: each source row pair
// P, Q (with N the row after Q, or Q at the bottom) makes three destination
// rows, P, blend(Q, P) and blend(Q, N), each resampled horizontally and
// completed on the right; `line` holds the blended row. `Tier` supplies
// resample_row(in, w, out) (w samples into floor(3w/2)) and
// blend_row(q, p, w, line) (line[x] = B23(q[x], p[x])).
template <typename Tier, typename S>
static inline void upscale_1_5x_rows(const stage<S> &st, S *line) {
    const size_t w = st.src_width > 0 ? static_cast<size_t>(st.src_width) : 0;
    if (w < 1) return;
    const int32_t written = static_cast<int32_t>(w / 2 * 3 + (w & 1));
    for (int32_t j = 0; j < st.src_height / 2; ++j) {
        const S *p = st.src + static_cast<size_t>(2 * j) * st.src_stride;
        const S *q = p + st.src_stride;
        const S *n = 2 * j + 2 < st.src_height ? q + st.src_stride : q;
        S *out0 = st.dst + static_cast<size_t>(3 * j) * st.dst_stride;
        S *out1 = out0 + st.dst_stride;
        S *out2 = out1 + st.dst_stride;
        Tier::resample_row(p, w, out0);
        Tier::blend_row(q, p, w, line);
        Tier::resample_row(line, w, out1);
        Tier::blend_row(q, n, w, line);
        Tier::resample_row(line, w, out2);
        replicate_right_edge(out0, written, st.dst_width);
        replicate_right_edge(out1, written, st.dst_width);
        replicate_right_edge(out2, written, st.dst_width);
    }
}

// Bytes of a final plane from which streaming stores pay off when the cache
// size is unknown (three quarters of a 32 MiB cache).
constexpr uint64_t default_stream_bytes = 24ull << 20;

// Whether a 2x stage writes its destination with non-temporal stores: only a
// final stage (nothing reads it back soon), only when its plane (2 x source
// rows x destination stride bytes) is at least three quarters of the largest
// cache (24 MiB when the cache size is unknown), and only when every
// destination row starts on a 32-byte boundary. A plane that large pushes
// the source and the level's other planes out of the cache on its way
// through it; measured on a 32 MiB L3, streaming the 31.6 MiB luma plane of a
// 2160p source's 2x level is 15-20 % faster, while streaming an 8 MiB plane
// that stays in the cache is 5-13 % slower (docs/performance.md, "Upscale
// store method").
static inline bool stage_streams(bool final, int64_t src_height, int64_t dst_stride,
                                 uintptr_t dst_address, uint64_t cache_bytes) {
    if (!final) return false;
    const uint64_t plane_bytes =
        2 * static_cast<uint64_t>(src_height) * static_cast<uint64_t>(dst_stride);
    const bool large =
        cache_bytes ? 4 * plane_bytes >= 3 * cache_bytes : plane_bytes >= default_stream_bytes;
    return large && dst_address % 32 == 0 && dst_stride % 32 == 0;
}

}  // namespace upscale
}  // namespace tallowmere

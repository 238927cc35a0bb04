// 16-bit pow2 downscale, AVX2 tier. Same strips, cascades and rounding as
// the scalar reference, on the shared vector walk:
// - a strip is walked in column blocks of 32 samples (two vectors per row).
//   Every level L output sample depends only on 2^L columns starting at a
//   multiple of 2^L, and 2^L divides 32, so a block holds whole outputs of
//   every level. Per block the vertical cascade runs depth first in
//   registers (each source row is read once) and every vertical row of a
//   produced level is halved L times in registers, the last halving stored
//   straight into the output row;
// - the last width mod 32 columns take the row-wise path: the vertical
//   cascade of those columns into the pool, then halvings of 32 inputs into
//   16 outputs per step, then one block of 8, then single pairs,
//   intermediate ones into the line.
// Every average is exact for any 16-bit sample: the vertical ones are the
// rounded word average, and a halving averages each word with its odd
// neighbour shifted down from the high half of the same 32-bit lane, then
// keeps the low words. The U,V pairs of a semi-planar source are split into
// the de-interleave buffers with vector shuffles. A scratch shortage returns
// silently.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/common/hidden_constant.h"
#include "kernels/common/sample.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/hdr/deinterleave_avx2.h"
#include "kernels/hdr/pow2_halve16.h"
#include "kernels/sdr/pow2_vector.h"

using scratch_rows = tallowmere::pow2::scratch_rows<uint16_t>;
using strip_rows = tallowmere::pow2::strip_rows<uint16_t>;

inline uint16_t avg2(unsigned p, unsigned q) {
    return tallowmere::sample::avg2<uint16_t>(p, q);
}

// 16 samples.
inline __m256i load16(const uint16_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
inline void store16(uint16_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
// 8 samples.
inline void store8(uint16_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Levels `level` .. depth of a column step's vertical cascade, in
// registers: each averages the rows of the level above in pairs, in place.
template <int level, int depth>
inline void deeper_levels(__m256i *v, size_t width, size_t x, const scratch_rows &rows,
                          uint32_t stored) {
    if constexpr (level <= depth) {
        constexpr int count = (1 << depth) >> level;
#pragma GCC unroll 4
        for (int i = 0; i < count; ++i) {
            v[i] = _mm256_avg_epu16(v[2 * i], v[2 * i + 1]);
            if (stored >> level & 1u) store16(rows.vertical[level] + i * width + x, v[i]);
        }
        deeper_levels<level + 1, depth>(v, width, x, rows, stored);
    }
}

// Vertical cascade of one strip of 2^depth source rows over `width` columns.
// V_L row i (i < 2^depth >> L) goes to rows.vertical[L] + i * width when bit
// L of `stored` is set.
template <int depth>
void vertical_strip(const uint16_t *strip, size_t stride, size_t width, const scratch_rows &rows,
                    uint32_t stored) {
    constexpr int pairs = (1 << depth) / 2;
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i v[pairs];
#pragma GCC unroll 8
        for (int i = 0; i < pairs; ++i) {
            const uint16_t *top = strip + 2 * i * stride + x;
            v[i] = _mm256_avg_epu16(load16(top), load16(top + stride));
            if (stored & 2u) store16(rows.vertical[1] + i * width + x, v[i]);
        }
        deeper_levels<2, depth>(v, width, x, rows, stored);
    }
    for (; x < width; ++x) {
        uint16_t v[pairs];
        for (int i = 0; i < pairs; ++i) {
            const uint16_t *top = strip + 2 * i * stride + x;
            v[i] = avg2(top[0], top[stride]);
            if (stored & 2u) rows.vertical[1][i * width + x] = v[i];
        }
        for (int level = 2; level <= depth; ++level) {
            for (int i = 0; i < (pairs >> (level - 1)); ++i) {
                v[i] = avg2(v[2 * i], v[2 * i + 1]);
                if (stored >> level & 1u) rows.vertical[level][i * width + x] = v[i];
            }
        }
    }
}

// Halves a row of `width` samples into floor(width / 2) samples at `out`:
// out[m] = avg2(in[2m], in[2m + 1]). `out` may be `in` (every step reads its
// inputs before it writes outputs that lie at or before them).
void halve_row(const uint16_t *in, size_t width, uint16_t *out) {
    const size_t half = width / 2;
    size_t m = 0;
    for (; m + 16 <= half; m += 16)
        store16(out + m, halve32(load16(in + 2 * m), load16(in + 2 * m + 16)));
    if (m + 8 <= half) {
        store8(out + m, halve16(load16(in + 2 * m)));
        m += 8;
    }
    for (; m < half; ++m) out[m] = avg2(in[2 * m], in[2 * m + 1]);
}

// Level L's horizontal cascade of one vertical row: L halvings, the last one
// into the output row.
void horizontal_level(const uint16_t *vertical_row, size_t width, int level, uint16_t *line,
                      uint16_t *out_row) {
    const uint16_t *in = vertical_row;
    for (int halving = 1; halving < level; ++halving) {
        halve_row(in, width, line);
        in = line;
        width /= 2;
    }
    halve_row(in, width, out_row);
}

// ---- column blocks of 32 ---------------------------------------------------

// Vertical rows come in one of two column orders (vertical averages work
// column by column, so either order gives the same values):
// - plain: `low` holds columns 0..15 of the block, `high` 16..31;
// - split: `low` holds the even columns and `high` the odd ones, 64-bit
//   groups of four in the order 0-3 | 8-11 || 4-7 | 12-15 of the halved row
//   (lane || lane). The first halving is then one word average of the two,
//   exactly avg2(in[2m], in[2m + 1]), and one 64-bit permute puts it in
//   order. Splitting costs two shuffles and two unpacks per level-1 row; it
//   pays when level 1 is produced (its halving costs the same either way,
//   and every deeper row saves the pair-mean halving).
inline void split_columns(__m256i left, __m256i right, __m256i *evens, __m256i *odds) {
    const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0,
                                          1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m256i a = _mm256_shuffle_epi8(left, pick);   // per lane: 4 even | 4 odd columns
    const __m256i b = _mm256_shuffle_epi8(right, pick);  // the same for columns 16..31
    *evens = _mm256_unpacklo_epi64(a, b);
    *odds = _mm256_unpackhi_epi64(a, b);
}

// The horizontal cascade of one 32-sample vertical row of level L, stored at
// `out` (32 >> L samples).
template <int level, bool split>
inline void emit_block(__m256i low, __m256i high, uint16_t *out) {
    const __m256i h1 =
        split ? _mm256_permute4x64_epi64(_mm256_avg_epu16(low, high), 0xD8) : halve32(low, high);
    if constexpr (level == 1) {
        store16(out, h1);
    } else {
        const __m128i h2 = halve16(h1);
        if constexpr (level == 2) {
            store8(out, h2);
        } else {
            const __m128i h3 = halve8(h2);
            if constexpr (level == 3) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out), h3);
            } else {
                const int32_t h4 = _mm_cvtsi128_si32(halve8(h3));
                memcpy(out, &h4, 4);
            }
        }
    }
}

// V_L row `index` of the 32 columns at `top` (the strip's first row, column
// x), 2^L source rows from row index << L: the average of two V_(L-1) rows,
// V_1 the average of two source rows, in the column order `split` names.
// Emits it when level L is produced.
template <int level, bool split>
inline void vertical_node(const uint16_t *top, size_t stride, int index, uint32_t produced,
                          const strip_rows &out, size_t x, __m256i *low, __m256i *high) {
    if constexpr (level == 1) {
        const uint16_t *r = top + static_cast<size_t>(2 * index) * stride;
        const __m256i left = _mm256_avg_epu16(load16(r), load16(r + stride));
        const __m256i right = _mm256_avg_epu16(load16(r + 16), load16(r + stride + 16));
        if (split) {
            split_columns(left, right, low, high);
        } else {
            *low = left;
            *high = right;
        }
    } else {
        __m256i a_low, a_high, b_low, b_high;
        vertical_node<level - 1, split>(top, stride, 2 * index, produced, out, x, &a_low, &a_high);
        vertical_node<level - 1, split>(top, stride, 2 * index + 1, produced, out, x, &b_low,
                                        &b_high);
        *low = _mm256_avg_epu16(a_low, b_low);
        *high = _mm256_avg_epu16(a_high, b_high);
    }
    if (produced >> level & 1u)
        emit_block<level, split>(*low, *high,
                                 out.row[level] + index * out.stride[level] + (x >> level));
}

// Asks for the block's line in every second row of a strip (rows 1, 3, ...)
// to be brought into L2, one strip ahead: the hardware prefetchers do not
// keep up with the 2^depth row streams of a strip on a frame that is not in
// the caches. A block is 64 bytes, one line when the row starts on a 64-byte
// boundary. A prefetch is a hint: it reads nothing architecturally and never
// faults.
inline void prefetch_block(const uint16_t *at, size_t stride, int rows) {
    for (int r = 1; r < rows; r += 2)
        _mm_prefetch(reinterpret_cast<const char *>(at + r * stride), _MM_HINT_T1);
}

// Every block of 32 columns of one strip; returns the first column left.
// `next_strip` is the distance in samples to the next strip, 0 on the last
// one (nothing below the plane's whole strips is asked for).
template <int depth, bool split>
size_t strip_blocks(const uint16_t *strip, size_t stride, size_t width, uint32_t produced,
                    const strip_rows &out, size_t next_strip) {
    size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        if (next_strip) prefetch_block(strip + next_strip + x, stride, 1 << depth);
        __m256i low, high;
        vertical_node<depth, split>(strip + x, stride, 0, produced, out, x, &low, &high);
    }
    return x;
}

// What the shared walk asks of this tier.
struct avx2_tier {
    using sample = uint16_t;

    template <int depth, bool split>
    __attribute__((always_inline)) static size_t strip_blocks(const uint16_t *strip, size_t stride,
                                                              size_t width, uint32_t produced,
                                                              const strip_rows &out,
                                                              size_t next_strip) {
        return ::strip_blocks<depth, split>(strip, stride, width, produced, out, next_strip);
    }

    // The columns past the last whole block, row-wise through the pool (rows
    // of `rest` samples). `done` is a multiple of 32, so level L continues at
    // output column done >> L.
    static void rest_columns(const uint16_t *strip, size_t stride, size_t done, size_t width,
                             int depth, uint32_t produced, const scratch_rows &rows,
                             const strip_rows &out) {
        const size_t rest = width - done;
        switch (depth) {
            case 1:
                vertical_strip<1>(strip + done, stride, rest, rows, produced);
                break;
            case 2:
                vertical_strip<2>(strip + done, stride, rest, rows, produced);
                break;
            case 3:
                vertical_strip<3>(strip + done, stride, rest, rows, produced);
                break;
            default:
                vertical_strip<4>(strip + done, stride, rest, rows, produced);
                break;
        }
        const int strip_rows_count = 1 << depth;
        for (int level = 1; level <= depth; ++level) {
            if (!(produced >> level & 1u)) continue;
            for (int i = 0; i < (strip_rows_count >> level); ++i)
                horizontal_level(rows.vertical[level] + i * rest, rest, level, rows.line,
                                 out.row[level] + i * out.stride[level] + (done >> level));
        }
    }
};

}  // namespace

extern "C" FUSED_API void fused_kernel_pow2_hdr_avx2(const fused_hdr_kernel_plan *plan,
                                                     const uint16_t *y, const uint16_t *u,
                                                     const uint16_t *v) {
    namespace pow2 = tallowmere::pow2;
    pow2::level_target<uint16_t> luma[max_levels + 1] = {};
    pow2::level_target<uint16_t> cb[max_levels + 1] = {};
    pow2::level_target<uint16_t> cr[max_levels + 1] = {};
    pow2::hdr_targets(plan, luma, cb, cr);
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_POW2,
                                plane_pass<avx2_tier, fused_hdr_kernel_plan>, luma, cb, cr,
                                deinterleave_rows);
}

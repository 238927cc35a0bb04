// Pow2 downscale, AVX2 tier. Same strips, cascades and rounding as the scalar
// reference; what differs is how rows are walked:
// - a strip is walked in column blocks of 64 source samples. Every level L
//   output sample depends only on 2^L columns starting at a multiple of 2^L,
//   and 2^L divides 64, so a block holds whole outputs of every level. Per
//   block the vertical cascade runs depth first in registers (each source row
//   is read once) and every vertical row of a produced level is halved L
//   times in registers, the last halving stored straight into the output
//   row: no intermediate row goes through memory, so the kernel streams the
//   source once and writes each output byte once;
// - the last width mod 64 columns (chroma planes of some steps, hand-made
//   plans) take the row-wise path: the vertical cascade of those columns into
//   the pool, then halvings of 64 inputs into 32 outputs per step, then one
//   block of 16, then single pairs, intermediate ones into the line.
// A scratch shortage returns silently.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/common/hidden_constant.h"
#include "kernels/common/sample.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/sdr/pow2_vector.h"

using scratch_rows = tallowmere::pow2::scratch_rows<uint8_t>;
using strip_rows = tallowmere::pow2::strip_rows<uint8_t>;

// The bytes 1 splat in a register's worth, from the hidden table.
inline __m256i ones256() {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(hidden_ones()));
}

inline uint8_t avg2(unsigned p, unsigned q) {
    return tallowmere::sample::avg2<uint8_t>(p, q);
}

inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
inline void store32(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Levels `level` .. depth of a block's vertical cascade, in registers: each
// averages the rows of the level above in pairs, in place in v.
template <int level, int depth>
inline void deeper_levels(__m256i *v, size_t width, size_t x, const scratch_rows &rows,
                          uint32_t stored) {
    if constexpr (level <= depth) {
        constexpr int count = (1 << depth) >> level;
#pragma GCC unroll 4
        for (int i = 0; i < count; ++i) {
            v[i] = _mm256_avg_epu8(v[2 * i], v[2 * i + 1]);
            if (stored >> level & 1u) store32(rows.vertical[level] + i * width + x, v[i]);
        }
        deeper_levels<level + 1, depth>(v, width, x, rows, stored);
    }
}

// Vertical cascade of one strip of 2^depth source rows over `width` columns.
// V_L row i (i < 2^depth >> L) goes to rows.vertical[L] + i * width when bit
// L of `stored` is set; the vector byte average is exactly avg2.
template <int depth>
void vertical_strip(const uint8_t *strip, size_t stride, size_t width, const scratch_rows &rows,
                    uint32_t stored) {
    constexpr int pairs = (1 << depth) / 2;
    size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i v[pairs];
#pragma GCC unroll 8
        for (int i = 0; i < pairs; ++i) {
            const uint8_t *top = strip + 2 * i * stride + x;
            v[i] = _mm256_avg_epu8(load32(top), load32(top + stride));
            if (stored & 2u) store32(rows.vertical[1] + i * width + x, v[i]);
        }
        deeper_levels<2, depth>(v, width, x, rows, stored);
    }
    for (; x < width; ++x) {
        uint8_t v[pairs];
        for (int i = 0; i < pairs; ++i) {
            const uint8_t *top = strip + 2 * i * stride + x;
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
void halve_row(const uint8_t *in, size_t width, uint8_t *out) {
    const size_t half = width / 2;
    const __m256i ones = ones256();
    const __m256i zero = _mm256_setzero_si256();
    size_t m = 0;
    for (; m + 32 <= half; m += 32) {
        // maddubs with ones gives the pair sums (0..510) as 16-bit lanes;
        // avg_epu16 with zero is (sum + 1) >> 1.
        const __m256i low = _mm256_avg_epu16(_mm256_maddubs_epi16(load32(in + 2 * m), ones), zero);
        const __m256i high =
            _mm256_avg_epu16(_mm256_maddubs_epi16(load32(in + 2 * m + 32), ones), zero);
        // packus works per 128-bit lane: restore the order of the four quarters.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        store32(out + m, packed);
    }
    if (m + 16 <= half) {
        const __m256i sums = _mm256_avg_epu16(_mm256_maddubs_epi16(load32(in + 2 * m), ones), zero);
        const __m128i packed =
            _mm_packus_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + m), packed);
        m += 16;
    }
    for (; m < half; ++m) out[m] = avg2(in[2 * m], in[2 * m + 1]);
}

// Level L's horizontal cascade of one vertical row: L halvings, the last one
// into the output row.
void horizontal_level(const uint8_t *vertical_row, size_t width, int level, uint8_t *line,
                      uint8_t *out_row) {
    const uint8_t *in = vertical_row;
    for (int halving = 1; halving < level; ++halving) {
        halve_row(in, width, line);
        in = line;
        width /= 2;
    }
    halve_row(in, width, out_row);
}

// ---- column blocks of 64 ---------------------------------------------------

// One halving of 64 samples (two vectors, in order) into 32, in order: the
// pair sums (0..510) by a multiply-add with ones, (sum + 1) >> 1 by a 16-bit
// average with zero, packed; packus works per 128-bit lane, so the quarters
// are put back in order.
inline __m256i halve64(__m256i low, __m256i high, __m256i ones) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_avg_epu16(_mm256_maddubs_epi16(low, ones), zero);
    const __m256i b = _mm256_avg_epu16(_mm256_maddubs_epi16(high, ones), zero);
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// 32 samples into 16.
inline __m128i halve32(__m256i v, __m256i ones) {
    const __m256i sums = _mm256_avg_epu16(_mm256_maddubs_epi16(v, ones), _mm256_setzero_si256());
    return _mm_packus_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

// The low `2n` samples into the low n (n = 8 or 4); the bytes above are
// don't-care.
inline __m128i halve16(__m128i v, __m256i ones) {
    const __m128i sums =
        _mm_avg_epu16(_mm_maddubs_epi16(v, _mm256_castsi256_si128(ones)), _mm_setzero_si128());
    return _mm_packus_epi16(sums, sums);
}

// Vertical rows come in one of two column orders (vertical averages work
// column by column, so either order gives the same values):
// - plain: `low` holds columns 0..31 of the block, `high` 32..63;
// - split: `low` holds the even columns and `high` the odd ones, 64-bit
//   groups of eight in the order 0-7 | 16-23 || 8-15 | 24-31 of the halved
//   row (lane || lane). The first halving is then one byte average of the
//   two, exactly avg2(in[2m], in[2m + 1]), and one 64-bit permute puts it in
//   order. Splitting costs two shuffles and two unpacks per level-1 row; it
//   pays when level 1 is produced (its halving costs the same either way,
//   and every deeper row saves the multiply-add halving).
inline void split_columns(__m256i left, __m256i right, __m256i *evens, __m256i *odds) {
    const __m256i pick = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                          2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m256i a = _mm256_shuffle_epi8(left, pick);   // per lane: 8 even | 8 odd columns
    const __m256i b = _mm256_shuffle_epi8(right, pick);  // the same for columns 32..63
    *evens = _mm256_unpacklo_epi64(a, b);
    *odds = _mm256_unpackhi_epi64(a, b);
}

// The horizontal cascade of one 64-sample vertical row of level L, stored at
// `out` (64 >> L bytes).
template <int level, bool split>
inline void emit_block(__m256i low, __m256i high, __m256i ones, uint8_t *out) {
    const __m256i h1 = split ? _mm256_permute4x64_epi64(_mm256_avg_epu8(low, high), 0xD8)
                             : halve64(low, high, ones);
    if constexpr (level == 1) {
        store32(out, h1);
    } else {
        const __m128i h2 = halve32(h1, ones);
        if constexpr (level == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), h2);
        } else {
            const __m128i h3 = halve16(h2, ones);
            if constexpr (level == 3) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out), h3);
            } else {
                const int32_t h4 = _mm_cvtsi128_si32(halve16(h3, ones));
                memcpy(out, &h4, 4);
            }
        }
    }
}

// V_L row `index` of the 64 columns at `top` (the strip's first row, column
// x), 2^L source rows from row index << L: the average of two V_(L-1) rows,
// V_1 the average of two source rows, in the column order `split` names.
// Emits it when level L is produced.
template <int level, bool split>
inline void vertical_node(const uint8_t *top, size_t stride, int index, uint32_t produced,
                          const strip_rows &out, size_t x, __m256i ones, __m256i *low,
                          __m256i *high) {
    if constexpr (level == 1) {
        const uint8_t *r = top + static_cast<size_t>(2 * index) * stride;
        const __m256i left = _mm256_avg_epu8(load32(r), load32(r + stride));
        const __m256i right = _mm256_avg_epu8(load32(r + 32), load32(r + stride + 32));
        if (split) {
            split_columns(left, right, low, high);
        } else {
            *low = left;
            *high = right;
        }
    } else {
        __m256i a_low, a_high, b_low, b_high;
        vertical_node<level - 1, split>(top, stride, 2 * index, produced, out, x, ones, &a_low,
                                        &a_high);
        vertical_node<level - 1, split>(top, stride, 2 * index + 1, produced, out, x, ones, &b_low,
                                        &b_high);
        *low = _mm256_avg_epu8(a_low, b_low);
        *high = _mm256_avg_epu8(a_high, b_high);
    }
    if (produced >> level & 1u)
        emit_block<level, split>(*low, *high, ones,
                                 out.row[level] + index * out.stride[level] + (x >> level));
}

// Asks for the cache line holding `at` in every second row of a strip (rows
// 1, 3, ...) to be brought into L2. Rows start on 32-byte boundaries and
// blocks are 64 bytes, so the block starting in a line is the one that asks
// for it: every line of a row is asked for once (but the last one of a row
// that does not start on a 64-byte boundary). On a frame that is not in the
// caches the hardware prefetchers do not keep up with the 2^depth row
// streams of a strip, so half of the next strip's rows are asked for one
// strip ahead; asking for every row, or for both lines a misaligned block
// touches, costs more hot than it saves cold (docs/performance.md). A
// prefetch is a hint: it reads nothing architecturally and never faults.
inline void prefetch_block(const uint8_t *at, size_t stride, int rows) {
    for (int r = 1; r < rows; r += 2)
        _mm_prefetch(reinterpret_cast<const char *>(at + r * stride), _MM_HINT_T1);
}

// Every block of 64 columns of one strip; returns the first column left.
// `next_strip` is the distance in bytes to the next strip, 0 on the last one
// (nothing below the plane's whole strips is asked for).
template <int depth, bool split>
size_t strip_blocks(const uint8_t *strip, size_t stride, size_t width, uint32_t produced,
                    const strip_rows &out, size_t next_strip) {
    const __m256i ones = ones256();
    size_t x = 0;
    for (; x + 64 <= width; x += 64) {
        if (next_strip) prefetch_block(strip + next_strip + x, stride, 1 << depth);
        __m256i low, high;
        vertical_node<depth, split>(strip + x, stride, 0, produced, out, x, ones, &low, &high);
    }
    return x;
}

// What the shared walk asks of this tier.
struct avx2_tier {
    using sample = uint8_t;

    template <int depth, bool split>
    __attribute__((always_inline)) static size_t strip_blocks(const uint8_t *strip, size_t stride,
                                                              size_t width, uint32_t produced,
                                                              const strip_rows &out,
                                                              size_t next_strip) {
        return ::strip_blocks<depth, split>(strip, stride, width, produced, out, next_strip);
    }

    // The columns past the last whole block, row-wise through the pool (rows
    // of `rest` samples). `done` is a multiple of 64, so level L continues at
    // output column done >> L.
    static void rest_columns(const uint8_t *strip, size_t stride, size_t done, size_t width,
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

extern "C" FUSED_API void fused_kernel_pow2_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                                 const uint8_t *u, const uint8_t *v) {
    tallowmere::pow2::run_planes(plan, y, u, v, plane_pass<avx2_tier, fused_kernel_plan>);
}

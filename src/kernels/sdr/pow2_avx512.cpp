// Pow2 downscale, AVX-512 tier (F, BW, VL, VBMI). Same strips, cascades and
// rounding as the scalar reference; what differs is how rows are walked:
// - the vertical cascade of a strip runs once over the columns in blocks of
//   64, keeping V1 .. V_depth of a block in registers (each source row is read
//   once) and storing only the rows of produced levels into the pool; the
//   last width mod 64 columns take one masked block;
// - a horizontal halving separates even and odd bytes of 128 inputs with two
//   byte permutes and averages them (64 outputs per step), then one 64-input
//   block by multiply-add (32 outputs), then the rest with a masked load and
//   a masked store; intermediate halvings go into the line, the last one
//   straight into the output row.
// No byte outside a row is read or written. A scratch shortage returns
// silently.
#include <cstddef>
#include <cstdint>

#include "kernels/avx512_intrinsics.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

using tallowmere::pow2::depth_of;
using tallowmere::pow2::level_step_index;
using tallowmere::pow2::max_levels;
using tallowmere::pow2::produced_levels;
using tallowmere::pow2::scratch_rows;

struct level_target {
    uint8_t *plane;  // null when the level is not produced
    size_t stride;
};

// Mask of the low `count` bytes, count 0..64.
inline __mmask64 low_bytes(size_t count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

template <bool masked>
inline __m512i load64(const uint8_t *p, __mmask64 mask) {
    if constexpr (masked) return _mm512_maskz_loadu_epi8(mask, p);
    return _mm512_loadu_si512(p);
}
template <bool masked>
inline void store64(uint8_t *p, __mmask64 mask, __m512i v) {
    if constexpr (masked)
        _mm512_mask_storeu_epi8(p, mask, v);
    else
        _mm512_storeu_si512(p, v);
}

// Levels `level` .. depth of a block's vertical cascade, in registers: each
// averages the rows of the level above in pairs, in place in v.
template <int level, int depth, bool masked>
inline void deeper_levels(__m512i *v, size_t width, size_t x, __mmask64 mask,
                          const scratch_rows &rows, uint32_t stored) {
    if constexpr (level <= depth) {
        constexpr int count = (1 << depth) >> level;
#pragma GCC unroll 4
        for (int i = 0; i < count; ++i) {
            v[i] = _mm512_avg_epu8(v[2 * i], v[2 * i + 1]);
            if (stored >> level & 1u)
                store64<masked>(rows.vertical[level] + i * width + x, mask, v[i]);
        }
        deeper_levels<level + 1, depth, masked>(v, width, x, mask, rows, stored);
    }
}

// Vertical cascade of the 64-column block at x (only the bytes of `mask` when
// masked). V_L row i goes to rows.vertical[L] + i * width when bit L of
// `stored` is set; the vector byte average is exactly avg2.
template <int depth, bool masked>
inline void vertical_block(const uint8_t *strip, size_t stride, size_t width, size_t x,
                           __mmask64 mask, const scratch_rows &rows, uint32_t stored) {
    constexpr int pairs = (1 << depth) / 2;
    __m512i v[pairs];
#pragma GCC unroll 8
    for (int i = 0; i < pairs; ++i) {
        const uint8_t *top = strip + 2 * i * stride + x;
        v[i] = _mm512_avg_epu8(load64<masked>(top, mask), load64<masked>(top + stride, mask));
        if (stored & 2u) store64<masked>(rows.vertical[1] + i * width + x, mask, v[i]);
    }
    deeper_levels<2, depth, masked>(v, width, x, mask, rows, stored);
}

template <int depth>
void vertical_strip(const uint8_t *strip, size_t stride, size_t width, const scratch_rows &rows,
                    uint32_t stored) {
    size_t x = 0;
    for (; x + 64 <= width; x += 64)
        vertical_block<depth, false>(strip, stride, width, x, 0, rows, stored);
    if (x < width)
        vertical_block<depth, true>(strip, stride, width, x, low_bytes(width - x), rows, stored);
}

struct byte_table {
    uint8_t bytes[64];
};
// Permute indices picking byte 2i + phase of the 128-byte pair (a, b).
constexpr byte_table pair_indices(int phase) {
    byte_table table{};
    for (int i = 0; i < 64; ++i) table.bytes[i] = static_cast<uint8_t>(2 * i + phase);
    return table;
}
constexpr byte_table even_bytes = pair_indices(0);
constexpr byte_table odd_bytes = pair_indices(1);

// The pair means of 64 inputs as 32 bytes: maddubs with ones gives the pair
// sums (0..510) as 16-bit lanes, avg_epu16 with zero is (sum + 1) >> 1. (The
// zero-masking form of the narrowing move with a full mask avoids GCC's
// undefined-value source operand, which -Wmaybe-uninitialized flags.)
inline __m256i halve_64(__m512i in) {
    const __m512i sums = _mm512_maddubs_epi16(in, _mm512_set1_epi8(1));
    return _mm512_maskz_cvtepi16_epi8(~__mmask32{0},
                                      _mm512_avg_epu16(sums, _mm512_setzero_si512()));
}

// Halves a row of `width` samples into floor(width / 2) samples at `out`:
// out[m] = avg2(in[2m], in[2m + 1]). `out` may be `in` (every step reads its
// inputs before it writes outputs that lie at or before them). Reads only
// the 2 * floor(width / 2) input bytes, writes only the outputs.
void halve_row(const uint8_t *in, size_t width, uint8_t *out) {
    const size_t half = width / 2;
    const __m512i even = _mm512_loadu_si512(even_bytes.bytes);
    const __m512i odd = _mm512_loadu_si512(odd_bytes.bytes);
    size_t m = 0;
    for (; m + 64 <= half; m += 64) {
        const __m512i first = _mm512_loadu_si512(in + 2 * m);
        const __m512i second = _mm512_loadu_si512(in + 2 * m + 64);
        const __m512i evens = _mm512_permutex2var_epi8(first, even, second);
        const __m512i odds = _mm512_permutex2var_epi8(first, odd, second);
        _mm512_storeu_si512(out + m, _mm512_avg_epu8(evens, odds));
    }
    if (m + 32 <= half) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + m),
                            halve_64(_mm512_loadu_si512(in + 2 * m)));
        m += 32;
    }
    if (m < half) {
        const size_t rest = half - m;  // 1..31 outputs from 2..62 inputs
        const __m256i means = halve_64(_mm512_maskz_loadu_epi8(low_bytes(2 * rest), in + 2 * m));
        _mm512_mask_storeu_epi8(out + m, low_bytes(rest), _mm512_castsi256_si512(means));
    }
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

void plane_pass(const fused_kernel_plan *plan, const uint8_t *src, int32_t width, int32_t height,
                int32_t stride, const level_target targets[max_levels + 1]) {
    const int depth = depth_of(plan->steps_mask);
    if (depth == 0) return;
    const size_t a = static_cast<size_t>(width);
    scratch_rows rows{};
    if (!tallowmere::pow2::carve_scratch(plan, depth, a, &rows)) return;
    const uint32_t stored = produced_levels(plan->steps_mask);
    const int strip_rows = 1 << depth;
    const int strips = height / strip_rows;
    const size_t source_stride = static_cast<size_t>(stride);

    uint8_t *out_row[max_levels + 1] = {};
    for (int level = 1; level <= depth; ++level) out_row[level] = targets[level].plane;
    for (int t = 0; t < strips; ++t) {
        const uint8_t *strip = src + static_cast<size_t>(t) * strip_rows * source_stride;
        switch (depth) {
            case 1:
                vertical_strip<1>(strip, source_stride, a, rows, stored);
                break;
            case 2:
                vertical_strip<2>(strip, source_stride, a, rows, stored);
                break;
            case 3:
                vertical_strip<3>(strip, source_stride, a, rows, stored);
                break;
            default:
                vertical_strip<4>(strip, source_stride, a, rows, stored);
                break;
        }
        for (int level = 1; level <= depth; ++level) {
            if (!(stored >> level & 1u)) continue;
            for (int i = 0; i < (strip_rows >> level); ++i) {
                horizontal_level(rows.vertical[level] + i * a, a, level, rows.line, out_row[level]);
                out_row[level] += targets[level].stride;
            }
        }
    }
}

}  // namespace

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_kernel_pow2_avx512)(const fused_kernel_plan *plan,
                                                                    const uint8_t *y,
                                                                    const uint8_t *u,
                                                                    const uint8_t *v) {
    level_target luma[max_levels + 1] = {};
    level_target cb[max_levels + 1] = {};
    level_target cr[max_levels + 1] = {};
    for (int level = 1; level <= max_levels; ++level) {
        const fused_plane_set &step = plan->steps[level_step_index[level]];
        luma[level] = {step.y, static_cast<size_t>(step.y_stride)};
        cb[level] = {step.u, static_cast<size_t>(step.uv_stride)};
        cr[level] = {step.v, static_cast<size_t>(step.uv_stride)};
    }
    plane_pass(plan, y, plan->width, plan->height, plan->y_stride, luma);
    plane_pass(plan, u, plan->width / 2, plan->height / 2, plan->uv_stride, cb);
    plane_pass(plan, v, plan->width / 2, plan->height / 2, plan->uv_stride, cr);
}

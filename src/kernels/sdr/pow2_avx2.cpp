// Pow2 downscale, AVX2 tier. Same strips, cascades and rounding as the scalar
// reference; what differs is how rows are walked:
// - the vertical cascade of a strip runs once over the columns in blocks of
//   32, keeping V1 .. V_depth of a block in registers (each source row is read
//   once) and storing only the rows of produced levels into the pool;
// - a horizontal halving turns 64 inputs into 32 outputs per step, then one
//   block of 16, then single pairs; intermediate halvings go into the line,
//   the last one straight into the output row.
// A scratch shortage returns silently.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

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

// (p + q + 1) >> 1, 0..255; the sum fits in 9 bits.
inline uint8_t avg2(unsigned p, unsigned q) {
    return static_cast<uint8_t>((p + q + 1) >> 1);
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
    const __m256i ones = _mm256_set1_epi8(1);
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

extern "C" FUSED_API void fused_kernel_pow2_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                                 const uint8_t *u, const uint8_t *v) {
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

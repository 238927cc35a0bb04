// Pow2 downscale, AVX2 tier. Same strips, cascades and rounding as the scalar
// reference, on the shared vector walk (pow2_vector.h, pow2_blocks.h): column
// blocks of 64 source samples (two vectors per row) with the whole cascade in
// registers, the last width mod 64 columns (chroma planes of some steps,
// hand-made plans) as one more block on a stack copy. This file gives the
// byte arithmetic: vertical averages are the byte average (exactly avg2); a
// halving sums pairs by a multiply-add with ones and rounds by a 16-bit
// average with zero. A scratch shortage returns silently.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/common/hidden_constant.h"
#include "kernels/common/prefetch_after.h"
#include "kernels/common/sample.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/sdr/pow2_vector.h"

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

// What the shared blocks and walk ask of this tier (see pow2_blocks.h).
struct avx2_lanes {
    using sample = uint8_t;
    using vec = __m256i;
    static constexpr size_t lanes = 32;
    static constexpr bool masked_tail = false;
    // Every row, about 6 KiB on in the walk (see strip_blocks).
    static constexpr size_t prefetch_bytes_ahead = 6144;

    // The bytes 1 splat, from the hidden table once per strip.
    struct context {
        __m256i ones;
    };
    static context strip_context() {
        return {_mm256_load_si256(reinterpret_cast<const __m256i *>(hidden_ones()))};
    }

    // Split order: `evens` holds the even columns and `odds` the odd ones,
    // 64-bit groups of eight in the order 0-7 | 16-23 || 8-15 | 24-31 of
    // the halved row (lane || lane), which one 64-bit permute puts in
    // order after the average. Two shuffles and two unpacks per level-1 row.
    static void split_columns(__m256i left, __m256i right, __m256i *evens, __m256i *odds) {
        const __m256i pick = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                              0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        const __m256i a = _mm256_shuffle_epi8(left, pick);   // per lane: 8 even | 8 odd columns
        const __m256i b = _mm256_shuffle_epi8(right, pick);  // the same for columns 32..63
        *evens = _mm256_unpacklo_epi64(a, b);
        *odds = _mm256_unpackhi_epi64(a, b);
    }
    template <bool split>
    static __m256i first_halving(__m256i low, __m256i high, const context &c) {
        if constexpr (split)
            return _mm256_permute4x64_epi64(_mm256_avg_epu8(low, high), 0xD8);
        else
            return halve64(low, high, c.ones);
    }
    static __m128i halve(__m256i v, const context &c) { return halve32(v, c.ones); }
    static __m128i halve(__m128i v, const context &c) { return halve16(v, c.ones); }
};

}  // namespace

extern "C" FUSED_API void fused_kernel_pow2_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                                 const uint8_t *u, const uint8_t *v) {
    tallowmere::pow2::run_planes(plan, y, u, v, plane_pass<avx2_lanes, fused_kernel_plan>);
}

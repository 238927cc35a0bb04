// 16-bit pow2 downscale, AVX2 tier. Same strips, cascades and rounding as the
// scalar reference, on the shared vector walk (pow2_vector.h, pow2_blocks.h):
// column blocks of 32 samples (two vectors per row) with the whole cascade in
// registers, the last width mod 32 columns as one more block on a stack copy.
// This file gives the word arithmetic, exact for any 16-bit sample: the
// vertical averages are the rounded word average, and a halving averages each
// word with its odd neighbour shifted down from the high half of the same
// 32-bit lane, then keeps the low words (pow2_halve16.h). The U,V pairs of a
// semi-planar source are split into the de-interleave buffers with vector
// shuffles. A scratch shortage returns silently.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/common/hidden_constant.h"
#include "kernels/common/prefetch_after.h"
#include "kernels/common/sample.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/hdr/deinterleave_avx2.h"
#include "kernels/hdr/pow2_halve16.h"
#include "kernels/sdr/pow2_vector.h"

// What the shared blocks and walk ask of this tier (see pow2_blocks.h).
struct avx2_lanes {
    using sample = uint16_t;
    using vec = __m256i;
    static constexpr size_t lanes = 16;
    static constexpr bool masked_tail = false;
    // Every row, about 6 KiB on in the walk (see strip_blocks).
    static constexpr size_t prefetch_bytes_ahead = 6144;

    // The word halvings need no constant from memory.
    struct context {};
    static context strip_context() { return {}; }

    // Split order: `evens` holds the even columns and `odds` the odd ones,
    // 64-bit groups of four in the order 0-3 | 8-11 || 4-7 | 12-15 of the
    // halved row (lane || lane), which one 64-bit permute puts in order
    // after the average. Two shuffles and two unpacks per level-1 row.
    static void split_columns(__m256i left, __m256i right, __m256i *evens, __m256i *odds) {
        const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                              0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        const __m256i a = _mm256_shuffle_epi8(left, pick);   // per lane: 4 even | 4 odd columns
        const __m256i b = _mm256_shuffle_epi8(right, pick);  // the same for columns 16..31
        *evens = _mm256_unpacklo_epi64(a, b);
        *odds = _mm256_unpackhi_epi64(a, b);
    }
    template <bool split>
    static __m256i first_halving(__m256i low, __m256i high, const context &) {
        if constexpr (split)
            return _mm256_permute4x64_epi64(_mm256_avg_epu16(low, high), 0xD8);
        else
            return halve32(low, high);
    }
    static __m128i halve(__m256i v, const context &) { return halve16(v); }
    static __m128i halve(__m128i v, const context &) { return halve8(v); }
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
                                plane_pass<avx2_lanes, fused_hdr_kernel_plan>, luma, cb, cr,
                                deinterleave_rows);
}

// Pow2 downscale, AVX-512 tier (F, BW, VL, VBMI). Same strips, cascades and
// rounding as the scalar reference, on the shared vector walk
// (pow2_vector.h, pow2_blocks.h): column blocks of 128 source samples (two
// vectors per row) with the whole cascade in registers; the last width mod
// 128 columns take one more block whose loads are masked to the row
// (masked-off bytes read as 0 and are never touched) and whose stores are
// masked to the outputs those columns make. This file gives the byte
// arithmetic:
// - the first halving separates even and odd bytes of the 128 inputs with
//   two byte permutes and averages them (64 outputs); the later ones sum
//   pairs by multiply-add (64 inputs to 32, then 32 to 16, 16 to 8).
// No byte outside a row is read or written. The scratch pool is carved as in
// the other tiers (so every tier runs out of it on the same plans) but not
// used. A scratch shortage returns silently.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/avx512_intrinsics.h"
#include "kernels/common/hidden_constant.h"
#include "kernels/common/prefetch_after.h"
#include "kernels/common/sample.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/sdr/pow2_vector.h"

// Mask of the low `count` bytes, count 0..64.
inline __mmask64 low_bytes(size_t count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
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
inline __m256i halve_64(__m512i in, __m512i ones) {
    const __m512i sums = _mm512_maddubs_epi16(in, ones);
    return _mm512_maskz_cvtepi16_epi8(~__mmask32{0},
                                      _mm512_avg_epu16(sums, _mm512_setzero_si512()));
}

// The pair means of 32 inputs as 16 bytes, and of the low 16 of a 128-bit
// vector as its low 8 bytes (the bytes above are don't-care): the same
// multiply-add method on narrower vectors, packed with saturation (the
// means are at most 255).
inline __m128i halve_32(__m256i in, __m256i ones) {
    const __m256i sums = _mm256_avg_epu16(_mm256_maddubs_epi16(in, ones), _mm256_setzero_si256());
    return _mm_packus_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}
inline __m128i halve_16(__m128i in, __m128i ones) {
    const __m128i sums = _mm_avg_epu16(_mm_maddubs_epi16(in, ones), _mm_setzero_si128());
    return _mm_packus_epi16(sums, sums);
}

// What the shared blocks and walk ask of this tier (see pow2_blocks.h).
struct avx512_lanes {
    using sample = uint8_t;
    using vec = __m512i;
    static constexpr size_t lanes = 64;
    static constexpr bool masked_tail = true;
    // Every row, about 6 KiB on in the walk (see strip_blocks).
    static constexpr size_t prefetch_bytes_ahead = 6144;

    // The load and store masks of a block (per level, the low `outputs`
    // bytes; all the level's 128 >> L outputs in a whole block), and the
    // bytes 1 that the multiply-add halvings sum pairs with, loaded once per
    // strip from the hidden table (see pow2_vector.h).
    struct context {
        __mmask64 load_low, load_high;  // the two 64-byte halves of each source row
        __mmask64 store[max_levels + 1];
        __m512i ones;
        __m256i ones_256;
        __m128i ones_128;
    };
    static context strip_context() {
        context c{};
        const uint8_t *table = hidden_ones();
        c.ones = _mm512_load_si512(table);
        c.ones_256 = _mm256_load_si256(reinterpret_cast<const __m256i *>(table));
        c.ones_128 = _mm_load_si128(reinterpret_cast<const __m128i *>(table));
        return c;
    }
    static __mmask64 low_mask(size_t count) { return low_bytes(count); }

    // Split order: the 64 even columns in `evens`, the 64 odd ones in
    // `odds`, in order; it costs the two permutes of a first halving once per
    // level-1 row.
    static void split_columns(__m512i left, __m512i right, __m512i *evens, __m512i *odds) {
        *evens = _mm512_permutex2var_epi8(left, _mm512_loadu_si512(even_bytes.bytes), right);
        *odds = _mm512_permutex2var_epi8(left, _mm512_loadu_si512(odd_bytes.bytes), right);
    }
    template <bool split>
    static __m512i first_halving(__m512i low, __m512i high, const context &) {
        if constexpr (split) {
            return _mm512_avg_epu8(low, high);
        } else {
            const __m512i even = _mm512_loadu_si512(even_bytes.bytes);
            const __m512i odd = _mm512_loadu_si512(odd_bytes.bytes);
            return _mm512_avg_epu8(_mm512_permutex2var_epi8(low, even, high),
                                   _mm512_permutex2var_epi8(low, odd, high));
        }
    }
    static __m256i halve(__m512i v, const context &c) { return halve_64(v, c.ones); }
    static __m128i halve(__m256i v, const context &c) { return halve_32(v, c.ones_256); }
    static __m128i halve(__m128i v, const context &c) { return halve_16(v, c.ones_128); }
};

}  // namespace

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_kernel_pow2_avx512)(const fused_kernel_plan *plan,
                                                                    const uint8_t *y,
                                                                    const uint8_t *u,
                                                                    const uint8_t *v) {
    tallowmere::pow2::run_planes(plan, y, u, v, plane_pass<avx512_lanes, fused_kernel_plan>);
}

// 16-bit pow2 downscale, AVX-512 tier. Same strips, cascades and rounding as
// the scalar reference, on the shared vector walk (pow2_vector.h,
// pow2_blocks.h): column blocks of 64 samples (two vectors per row) with the
// whole cascade in registers; the last width mod 64 columns take one more
// block whose loads are masked to the row (masked-off words read as 0 and
// are never touched) and whose stores are masked to the outputs those
// columns make. This file gives the word arithmetic:
// - the first halving separates even and odd words of the 64 inputs with
//   two word permutes and averages them (32 outputs); the later ones average
//   each word with its odd neighbour shifted down from the high half of the
//   same 32-bit lane and pack the lanes' low words (32 to 16, 16 to 8, 8 to
//   4). Every average is exact for any 16-bit sample.
// The U,V pairs of a semi-planar source are split into the de-interleave
// buffers with word permutes. No byte outside a row is read or written. The
// scratch pool is carved as in the other tiers (so every tier runs out of it
// on the same plans) but not used. A scratch shortage returns silently.
#include <cstddef>
#include <cstdint>
#include <cstring>

// GCC 12 reports the self-initialised placeholder of its own 512-to-256-bit
// cast as possibly uninitialised (a false positive fixed in GCC 13); the
// pragma must precede the header that defines it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "kernels/avx512_intrinsics.h"
#include "kernels/common/hidden_constant.h"
#include "kernels/common/prefetch_after.h"
#include "kernels/common/sample.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/hdr/deinterleave_avx512.h"
#include "kernels/hdr/pow2_halve16.h"
#include "kernels/sdr/pow2_vector.h"

// The pair means of 32 inputs as 16 words: the even and the odd words
// gathered into the low half by word permutes (which read only the low five
// bits of each index), then averaged. The narrower halvings are the shared
// ones (pow2_halve16.h).
inline __m256i halve_32(__m512i in) {
    const __m512i even = _mm512_permutexvar_epi16(_mm512_loadu_si512(even_words.words), in);
    const __m512i odd = _mm512_permutexvar_epi16(_mm512_loadu_si512(odd_words.words), in);
    // The low half by a copy, not _mm512_castsi512_si256: GCC 12 builds that
    // cast from an extract with an undefined pass-through operand and, once
    // inlined deep enough, warns that it is used uninitialized. The copy
    // compiles to the same register.
    const __m512i means = _mm512_avg_epu16(even, odd);
    __m256i low;
    memcpy(&low, &means, sizeof low);
    return low;
}

// What the shared blocks and walk ask of this tier (see pow2_blocks.h).
struct avx512_lanes {
    using sample = uint16_t;
    using vec = __m512i;
    static constexpr size_t lanes = 32;
    static constexpr bool masked_tail = true;
    // Every row, about 6 KiB on in the walk (see strip_blocks).
    static constexpr size_t prefetch_bytes_ahead = 6144;

    // The load and store masks of a block (per level, the low `outputs`
    // words; all the level's 64 >> L outputs in a whole block).
    struct context {
        __mmask32 load_low, load_high;  // the two 32-word halves of each source row
        __mmask32 store[max_levels + 1];
    };
    static context strip_context() { return {}; }
    static __mmask32 low_mask(size_t count) { return low_words(count); }

    // Split order: the 32 even columns in `evens`, the 32 odd ones in
    // `odds`, in order; it costs the two permutes of a first halving once per
    // level-1 row.
    static void split_columns(__m512i left, __m512i right, __m512i *evens, __m512i *odds) {
        *evens = _mm512_permutex2var_epi16(left, _mm512_loadu_si512(even_words.words), right);
        *odds = _mm512_permutex2var_epi16(left, _mm512_loadu_si512(odd_words.words), right);
    }
    template <bool split>
    static __m512i first_halving(__m512i low, __m512i high, const context &) {
        if constexpr (split) {
            return _mm512_avg_epu16(low, high);
        } else {
            const __m512i even = _mm512_loadu_si512(even_words.words);
            const __m512i odd = _mm512_loadu_si512(odd_words.words);
            return _mm512_avg_epu16(_mm512_permutex2var_epi16(low, even, high),
                                    _mm512_permutex2var_epi16(low, odd, high));
        }
    }
    static __m256i halve(__m512i v, const context &) { return halve_32(v); }
    static __m128i halve(__m256i v, const context &) { return halve16(v); }
    static __m128i halve(__m128i v, const context &) { return halve8(v); }
};

}  // namespace

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_kernel_pow2_hdr_avx512)(
    const fused_hdr_kernel_plan *plan, const uint16_t *y, const uint16_t *u, const uint16_t *v) {
    namespace pow2 = tallowmere::pow2;
    pow2::level_target<uint16_t> luma[max_levels + 1] = {};
    pow2::level_target<uint16_t> cb[max_levels + 1] = {};
    pow2::level_target<uint16_t> cr[max_levels + 1] = {};
    pow2::hdr_targets(plan, luma, cb, cr);
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_POW2,
                                plane_pass<avx512_lanes, fused_hdr_kernel_plan>, luma, cb, cr,
                                deinterleave_rows);
}

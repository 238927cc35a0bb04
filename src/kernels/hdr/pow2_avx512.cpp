// 16-bit pow2 downscale, AVX-512 tier. Same strips, cascades and rounding as
// the scalar reference, on the shared vector walk: a strip is walked in
// column blocks of 64 samples (two vectors per row). Every level L output
// sample depends only on 2^L columns starting at a multiple of 2^L, and 2^L
// divides 64, so a block holds whole outputs of every level. Per block the
// vertical cascade runs depth first in registers (each source row is read
// once) and every vertical row of a produced level is halved L times in
// registers, the last halving stored straight into the output row: no
// intermediate row goes through memory.
// - The first halving separates even and odd words of the 64 inputs with
//   two word permutes and averages them (32 outputs); the later ones average
//   each word with its odd neighbour shifted down from the high half of the
//   same 32-bit lane and pack the lanes' low words (32 to 16, 16 to 8, 8 to
//   4). Every average is exact for any 16-bit sample.
// - The last width mod 64 columns take one more block whose loads are
//   masked to the row (masked-off words read as 0 and are never touched)
//   and whose stores are masked to the outputs those columns make.
// The U,V pairs of a semi-planar source are split into the de-interleave
// buffers with word permutes. No byte outside a row is read or written. The scratch pool is carved
// as in the other tiers (so every tier runs out of it on the same plans) but not used. A scratch
// shortage returns silently.
#include <cstddef>
#include <cstdint>

// GCC 12 reports the self-initialised placeholder of its own 512-to-256-bit
// cast as possibly uninitialised (a false positive fixed in GCC 13); the
// pragma must precede the header that defines it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "kernels/avx512_intrinsics.h"
#include "kernels/common/hidden_constant.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/hdr/pow2_halve16.h"
#include "kernels/sdr/pow2_vector.h"

using scratch_rows = tallowmere::pow2::scratch_rows<uint16_t>;
using strip_rows = tallowmere::pow2::strip_rows<uint16_t>;

// Mask of the low `count` words, count 0..32.
inline __mmask32 low_words(size_t count) {
    return count >= 32 ? ~__mmask32{0} : (__mmask32{1} << count) - 1;
}

template <bool masked>
inline __m512i load32(const uint16_t *p, __mmask32 mask) {
    if constexpr (masked) return _mm512_maskz_loadu_epi16(mask, p);
    return _mm512_loadu_si512(p);
}

struct word_table {
    uint16_t words[32];
};
// Permute indices picking word 2i + phase of the 64-word pair (a, b).
constexpr word_table pair_indices(int phase) {
    word_table table{};
    for (int i = 0; i < 32; ++i) table.words[i] = static_cast<uint16_t>(2 * i + phase);
    return table;
}
constexpr word_table even_words = pair_indices(0);
constexpr word_table odd_words = pair_indices(1);

// The pair means of 32 inputs as 16 words: the even and the odd words
// gathered into the low half by word permutes (which read only the low five
// bits of each index), then averaged. The narrower halvings are the shared
// ones (pow2_halve16.h).
inline __m256i halve_32(__m512i in) {
    const __m512i even = _mm512_permutexvar_epi16(_mm512_loadu_si512(even_words.words), in);
    const __m512i odd = _mm512_permutexvar_epi16(_mm512_loadu_si512(odd_words.words), in);
    return _mm512_castsi512_si256(_mm512_avg_epu16(even, odd));
}
// The load and store masks of a block (per level, the low `outputs` words;
// all the level's 64 >> L outputs in a whole block).
struct block_masks {
    __mmask32 load_low, load_high;  // the two 32-word halves of each source row
    __mmask32 store[max_levels + 1];
};

// The horizontal cascade of one 64-sample vertical row of level L (halves
// `low`, `high`), stored at `out`: 64 >> L words, or only those of the mask.
// Vertical rows come in one of two column orders (vertical averages work
// column by column, so either gives the same values): plain, `low` holding
// columns 0..31 of the block and `high` 32..63; or split, `low` holding the
// 32 even columns and `high` the 32 odd ones, in order. The first halving of
// a split row is one word average, exactly avg2(in[2m], in[2m + 1]). The
// split costs the two permutes of a first halving once per level-1 row; it
// is taken when level 1 is produced (its halving costs the same either way,
// and every deeper row saves its two permutes).
template <int level, bool masked, bool split>
inline void emit_block(__m512i low, __m512i high, uint16_t *out, const block_masks &masks) {
    __m512i h1;
    if constexpr (split) {
        h1 = _mm512_avg_epu16(low, high);
    } else {
        const __m512i even = _mm512_loadu_si512(even_words.words);
        const __m512i odd = _mm512_loadu_si512(odd_words.words);
        h1 = _mm512_avg_epu16(_mm512_permutex2var_epi16(low, even, high),
                              _mm512_permutex2var_epi16(low, odd, high));
    }
    if constexpr (level == 1) {
        if constexpr (masked)
            _mm512_mask_storeu_epi16(out, masks.store[1], h1);
        else
            _mm512_storeu_si512(out, h1);
    } else {
        const __m256i h2 = halve_32(h1);
        if constexpr (level == 2) {
            if constexpr (masked)
                _mm512_mask_storeu_epi16(out, masks.store[2], _mm512_castsi256_si512(h2));
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), h2);
        } else {
            const __m128i h3 = halve16(h2);
            if constexpr (level == 3) {
                if constexpr (masked)
                    _mm512_mask_storeu_epi16(out, masks.store[3], _mm512_castsi128_si512(h3));
                else
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), h3);
            } else {
                const __m128i h4 = halve8(h3);
                if constexpr (masked)
                    _mm512_mask_storeu_epi16(out, masks.store[4], _mm512_castsi128_si512(h4));
                else
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), h4);
            }
        }
    }
}

// V_L row `index` of the 64 columns at `top` (the strip's first row, column
// x), from 2^L source rows starting at row index << L: the average of two
// V_(L-1) rows, V_1 the average of two source rows (the word average is
// exactly avg2), in the column order `split` names. Emits it when level L is
// produced.
template <int level, bool masked, bool split>
inline void vertical_node(const uint16_t *top, size_t stride, int index, uint32_t produced,
                          const strip_rows &out, size_t x, const block_masks &masks, __m512i *low,
                          __m512i *high) {
    if constexpr (level == 1) {
        const uint16_t *r = top + static_cast<size_t>(2 * index) * stride;
        const __m512i left = _mm512_avg_epu16(load32<masked>(r, masks.load_low),
                                              load32<masked>(r + stride, masks.load_low));
        const __m512i right = _mm512_avg_epu16(load32<masked>(r + 32, masks.load_high),
                                               load32<masked>(r + stride + 32, masks.load_high));
        if constexpr (split) {
            *low = _mm512_permutex2var_epi16(left, _mm512_loadu_si512(even_words.words), right);
            *high = _mm512_permutex2var_epi16(left, _mm512_loadu_si512(odd_words.words), right);
        } else {
            *low = left;
            *high = right;
        }
    } else {
        __m512i a_low, a_high, b_low, b_high;
        vertical_node<level - 1, masked, split>(top, stride, 2 * index, produced, out, x, masks,
                                                &a_low, &a_high);
        vertical_node<level - 1, masked, split>(top, stride, 2 * index + 1, produced, out, x, masks,
                                                &b_low, &b_high);
        *low = _mm512_avg_epu16(a_low, b_low);
        *high = _mm512_avg_epu16(a_high, b_high);
    }
    if (produced >> level & 1u)
        emit_block<level, masked, split>(
            *low, *high, out.row[level] + index * out.stride[level] + (x >> level), masks);
}

// Asks for the two cache lines of the block in every second row of a strip
// (rows 1, 3, ...) to be brought into L2, one strip ahead: on a frame that
// is not in the caches the hardware prefetchers do not keep up with the
// 2^depth row streams of a strip. A prefetch is a hint: it reads nothing
// architecturally and never faults.
inline void prefetch_block(const uint16_t *at, size_t stride, int rows) {
    for (int r = 1; r < rows; r += 2) {
        const char *line = reinterpret_cast<const char *>(at + r * stride);
        _mm_prefetch(line, _MM_HINT_T1);
        _mm_prefetch(line + 64, _MM_HINT_T1);
    }
}

// One strip: every whole block of 64 columns, then one masked block for the
// rest. In that block level L has (width - x) >> L outputs (x is a multiple
// of 64), the ones its columns make whole. `next_strip` is the distance in
// samples to the next strip, 0 on the last one.
template <int depth, bool split>
void strip_blocks(const uint16_t *strip, size_t stride, size_t width, uint32_t produced,
                  const strip_rows &out, size_t next_strip) {
    block_masks masks{};
    size_t x = 0;
    for (; x + 64 <= width; x += 64) {
        if (next_strip) prefetch_block(strip + next_strip + x, stride, 1 << depth);
        __m512i low, high;
        vertical_node<depth, false, split>(strip + x, stride, 0, produced, out, x, masks, &low,
                                           &high);
    }
    if (x < width) {
        const size_t rest = width - x;  // 1..63
        masks.load_low = low_words(rest);
        masks.load_high = rest > 32 ? low_words(rest - 32) : 0;
        for (int level = 1; level <= max_levels; ++level)
            masks.store[level] = low_words(rest >> level);
        __m512i low, high;
        vertical_node<depth, true, split>(strip + x, stride, 0, produced, out, x, masks, &low,
                                          &high);
    }
}

// What the shared walk asks of this tier.
struct avx512_tier {
    using sample = uint16_t;

    // Every block, the last one masked: no column is left.
    template <int depth, bool split>
    __attribute__((always_inline)) static size_t strip_blocks(const uint16_t *strip, size_t stride,
                                                              size_t width, uint32_t produced,
                                                              const strip_rows &out,
                                                              size_t next_strip) {
        ::strip_blocks<depth, split>(strip, stride, width, produced, out, next_strip);
        return width;
    }
    static void rest_columns(const uint16_t *, size_t, size_t, size_t, int, uint32_t,
                             const scratch_rows &, const strip_rows &) {}
};

// Splits `pairs` U,V pairs of each of `rows` interleaved rows into the plan's
// U and V buffers: 32 pairs per step by two-table word permutes of 64
// samples, the remaining pairs in one masked step.
void deinterleave_rows(const fused_hdr_kernel_plan *plan, const uint16_t *uv, int32_t pairs,
                       int32_t rows) {
    const __m512i even = _mm512_loadu_si512(even_words.words);
    const __m512i odd = _mm512_loadu_si512(odd_words.words);
    const size_t source_pitch = static_cast<size_t>(plan->uv_pitch);
    const size_t buffer_pitch = static_cast<size_t>(plan->deint_stride / 2);
    const size_t count = static_cast<size_t>(pairs);
    for (int32_t r = 0; r < rows; ++r) {
        const uint16_t *in = uv + r * source_pitch;
        uint16_t *u = plan->deint_u + r * buffer_pitch;
        uint16_t *v = plan->deint_v + r * buffer_pitch;
        size_t k = 0;
        for (; k + 32 <= count; k += 32) {
            const __m512i a = _mm512_loadu_si512(in + 2 * k);
            const __m512i b = _mm512_loadu_si512(in + 2 * k + 32);
            _mm512_storeu_si512(u + k, _mm512_permutex2var_epi16(a, even, b));
            _mm512_storeu_si512(v + k, _mm512_permutex2var_epi16(a, odd, b));
        }
        if (k < count) {
            const size_t rest = count - k;  // 1..31 pairs: 2..62 samples
            const __m512i a = _mm512_maskz_loadu_epi16(low_words(2 * rest), in + 2 * k);
            const __m512i b =
                _mm512_maskz_loadu_epi16(rest > 16 ? low_words(2 * rest - 32) : 0, in + 2 * k + 32);
            _mm512_mask_storeu_epi16(u + k, low_words(rest), _mm512_permutex2var_epi16(a, even, b));
            _mm512_mask_storeu_epi16(v + k, low_words(rest), _mm512_permutex2var_epi16(a, odd, b));
        }
    }
}

}  // namespace

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_kernel_pow2_hdr_avx512)(
    const fused_hdr_kernel_plan *plan, const uint16_t *y, const uint16_t *u, const uint16_t *v) {
    namespace pow2 = tallowmere::pow2;
    pow2::level_target<uint16_t> luma[max_levels + 1] = {};
    pow2::level_target<uint16_t> cb[max_levels + 1] = {};
    pow2::level_target<uint16_t> cr[max_levels + 1] = {};
    pow2::hdr_targets(plan, luma, cb, cr);
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_POW2,
                                plane_pass<avx512_tier, fused_hdr_kernel_plan>, luma, cb, cr,
                                deinterleave_rows);
}

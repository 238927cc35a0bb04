// Pow2 downscale, AVX-512 tier (F, BW, VL, VBMI). Same strips, cascades and
// rounding as the scalar reference; what differs is how rows are walked: a
// strip is walked in column blocks of 128 source samples (two vectors per
// row). Every level L output sample depends only on 2^L columns starting at
// a multiple of 2^L, and 2^L divides 128, so a block holds whole outputs of
// every level. Per block the vertical cascade runs depth first in registers
// (each source row is read once) and every vertical row of a produced level
// is halved L times in registers, the last halving stored straight into the
// output row: no intermediate row goes through memory.
// - The first halving separates even and odd bytes of the 128 inputs with
//   two byte permutes and averages them (64 outputs); the later ones sum
//   pairs by multiply-add (64 inputs to 32, then 32 to 16, 16 to 8).
// - The last width mod 128 columns take one more block whose loads are
//   masked to the row (masked-off bytes read as 0 and are never touched) and
//   whose stores are masked to the outputs those columns make.
// No byte outside a row is read or written. The scratch pool is carved as in
// the other tiers (so every tier runs out of it on the same plans) but not
// used. A scratch shortage returns silently.
#include <cstddef>
#include <cstdint>

#include "kernels/avx512_intrinsics.h"
#include "kernels/common/hidden_constant.h"
#include "kernels/sdr/pow2_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/sdr/pow2_vector.h"

using scratch_rows = tallowmere::pow2::scratch_rows<uint8_t>;
using strip_rows = tallowmere::pow2::strip_rows<uint8_t>;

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

// What the blocks of a strip share: the load and store masks (per level, the
// low `outputs` bytes; all the level's 128 >> L outputs in a whole block),
// and the bytes 1 that the multiply-add halvings sum pairs with, loaded once
// per strip from the hidden table (see pow2_vector.h).
struct block_masks {
    __mmask64 load_low, load_high;  // the two 64-byte halves of each source row
    __mmask64 store[max_levels + 1];
    __m512i ones;
    __m256i ones_256;
    __m128i ones_128;
};

inline void load_ones(block_masks *masks) {
    const uint8_t *table = hidden_ones();
    masks->ones = _mm512_load_si512(table);
    masks->ones_256 = _mm256_load_si256(reinterpret_cast<const __m256i *>(table));
    masks->ones_128 = _mm_load_si128(reinterpret_cast<const __m128i *>(table));
}

// The horizontal cascade of one 128-sample vertical row of level L (halves
// `low`, `high`), stored at `out`: 128 >> L bytes, or only those of the mask.
// Vertical rows come in one of two column orders (vertical averages work
// column by column, so either gives the same values): plain, `low` holding
// columns 0..63 of the block and `high` 64..127; or split, `low` holding the
// 64 even columns and `high` the 64 odd ones, in order. The first halving of
// a split row is one byte average, exactly avg2(in[2m], in[2m + 1]). The
// split costs the two permutes of a first halving once per level-1 row; it
// is taken when level 1 is produced (its halving costs the same either way,
// and every deeper row saves its two permutes).
template <int level, bool masked, bool split>
inline void emit_block(__m512i low, __m512i high, uint8_t *out, const block_masks &masks) {
    __m512i h1;
    if constexpr (split) {
        h1 = _mm512_avg_epu8(low, high);
    } else {
        const __m512i even = _mm512_loadu_si512(even_bytes.bytes);
        const __m512i odd = _mm512_loadu_si512(odd_bytes.bytes);
        h1 = _mm512_avg_epu8(_mm512_permutex2var_epi8(low, even, high),
                             _mm512_permutex2var_epi8(low, odd, high));
    }
    if constexpr (level == 1) {
        store64<masked>(out, masks.store[1], h1);
    } else {
        const __m256i h2 = halve_64(h1, masks.ones);
        if constexpr (level == 2) {
            if constexpr (masked)
                _mm512_mask_storeu_epi8(out, masks.store[2], _mm512_castsi256_si512(h2));
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), h2);
        } else {
            const __m128i h3 = halve_32(h2, masks.ones_256);
            if constexpr (level == 3) {
                if constexpr (masked)
                    _mm512_mask_storeu_epi8(out, masks.store[3], _mm512_castsi128_si512(h3));
                else
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), h3);
            } else {
                const __m128i h4 = halve_16(h3, masks.ones_128);
                if constexpr (masked)
                    _mm512_mask_storeu_epi8(out, masks.store[4], _mm512_castsi128_si512(h4));
                else
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), h4);
            }
        }
    }
}

// V_L row `index` of the 128 columns at `top` (the strip's first row, column
// x), from 2^L source rows starting at row index << L: the average of two
// V_(L-1) rows, V_1 the average of two source rows (the byte average is
// exactly avg2), in the column order `split` names. Emits it when level L is
// produced.
template <int level, bool masked, bool split>
inline void vertical_node(const uint8_t *top, size_t stride, int index, uint32_t produced,
                          const strip_rows &out, size_t x, const block_masks &masks, __m512i *low,
                          __m512i *high) {
    if constexpr (level == 1) {
        const uint8_t *r = top + static_cast<size_t>(2 * index) * stride;
        const __m512i left = _mm512_avg_epu8(load64<masked>(r, masks.load_low),
                                             load64<masked>(r + stride, masks.load_low));
        const __m512i right = _mm512_avg_epu8(load64<masked>(r + 64, masks.load_high),
                                              load64<masked>(r + stride + 64, masks.load_high));
        if constexpr (split) {
            *low = _mm512_permutex2var_epi8(left, _mm512_loadu_si512(even_bytes.bytes), right);
            *high = _mm512_permutex2var_epi8(left, _mm512_loadu_si512(odd_bytes.bytes), right);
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
        *low = _mm512_avg_epu8(a_low, b_low);
        *high = _mm512_avg_epu8(a_high, b_high);
    }
    if (produced >> level & 1u)
        emit_block<level, masked, split>(
            *low, *high, out.row[level] + index * out.stride[level] + (x >> level), masks);
}

// Asks for the two cache lines starting at `at` and `at` + 64 in every second
// row of a strip (rows 1, 3, ...) to be brought into L2. Rows start on
// 32-byte boundaries and blocks are 128 bytes, so every line of a row is
// asked for once, by the block that starts in it or in the line before (but
// the last one of a row that does not start on a 64-byte boundary). On a frame
// that is not in the caches the hardware prefetchers do not keep up with the
// 2^depth row streams of a strip; the AVX2 tier measures about a fifth off a
// cold 1080p frame from asking for half of the next strip's rows one strip
// ahead. A prefetch is a hint: it reads nothing architecturally and never
// faults.
inline void prefetch_block(const uint8_t *at, size_t stride, int rows) {
    for (int r = 1; r < rows; r += 2) {
        const char *line = reinterpret_cast<const char *>(at + r * stride);
        _mm_prefetch(line, _MM_HINT_T1);
        _mm_prefetch(line + 64, _MM_HINT_T1);
    }
}

// One strip: every whole block of 128 columns, then one masked block for the
// rest. In that block level L has (width - x) >> L outputs (x is a multiple
// of 128), the ones its columns make whole. `next_strip` is the distance in
// bytes to the next strip, 0 on the last one (nothing below the plane's
// whole strips is asked for).
template <int depth, bool split>
void strip_blocks(const uint8_t *strip, size_t stride, size_t width, uint32_t produced,
                  const strip_rows &out, size_t next_strip) {
    block_masks masks{};
    load_ones(&masks);
    size_t x = 0;
    for (; x + 128 <= width; x += 128) {
        if (next_strip) prefetch_block(strip + next_strip + x, stride, 1 << depth);
        __m512i low, high;
        vertical_node<depth, false, split>(strip + x, stride, 0, produced, out, x, masks, &low,
                                           &high);
    }
    if (x < width) {
        const size_t rest = width - x;  // 1..127
        masks.load_low = low_bytes(rest);
        masks.load_high = rest > 64 ? low_bytes(rest - 64) : 0;
        for (int level = 1; level <= max_levels; ++level)
            masks.store[level] = low_bytes(rest >> level);
        __m512i low, high;
        vertical_node<depth, true, split>(strip + x, stride, 0, produced, out, x, masks, &low,
                                          &high);
    }
}

// What the shared walk asks of this tier.
struct avx512_tier {
    using sample = uint8_t;

    // Every block, the last one masked: no column is left.
    template <int depth, bool split>
    __attribute__((always_inline)) static size_t strip_blocks(const uint8_t *strip, size_t stride,
                                                              size_t width, uint32_t produced,
                                                              const strip_rows &out,
                                                              size_t next_strip) {
        ::strip_blocks<depth, split>(strip, stride, width, produced, out, next_strip);
        return width;
    }
    static void rest_columns(const uint8_t *, size_t, size_t, size_t, int, uint32_t,
                             const scratch_rows &, const strip_rows &) {}
};

}  // namespace

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_kernel_pow2_avx512)(const fused_kernel_plan *plan,
                                                                    const uint8_t *y,
                                                                    const uint8_t *u,
                                                                    const uint8_t *v) {
    tallowmere::pow2::run_planes(plan, y, u, v, plane_pass<avx512_tier, fused_kernel_plan>);
}

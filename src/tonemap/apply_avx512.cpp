// Tone-map apply, AVX-512 tier (F, BW, VL, VBMI): the scalar members' output,
// 64 luma columns (32 blocks) of a row pair per iteration.
// - The whole 1 KiB curve_lut is held in sixteen registers. A lookup of 64
//   indices (0..1023) takes each index's low byte: its low 7 bits pick a
//   byte of one 128-byte register pair (two-source byte permute, all eight
//   pairs), and bits 7, 8 and 9 choose among the eight results by byte
//   masks. No gather.
// - The chroma contributions are computed in 16-bit lanes with one rounding
//   high multiply per coefficient, as in the AVX2 tier, and doubled into the
//   luma columns by a word permute.
// - Luma is summed in 16-bit lanes (at most 65408); the chroma of the block's
//   top-left pixels in 32-bit lanes, whose words are placed by byte permutes
//   (even columns) so that multiply-adds of 16-bit pairs give the products.
// - The last 1-31 blocks take one more pass whose loads are masked to them
//   (masked-off lanes compute on zeros) and whose stores are masked likewise.
// Nothing outside the covered columns is read or written.
#include <cstddef>
#include <cstdint>

// GCC 12 reports the self-initialised placeholder of its own 512-bit shift,
// min and max intrinsics as possibly uninitialised (a false positive fixed in
// GCC 13); the pragma must precede the header that defines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "kernels/avx512_intrinsics.h"
#include "tallowmere.h"
#include "tonemap/block.h"

namespace {

using namespace tonemap_block::q8;
using tonemap_block::row_pair;

constexpr int32_t blocks_per_iteration = 32;

struct constants {
    __m512i code_mask, neutral_offset, max_index, zero;
    __m512i coef_v_to_r, coef_u_to_b, coef_v_to_g, coef_u_to_g;
    __m512i duplicate_first, duplicate_second;  // word i -> lanes 2i, 2i + 1
    __m512i even_words, odd_words;              // of two vectors of interleaved pairs
    __m512i low_bytes, high_bytes;              // of 64 16-bit indices in two vectors
    __m512i bit8, bit9;
    __m512i weight_r, weight_g, weight_b, round8_16;
    // Byte places of the 32-bit chroma lanes: pixel 2m of a 64-byte row into
    // byte 0 of lane m (r, luma), or b into byte 0 and g into byte 2.
    __m512i even_first, even_second, pair_first, pair_second;
    __m512i dword_bytes;  // byte 0 of each lane of two vectors, in order
    __m512i b709_bg, b709_r, r709_bg, r709_r;
    __m512i cb_scale, cr_scale, round8_32, max_byte, chroma_min, chroma_max;
};

constexpr __mmask64 byte0_of_dwords = 0x1111111111111111ull;
constexpr __mmask64 bytes02_of_dwords = 0x5555555555555555ull;

constants make_constants(const fused_tonemap_luts &luts) {
    alignas(64) uint16_t words[4][32];
    alignas(64) uint8_t bytes[7][64];
    for (int i = 0; i < 32; ++i) {
        words[0][i] = static_cast<uint16_t>(i / 2);
        words[1][i] = static_cast<uint16_t>(16 + i / 2);
        words[2][i] = static_cast<uint16_t>(2 * i);
        words[3][i] = static_cast<uint16_t>(2 * i + 1);
    }
    for (int p = 0; p < 64; ++p) {
        const int lane = p / 4, place = p % 4;  // a 32-bit lane, and the byte in it
        bytes[0][p] = static_cast<uint8_t>(2 * p);
        bytes[1][p] = static_cast<uint8_t>(2 * p + 1);
        // Only place 0 (and 2 for the pairs) survives the zero-masking.
        bytes[2][p] = static_cast<uint8_t>(2 * lane);
        bytes[3][p] = static_cast<uint8_t>(32 + 2 * lane);
        bytes[4][p] = static_cast<uint8_t>((place == 0 ? 0 : 64) + 2 * lane);
        bytes[5][p] = static_cast<uint8_t>((place == 0 ? 0 : 64) + 32 + 2 * lane);
        // Output bytes 32..63 are never stored; any index serves there.
        bytes[6][p] = static_cast<uint8_t>(p < 16 ? 4 * p : 64 + 4 * (p - 16));
    }
    constants k;
    k.code_mask = _mm512_set1_epi16(0x3FF);
    k.neutral_offset = _mm512_set1_epi16(512 * 32);
    k.max_index = _mm512_set1_epi16(1023);
    k.zero = _mm512_setzero_si512();
    k.coef_v_to_r = _mm512_set1_epi16(static_cast<int16_t>(luts.coef_v_to_r));
    k.coef_u_to_b = _mm512_set1_epi16(static_cast<int16_t>(luts.coef_u_to_b));
    k.coef_v_to_g = _mm512_set1_epi16(static_cast<int16_t>(luts.coef_v_to_g));
    k.coef_u_to_g = _mm512_set1_epi16(static_cast<int16_t>(luts.coef_u_to_g));
    k.duplicate_first = _mm512_load_si512(words[0]);
    k.duplicate_second = _mm512_load_si512(words[1]);
    k.even_words = _mm512_load_si512(words[2]);
    k.odd_words = _mm512_load_si512(words[3]);
    k.low_bytes = _mm512_load_si512(bytes[0]);
    k.high_bytes = _mm512_load_si512(bytes[1]);
    k.bit8 = _mm512_set1_epi8(1);
    k.bit9 = _mm512_set1_epi8(2);
    k.weight_r = _mm512_set1_epi16(luma_from_r);
    k.weight_g = _mm512_set1_epi16(luma_from_g);
    k.weight_b = _mm512_set1_epi16(luma_from_b);
    k.round8_16 = _mm512_set1_epi16(128);
    k.even_first = _mm512_load_si512(bytes[2]);
    k.even_second = _mm512_load_si512(bytes[3]);
    k.pair_first = _mm512_load_si512(bytes[4]);
    k.pair_second = _mm512_load_si512(bytes[5]);
    k.dword_bytes = _mm512_load_si512(bytes[6]);
    k.b709_bg = _mm512_set1_epi32(word_pair(b709_from_b, b709_from_g));
    k.b709_r = _mm512_set1_epi32(word_pair(b709_from_r, 0));
    k.r709_bg = _mm512_set1_epi32(word_pair(r709_from_b, r709_from_g));
    k.r709_r = _mm512_set1_epi32(word_pair(r709_from_r, 0));
    k.cb_scale = _mm512_set1_epi32(luts.cb_scale & 0xFFFF);
    k.cr_scale = _mm512_set1_epi32(luts.cr_scale & 0xFFFF);
    k.round8_32 = _mm512_set1_epi32(128);
    k.max_byte = _mm512_set1_epi32(255);
    k.chroma_min = _mm512_set1_epi32(luts.chroma_min);
    k.chroma_max = _mm512_set1_epi32(luts.chroma_max);
    return k;
}

struct curve_registers {
    __m512i part[16];  // bytes 64q .. 64q + 63 of curve_lut
};

curve_registers load_curve(const uint8_t *table) {
    curve_registers c;
    for (int q = 0; q < 16; ++q) c.part[q] = _mm512_loadu_si512(table + 64 * q);
    return c;
}

// curve_lut at the 64 indices (0..1023) of two vectors of 16-bit lanes, as
// 64 bytes in the same order.
inline __m512i lookup(const curve_registers &curve, __m512i first, __m512i second,
                      const constants &k) {
    const __m512i low = _mm512_permutex2var_epi8(first, k.low_bytes, second);
    const __m512i high = _mm512_permutex2var_epi8(first, k.high_bytes, second);
    const __mmask64 bit7 = _mm512_movepi8_mask(low);
    const __mmask64 bit8 = _mm512_test_epi8_mask(high, k.bit8);
    const __mmask64 bit9 = _mm512_test_epi8_mask(high, k.bit9);
    __m512i quarter[4];
    for (int m = 0; m < 4; ++m) {
        // Pairs 2m and 2m + 1 (index bits 9..7 = 2m, 2m + 1) differ in bit 7.
        const __m512i even_pair =
            _mm512_permutex2var_epi8(curve.part[4 * m], low, curve.part[4 * m + 1]);
        const __m512i odd_pair =
            _mm512_permutex2var_epi8(curve.part[4 * m + 2], low, curve.part[4 * m + 3]);
        quarter[m] = _mm512_mask_blend_epi8(bit7, even_pair, odd_pair);
    }
    const __m512i lower = _mm512_mask_blend_epi8(bit8, quarter[0], quarter[1]);
    const __m512i upper = _mm512_mask_blend_epi8(bit8, quarter[2], quarter[3]);
    return _mm512_mask_blend_epi8(bit9, lower, upper);
}

inline __m512i curve_index(__m512i y, __m512i contribution, const constants &k) {
    return _mm512_max_epi16(_mm512_min_epi16(_mm512_add_epi16(y, contribution), k.max_index),
                            k.zero);
}

// d = (c - 512) * 32 for 32 chroma samples masked to 10 bits (c * 32 fits).
inline __m512i chroma_offsets(__m512i samples, const constants &k) {
    return _mm512_sub_epi16(_mm512_slli_epi16(_mm512_and_si512(samples, k.code_mask), 5),
                            k.neutral_offset);
}

struct contributions {
    __m512i dr[2], dg[2], db[2];  // luma columns 0-31 and 32-63
};

struct mapped64 {
    __m512i r, g, b, luma;  // 64 bytes each, pixel order
};

// Luma of 64 pixels from their curve bytes; the unpack to words and the pack
// back interleave alike, so the bytes stay in order.
inline __m512i luma_of(__m512i r, __m512i g, __m512i b, const constants &k) {
    __m512i half[2];
    for (int h = 0; h < 2; ++h) {
        const __m512i r16 = h ? _mm512_unpackhi_epi8(r, k.zero) : _mm512_unpacklo_epi8(r, k.zero);
        const __m512i g16 = h ? _mm512_unpackhi_epi8(g, k.zero) : _mm512_unpacklo_epi8(g, k.zero);
        const __m512i b16 = h ? _mm512_unpackhi_epi8(b, k.zero) : _mm512_unpacklo_epi8(b, k.zero);
        const __m512i sum =
            _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(r16, k.weight_r),
                                              _mm512_mullo_epi16(g16, k.weight_g)),
                             _mm512_add_epi16(_mm512_mullo_epi16(b16, k.weight_b), k.round8_16));
        half[h] = _mm512_srli_epi16(sum, 8);
    }
    return _mm512_packus_epi16(half[0], half[1]);
}

inline mapped64 map_row(const curve_registers &curve, __m512i y_first, __m512i y_second,
                        const contributions &c, const constants &k) {
    y_first = _mm512_and_si512(y_first, k.code_mask);
    y_second = _mm512_and_si512(y_second, k.code_mask);
    mapped64 p;
    p.r = lookup(curve, curve_index(y_first, c.dr[0], k), curve_index(y_second, c.dr[1], k), k);
    p.g = lookup(curve, curve_index(y_first, c.dg[0], k), curve_index(y_second, c.dg[1], k), k);
    p.b = lookup(curve, curve_index(y_first, c.db[0], k), curve_index(y_second, c.db[1], k), k);
    p.luma = luma_of(p.r, p.g, p.b, k);
    return p;
}

inline __m512i limit32(__m512i value, __m512i low, __m512i high) {
    return _mm512_max_epi32(_mm512_min_epi32(value, high), low);
}

// Cb and Cr (32-bit lanes) of 16 of the iteration's 32 blocks: the places
// pick blocks 0-15 or 16-31. b and g of a top-left pixel share a lane as its
// low and high words, r (and luma) sit in the low word.
inline void chroma_of_half(const mapped64 &p, __m512i pair_places, __m512i even_places, __m512i *cb,
                           __m512i *cr, const constants &k) {
    const __m512i bg = _mm512_maskz_permutex2var_epi8(bytes02_of_dwords, p.b, pair_places, p.g);
    const __m512i r = _mm512_maskz_permutexvar_epi8(byte0_of_dwords, even_places, p.r);
    const __m512i luma = _mm512_maskz_permutexvar_epi8(byte0_of_dwords, even_places, p.luma);
    const __m512i b709 = _mm512_srai_epi32(
        _mm512_add_epi32(
            _mm512_add_epi32(_mm512_madd_epi16(bg, k.b709_bg), _mm512_madd_epi16(r, k.b709_r)),
            k.round8_32),
        8);
    const __m512i r709 = _mm512_srai_epi32(
        _mm512_add_epi32(
            _mm512_add_epi32(_mm512_madd_epi16(bg, k.r709_bg), _mm512_madd_epi16(r, k.r709_r)),
            k.round8_32),
        8);
    // b' - Y within -255..255: its low word is the signed value and the
    // scale's high word is 0, so one multiply-add is the product.
    const __m512i b_diff = _mm512_sub_epi32(limit32(b709, k.zero, k.max_byte), luma);
    const __m512i r_diff = _mm512_sub_epi32(limit32(r709, k.zero, k.max_byte), luma);
    const __m512i cb_value = _mm512_add_epi32(
        _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(b_diff, k.cb_scale), k.round8_32), 8),
        k.round8_32);
    const __m512i cr_value = _mm512_add_epi32(
        _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(r_diff, k.cr_scale), k.round8_32), 8),
        k.round8_32);
    *cb = limit32(cb_value, k.chroma_min, k.chroma_max);
    *cr = limit32(cr_value, k.chroma_min, k.chroma_max);
}

// Cb and Cr bytes (low 32 bytes of each) of the 32 blocks whose top-left
// pixels are the even columns of the top row.
inline void block_chroma(const mapped64 &top, __m512i *cb_bytes, __m512i *cr_bytes,
                         const constants &k) {
    __m512i cb[2], cr[2];
    chroma_of_half(top, k.pair_first, k.even_first, &cb[0], &cr[0], k);
    chroma_of_half(top, k.pair_second, k.even_second, &cb[1], &cr[1], k);
    // Every value is within 0..255: byte 0 of each lane is the value.
    *cb_bytes = _mm512_permutex2var_epi8(cb[0], k.dword_bytes, cb[1]);
    *cr_bytes = _mm512_permutex2var_epi8(cr[0], k.dword_bytes, cr[1]);
}

// Lane masks of one pass: all lanes, or those of the last `blocks` (1..31)
// blocks of a row pair.
struct pass_masks {
    __mmask32 chroma;                     // chroma words (planar) and bytes
    __mmask32 words_first, words_second;  // luma words, or interleaved chroma words
    __mmask64 luma_bytes;
};

pass_masks masks_for(int32_t blocks) {
    pass_masks m;
    const int32_t columns = 2 * blocks;
    m.chroma = blocks >= 32 ? ~__mmask32{0} : (__mmask32{1} << blocks) - 1;
    m.words_first = columns >= 32 ? ~__mmask32{0} : (__mmask32{1} << columns) - 1;
    m.words_second = columns >= 64   ? ~__mmask32{0}
                     : columns <= 32 ? __mmask32{0}
                                     : (__mmask32{1} << (columns - 32)) - 1;
    m.luma_bytes = columns >= 64 ? ~__mmask64{0} : (__mmask64{1} << columns) - 1;
    return m;
}

template <bool masked>
inline __m512i load_words(const uint16_t *source, __mmask32 mask) {
    if (masked) return _mm512_maskz_loadu_epi16(mask, source);
    return _mm512_loadu_si512(source);
}

template <bool masked>
inline void load_chroma(const row_pair &rows, ptrdiff_t j, const pass_masks &m, __m512i *u,
                        __m512i *v, const constants &k) {
    if (rows.chroma_step == 1) {
        *u = load_words<masked>(rows.u + j, m.chroma);
        *v = load_words<masked>(rows.v + j, m.chroma);
        return;
    }
    const __m512i first = load_words<masked>(rows.u + 2 * j, m.words_first);
    const __m512i second = load_words<masked>(rows.u + 2 * j + 32, m.words_second);
    *u = _mm512_permutex2var_epi16(first, k.even_words, second);
    *v = _mm512_permutex2var_epi16(first, k.odd_words, second);
}

template <bool masked>
inline void store_luma(uint8_t *dst, __m512i bytes, const pass_masks &m) {
    if (masked)
        _mm512_mask_storeu_epi8(dst, m.luma_bytes, bytes);
    else
        _mm512_storeu_si512(dst, bytes);
}

template <bool masked>
inline void store_chroma(uint8_t *dst, __m512i bytes, const pass_masks &m) {
    if (masked)
        _mm512_mask_storeu_epi8(dst, m.chroma, bytes);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm512_castsi512_si256(bytes));
}

// 32 blocks starting at block j of a row pair, or the last ones under masks.
template <bool masked>
inline void map_blocks(const curve_registers &curve, const row_pair &rows, ptrdiff_t j,
                       const pass_masks &m, const constants &k) {
    __m512i u, v;
    load_chroma<masked>(rows, j, m, &u, &v, k);
    const __m512i du = chroma_offsets(u, k), dv = chroma_offsets(v, k);
    const __m512i dr = _mm512_mulhrs_epi16(dv, k.coef_v_to_r);
    const __m512i db = _mm512_mulhrs_epi16(du, k.coef_u_to_b);
    const __m512i dg = _mm512_add_epi16(_mm512_mulhrs_epi16(dv, k.coef_v_to_g),
                                        _mm512_mulhrs_epi16(du, k.coef_u_to_g));
    contributions c;
    c.dr[0] = _mm512_permutexvar_epi16(k.duplicate_first, dr);
    c.dr[1] = _mm512_permutexvar_epi16(k.duplicate_second, dr);
    c.dg[0] = _mm512_permutexvar_epi16(k.duplicate_first, dg);
    c.dg[1] = _mm512_permutexvar_epi16(k.duplicate_second, dg);
    c.db[0] = _mm512_permutexvar_epi16(k.duplicate_first, db);
    c.db[1] = _mm512_permutexvar_epi16(k.duplicate_second, db);

    const ptrdiff_t x = 2 * j;
    const mapped64 top = map_row(curve, load_words<masked>(rows.y0 + x, m.words_first),
                                 load_words<masked>(rows.y0 + x + 32, m.words_second), c, k);
    store_luma<masked>(rows.dst_y0 + x, top.luma, m);
    const mapped64 bottom = map_row(curve, load_words<masked>(rows.y1 + x, m.words_first),
                                    load_words<masked>(rows.y1 + x + 32, m.words_second), c, k);
    store_luma<masked>(rows.dst_y1 + x, bottom.luma, m);

    __m512i cb, cr;
    block_chroma(top, &cb, &cr, k);
    store_chroma<masked>(rows.dst_u + j, cb, m);
    store_chroma<masked>(rows.dst_v + j, cr, m);
}

void apply_picture(const fused_tonemap_luts &luts, const tonemap_block::picture &p) {
    if (p.width < 2 || p.height < 2) return;
    const int32_t blocks = p.width / 2;
    const int32_t vector_blocks =
        p.width > 63 ? blocks / blocks_per_iteration * blocks_per_iteration : 0;
    const int32_t rest = blocks - vector_blocks;
    const constants k = make_constants(luts);
    const curve_registers curve = load_curve(luts.curve_lut);
    const pass_masks all = masks_for(blocks_per_iteration);
    const pass_masks last = masks_for(rest);
    for (int32_t i = 0; i < p.height / 2; ++i) {
        const row_pair rows = tonemap_block::picture_rows(p, i);
        for (int32_t j = 0; j < vector_blocks; j += blocks_per_iteration)
            map_blocks<false>(curve, rows, j, all, k);
        if (rest > 0) map_blocks<true>(curve, rows, vector_blocks, last, k);
    }
}

}  // namespace

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_tonemap_apply_avx512)(
    const fused_hdr_kernel_plan *plan, const uint16_t *src_y, int32_t src_y_stride,
    const uint16_t *src_u, int32_t src_uv_stride, const uint16_t *src_v, uint8_t *dst_y,
    int32_t dst_y_stride, uint8_t *dst_u, int32_t dst_uv_stride, uint8_t *dst_v, int32_t width,
    int32_t height) {
    if (!plan) return;
    apply_picture(plan->luts, tonemap_block::planar_picture(
                                  src_y, src_y_stride, src_u, src_uv_stride, src_v, dst_y,
                                  dst_y_stride, dst_u, dst_uv_stride, dst_v, width, height));
}

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_tonemap_apply_p010_avx512)(
    const fused_hdr_kernel_plan *plan, const uint16_t *src_y, int32_t src_y_stride,
    const uint16_t *src_uv, int32_t src_uv_stride, uint8_t *dst_y, int32_t dst_y_stride,
    uint8_t *dst_u, int32_t dst_uv_stride, uint8_t *dst_v, int32_t width, int32_t height) {
    if (!plan) return;
    apply_picture(plan->luts, tonemap_block::interleaved_picture(
                                  src_y, src_y_stride, src_uv, src_uv_stride, dst_y, dst_y_stride,
                                  dst_u, dst_uv_stride, dst_v, width, height));
}

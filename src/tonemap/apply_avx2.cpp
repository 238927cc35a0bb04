// Tone-map apply, AVX2 tier: the scalar members' output, 32 luma columns (16
// blocks) of a row pair per iteration.
// - The chroma contributions are computed in 16-bit lanes instead of read
//   from the four tables: with d = (c - 512) * 32 (within -16384..16352), the
//   rounding high multiply (d * Q + 2^14) >> 15 equals the table entry
//   (Q * (c - 512) + 512) >> 10 for every code. They serve both rows.
// - Curve lookups go one lane at a time: the 48 indices of 16 pixels (R, G
//   and B) are stored to a small buffer and looked up with byte loads. Where
//   gathers are microcoded (Intel processors with the Gather Data Sampling
//   mitigation) that is at least twice as fast as 32-bit gathers.
// - The looked-up bytes are assembled in general registers, eight to a
//   64-bit word, and moved into the vector from there: storing them one by
//   one and reloading them as a vector cost a byte store per lookup on the
//   single store port and a stalled reload (a load wider than the stores it
//   reads cannot be forwarded), about a fifth of the run. The indices are
//   read so that the two load ports and the ALUs share the work: of each four,
//   the first and last come from one 64-bit load (a zero-extend and a shift),
//   the middle two from 16-bit loads. Reading all four with 16-bit loads
//   leaves the load ports the bottleneck; extracting all four from the word
//   (or from the vector lanes) the ALUs.
// - Luma is summed in 16-bit lanes (at most 65408, so no lane wraps); the
//   chroma of the block's top-left pixels in 32-bit lanes with multiply-adds
//   of 16-bit pairs.
// - Blocks the loop leaves (fewer than 16) take the reference's block code.
// All loads and stores are unaligned and stay inside the covered columns.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tallowmere.h"
#include "tonemap/block.h"
#include "tonemap/custom_luma.h"

namespace {

using namespace tonemap_block::q8;
using tonemap_block::row_pair;

constexpr int32_t blocks_per_iteration = 16;

struct constants {
    __m256i code_mask, neutral, max_index, zero;
    __m256i coef_v_to_r, coef_u_to_b, coef_v_to_g, coef_u_to_g;
    __m256i weight_r, weight_g, weight_b, round8_16;
    __m256i low_word;                          // 0x0000FFFF in each 32-bit lane
    __m256i b709_bg, b709_r, r709_bg, r709_r;  // multiply-add pairs (low word, high word)
    __m256i cb_scale, cr_scale, round8_32, max_byte, chroma_min, chroma_max;
    __m256i chroma_order;  // dword order that puts packed U then V bytes in column order
};

constants make_constants(const fused_tonemap_luts &luts) {
    constants k;
    k.code_mask = _mm256_set1_epi16(0x3FF);
    k.neutral = _mm256_set1_epi16(512);
    k.max_index = _mm256_set1_epi16(1023);
    k.zero = _mm256_setzero_si256();
    k.coef_v_to_r = _mm256_set1_epi16(static_cast<int16_t>(luts.coef_v_to_r));
    k.coef_u_to_b = _mm256_set1_epi16(static_cast<int16_t>(luts.coef_u_to_b));
    k.coef_v_to_g = _mm256_set1_epi16(static_cast<int16_t>(luts.coef_v_to_g));
    k.coef_u_to_g = _mm256_set1_epi16(static_cast<int16_t>(luts.coef_u_to_g));
    k.weight_r = _mm256_set1_epi16(luma_from_r);
    k.weight_g = _mm256_set1_epi16(luma_from_g);
    k.weight_b = _mm256_set1_epi16(luma_from_b);
    k.round8_16 = _mm256_set1_epi16(128);
    k.low_word = _mm256_set1_epi32(0xFFFF);
    // A 32-bit lane of (b, g) or (r, odd-column r) words times (low, high).
    k.b709_bg = _mm256_set1_epi32(word_pair(b709_from_b, b709_from_g));
    k.b709_r = _mm256_set1_epi32(word_pair(b709_from_r, 0));
    k.r709_bg = _mm256_set1_epi32(word_pair(r709_from_b, r709_from_g));
    k.r709_r = _mm256_set1_epi32(word_pair(r709_from_r, 0));
    k.cb_scale = _mm256_set1_epi32(luts.cb_scale & 0xFFFF);
    k.cr_scale = _mm256_set1_epi32(luts.cr_scale & 0xFFFF);
    k.round8_32 = _mm256_set1_epi32(128);
    k.max_byte = _mm256_set1_epi32(255);
    k.chroma_min = _mm256_set1_epi32(luts.chroma_min);
    k.chroma_max = _mm256_set1_epi32(luts.chroma_max);
    k.chroma_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return k;
}

// 16 chroma samples in column order, masked to 10 bits, as d = (c - 512) * 32.
inline __m256i chroma_offsets(__m256i samples, const constants &k) {
    return _mm256_slli_epi16(_mm256_sub_epi16(_mm256_and_si256(samples, k.code_mask), k.neutral),
                             5);
}

// Each of 16 contributions (columns 0-15) doubled into 32 luma columns: the
// first result holds columns 0-15, the second 16-31.
inline void duplicate_columns(__m256i values, __m256i *low, __m256i *high) {
    const __m256i quarters = _mm256_permute4x64_epi64(values, 0xD8);  // 0-3, 8-11 | 4-7, 12-15
    *low = _mm256_unpacklo_epi16(quarters, quarters);
    *high = _mm256_unpackhi_epi16(quarters, quarters);
}

// The U and V samples of 16 blocks: separate rows, or 16 interleaved pairs.
inline void load_chroma(const row_pair &rows, ptrdiff_t j, __m256i *u, __m256i *v,
                        const constants &k) {
    if (rows.chroma_step == 1) {
        *u = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows.u + j));
        *v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows.v + j));
        return;
    }
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows.u + 2 * j));
    const __m256i second =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows.u + 2 * j + 16));
    // Even words are U, odd words V; the pack interleaves 128-bit lanes,
    // the permute puts the columns back in order.
    const __m256i u_words = _mm256_packus_epi32(_mm256_and_si256(first, k.low_word),
                                                _mm256_and_si256(second, k.low_word));
    const __m256i v_words =
        _mm256_packus_epi32(_mm256_srli_epi32(first, 16), _mm256_srli_epi32(second, 16));
    *u = _mm256_permute4x64_epi64(u_words, 0xD8);
    *v = _mm256_permute4x64_epi64(v_words, 0xD8);
}

inline __m256i curve_index(__m256i y, __m256i contribution, const constants &k) {
    return _mm256_max_epi16(_mm256_min_epi16(_mm256_add_epi16(y, contribution), k.max_index),
                            k.zero);
}

// The curve bytes of the four 16-bit indices at `indices`, in the low four
// bytes of the result, first index lowest. The first and last index come out
// of one 64-bit load, the middle two are loaded on their own (see the top of
// the file).
inline uint64_t look_up_4(const uint8_t *table, const uint16_t *indices) {
    uint64_t word;
    std::memcpy(&word, indices, sizeof word);
    const uint64_t b0 = table[word & 0xFFFF];
    const uint64_t b1 = table[indices[1]];
    const uint64_t b2 = table[indices[2]];
    const uint64_t b3 = table[word >> 48];
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

// The curve bytes of 16 indices (0..1023) stored at `indices`, in order.
inline __m128i look_up_16(const uint8_t *table, const uint16_t *indices) {
    const uint64_t low = look_up_4(table, indices) | look_up_4(table, indices + 4) << 32;
    const uint64_t high = look_up_4(table, indices + 8) | look_up_4(table, indices + 12) << 32;
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

struct mapped16 {
    __m256i r, g, b, luma;  // 16 pixels, 16-bit lanes, each 0..255
};

inline mapped16 map_pixels(const uint8_t *table, const uint16_t *y_samples, __m256i dr, __m256i dg,
                           __m256i db, const constants &k) {
    const __m256i y = _mm256_and_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y_samples)), k.code_mask);
    alignas(32) uint16_t indices[48];
    _mm256_store_si256(reinterpret_cast<__m256i *>(indices), curve_index(y, dr, k));
    _mm256_store_si256(reinterpret_cast<__m256i *>(indices + 16), curve_index(y, dg, k));
    _mm256_store_si256(reinterpret_cast<__m256i *>(indices + 32), curve_index(y, db, k));
    // Keeps GCC from turning the buffer reads into lane extracts, which put
    // all the index work on the ALUs and are slower.
    __asm__ volatile("" : : "m"(indices) : "memory");
    mapped16 p;
    p.r = _mm256_cvtepu8_epi16(look_up_16(table, indices));
    p.g = _mm256_cvtepu8_epi16(look_up_16(table, indices + 16));
    p.b = _mm256_cvtepu8_epi16(look_up_16(table, indices + 32));
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(p.r, k.weight_r), _mm256_mullo_epi16(p.g, k.weight_g)),
        _mm256_add_epi16(_mm256_mullo_epi16(p.b, k.weight_b), k.round8_16));
    p.luma = _mm256_srli_epi16(sum, 8);
    return p;
}

inline __m256i limit32(__m256i value, __m256i low, __m256i high) {
    return _mm256_max_epi32(_mm256_min_epi32(value, high), low);
}

// Cb and Cr (32-bit lanes) of the 8 blocks whose top-left pixels are the
// even 16-bit lanes of p.
inline void block_chroma(const mapped16 &p, __m256i *cb, __m256i *cr, const constants &k) {
    const __m256i bg = _mm256_blend_epi16(p.b, _mm256_slli_epi32(p.g, 16), 0xAA);
    const __m256i b709 = _mm256_srai_epi32(
        _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(bg, k.b709_bg), _mm256_madd_epi16(p.r, k.b709_r)),
            k.round8_32),
        8);
    const __m256i r709 = _mm256_srai_epi32(
        _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(bg, k.r709_bg), _mm256_madd_epi16(p.r, k.r709_r)),
            k.round8_32),
        8);
    const __m256i luma = _mm256_and_si256(p.luma, k.low_word);
    // b' - Y within -255..255: its low word is the signed value and the
    // scale's high word is 0, so one multiply-add is the product.
    const __m256i b_diff = _mm256_sub_epi32(limit32(b709, k.zero, k.max_byte), luma);
    const __m256i r_diff = _mm256_sub_epi32(limit32(r709, k.zero, k.max_byte), luma);
    const __m256i cb_value = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(b_diff, k.cb_scale), k.round8_32), 8),
        k.round8_32);
    const __m256i cr_value = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(r_diff, k.cr_scale), k.round8_32), 8),
        k.round8_32);
    *cb = limit32(cb_value, k.chroma_min, k.chroma_max);
    *cr = limit32(cr_value, k.chroma_min, k.chroma_max);
}

inline void store_luma(uint8_t *dst, __m256i first, __m256i second) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), bytes);
}

// 16 blocks starting at block j of a row pair.
inline void map_16_blocks(const fused_tonemap_luts &luts, const row_pair &rows, ptrdiff_t j,
                          const constants &k) {
    __m256i u, v;
    load_chroma(rows, j, &u, &v, k);
    const __m256i du = chroma_offsets(u, k), dv = chroma_offsets(v, k);
    const __m256i dr = _mm256_mulhrs_epi16(dv, k.coef_v_to_r);
    const __m256i db = _mm256_mulhrs_epi16(du, k.coef_u_to_b);
    const __m256i dg = _mm256_add_epi16(_mm256_mulhrs_epi16(dv, k.coef_v_to_g),
                                        _mm256_mulhrs_epi16(du, k.coef_u_to_g));
    __m256i dr_half[2], dg_half[2], db_half[2];
    duplicate_columns(dr, &dr_half[0], &dr_half[1]);
    duplicate_columns(dg, &dg_half[0], &dg_half[1]);
    duplicate_columns(db, &db_half[0], &db_half[1]);

    const ptrdiff_t x = 2 * j;
    const uint8_t *table = luts.curve_lut;
    const mapped16 top0 = map_pixels(table, rows.y0 + x, dr_half[0], dg_half[0], db_half[0], k);
    const mapped16 top1 =
        map_pixels(table, rows.y0 + x + 16, dr_half[1], dg_half[1], db_half[1], k);
    store_luma(rows.dst_y0 + x, top0.luma, top1.luma);
    const mapped16 bottom0 = map_pixels(table, rows.y1 + x, dr_half[0], dg_half[0], db_half[0], k);
    const mapped16 bottom1 =
        map_pixels(table, rows.y1 + x + 16, dr_half[1], dg_half[1], db_half[1], k);
    store_luma(rows.dst_y1 + x, bottom0.luma, bottom1.luma);

    __m256i cb0, cr0, cb1, cr1;
    block_chroma(top0, &cb0, &cr0, k);
    block_chroma(top1, &cb1, &cr1, k);
    // All values are within 0..255, so neither pack saturates.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(cb0, cb1), _mm256_packs_epi32(cr0, cr1));
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, k.chroma_order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.dst_u + j), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.dst_v + j),
                     _mm256_extracti128_si256(ordered, 1));
}

void apply_picture(const fused_tonemap_luts &luts, const tonemap_block::picture &p) {
    if (p.width < 2 || p.height < 2) return;
    const int32_t blocks = p.width / 2;
    const int32_t vector_blocks = blocks / blocks_per_iteration * blocks_per_iteration;
    const constants k = make_constants(luts);
    for (int32_t i = 0; i < p.height / 2; ++i) {
        const row_pair rows = tonemap_block::picture_rows(p, i);
        for (int32_t j = 0; j < vector_blocks; j += blocks_per_iteration)
            map_16_blocks(luts, rows, j, k);
        tonemap_block::map_blocks(luts, rows, vector_blocks, blocks);
    }
}

}  // namespace

extern "C" FUSED_API void fused_tonemap_apply_avx2(const fused_hdr_kernel_plan *plan,
                                                   const uint16_t *src_y, int32_t src_y_stride,
                                                   const uint16_t *src_u, int32_t src_uv_stride,
                                                   const uint16_t *src_v, uint8_t *dst_y,
                                                   int32_t dst_y_stride, uint8_t *dst_u,
                                                   int32_t dst_uv_stride, uint8_t *dst_v,
                                                   int32_t width, int32_t height) {
    if (!plan) return;
    apply_picture(plan->luts, tonemap_block::planar_picture(
                                  src_y, src_y_stride, src_u, src_uv_stride, src_v, dst_y,
                                  dst_y_stride, dst_u, dst_uv_stride, dst_v, width, height));
}

extern "C" FUSED_API void fused_tonemap_apply_p010_avx2(
    const fused_hdr_kernel_plan *plan, const uint16_t *src_y, int32_t src_y_stride,
    const uint16_t *src_uv, int32_t src_uv_stride, uint8_t *dst_y, int32_t dst_y_stride,
    uint8_t *dst_u, int32_t dst_uv_stride, uint8_t *dst_v, int32_t width, int32_t height) {
    if (!plan) return;
    apply_picture(plan->luts, tonemap_block::interleaved_picture(
                                  src_y, src_y_stride, src_uv, src_uv_stride, dst_y, dst_y_stride,
                                  dst_u, dst_uv_stride, dst_v, width, height));
}

// The custom-table mode's luma: 16 samples at a time are loaded, masked to
// 10 bits and looked up one lane at a time, and the 16 bytes stored at once;
// the rest of each row goes sample by sample. The next source row is hinted
// into the cache before each row.
extern "C" void fused_tonemap_custom_luma_avx2(const uint8_t *table, const uint16_t *src_y,
                                               ptrdiff_t src_pitch, uint8_t *dst_y,
                                               ptrdiff_t dst_stride, int32_t width,
                                               int32_t height) {
    const __m256i code_mask = _mm256_set1_epi16(0x3FF);
    const int32_t vector_width = width / 16 * 16;
    for (int32_t row = 0; row < height; ++row) {
        const uint16_t *src = src_y + row * src_pitch;
        uint8_t *dst = dst_y + row * dst_stride;
        if (row + 1 < height)
            _mm_prefetch(reinterpret_cast<const char *>(src + src_pitch), _MM_HINT_T0);
        for (int32_t x = 0; x < vector_width; x += 16) {
            alignas(32) uint16_t indices[16];
            alignas(16) uint8_t codes[16];
            _mm256_store_si256(
                reinterpret_cast<__m256i *>(indices),
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + x)),
                                 code_mask));
            for (int i = 0; i < 16; ++i) codes[i] = table[indices[i]];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x),
                             _mm_load_si128(reinterpret_cast<const __m128i *>(codes)));
        }
        for (int32_t x = vector_width; x < width; ++x)
            dst[x] = table[tonemap_block::sample_at(src, x) & tonemap_block::code_mask];
    }
}

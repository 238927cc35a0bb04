// Upscale, AVX2 tier: the stages of the scalar reference, computed 32 source
// samples at a time. The 2x stage writes both destination rows of a source
// row pair in one pass and needs no line buffer; a final, large level is
// written with streaming stores. The 1.5x stage blends rows 32 samples at a
// time into the line and resamples 16 source samples (24 outputs) per step.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "kernels/common/sample.h"
#include "kernels/sdr/upscale_stages.h"
#include "tallowmere.h"

namespace {

using tallowmere::upscale::replicate_right_edge;
using stage = tallowmere::upscale::stage<uint8_t>;

inline uint8_t avg2(uint8_t p, uint8_t q) {
    return tallowmere::sample::avg2<uint8_t>(p, q);
}
// (171 p + 85 q + 128) >> 8, at most 255.
inline uint8_t blend(uint8_t p, uint8_t q) {
    return tallowmere::sample::b23<uint8_t>(p, q);
}

inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store32(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
inline void store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
inline void stream32(uint8_t *p, __m256i v) {
    _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v);
}

// The samples one to the right of the 32 in `v`, the last one repeated: the
// right neighbours of a block that ends the row.
inline __m256i shift_in_last(__m256i v) {
    const __m256i high_then_zero = _mm256_permute2x128_si256(v, v, 0x81);
    const __m256i shifted = _mm256_alignr_epi8(high_then_zero, v, 1);  // byte 31 is 0
    const __m256i last = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    return _mm256_or_si256(shifted, _mm256_and_si256(v, last));
}

inline __m128i shift_in_last(__m128i v) {
    const __m128i shifted = _mm_srli_si128(v, 1);
    const __m128i last = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    return _mm_or_si128(shifted, _mm_and_si128(v, last));
}

// ---- 2x stage -------------------------------------------------------------

// Writes a0 b0 a1 b1 ... a31 b31 (64 bytes) at dst.
template <bool Stream>
inline void store_interleaved(uint8_t *dst, __m256i a, __m256i b) {
    const __m256i lo = _mm256_unpacklo_epi8(a, b);  // pairs 0-7 | 16-23
    const __m256i hi = _mm256_unpackhi_epi8(a, b);  // pairs 8-15 | 24-31
    const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
    const __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
    if (Stream) {
        stream32(dst, first);
        stream32(dst + 32, second);
    } else {
        store32(dst, first);
        store32(dst + 32, second);
    }
}

// 32 source samples x..x+31 of a row pair into 64 samples of each
// destination row; `ends_row` when x + 32 is the source width.
template <bool Stream>
inline void block32_2x(const uint8_t *row, const uint8_t *next, size_t x, bool ends_row,
                       uint8_t *even, uint8_t *odd) {
    const __m256i a = load32(row + x);
    const __m256i b = load32(next + x);
    const __m256i a_right = ends_row ? shift_in_last(a) : load32(row + x + 1);
    const __m256i b_right = ends_row ? shift_in_last(b) : load32(next + x + 1);
    const __m256i mid = _mm256_avg_epu8(a, b);
    const __m256i mid_right = _mm256_avg_epu8(a_right, b_right);
    store_interleaved<Stream>(even + 2 * x, a, _mm256_avg_epu8(a, a_right));
    store_interleaved<Stream>(odd + 2 * x, mid, _mm256_avg_epu8(mid, mid_right));
}

// The same for 16 source samples (32 destination samples per row).
template <bool Stream>
inline void block16_2x(const uint8_t *row, const uint8_t *next, size_t x, bool ends_row,
                       uint8_t *even, uint8_t *odd) {
    const __m128i a = load16(row + x);
    const __m128i b = load16(next + x);
    const __m128i a_right = ends_row ? shift_in_last(a) : load16(row + x + 1);
    const __m128i b_right = ends_row ? shift_in_last(b) : load16(next + x + 1);
    const __m128i mid = _mm_avg_epu8(a, b);
    const __m128i h = _mm_avg_epu8(a, a_right);
    const __m128i hm = _mm_avg_epu8(mid, _mm_avg_epu8(a_right, b_right));
    const __m256i even_out = _mm256_set_m128i(_mm_unpackhi_epi8(a, h), _mm_unpacklo_epi8(a, h));
    const __m256i odd_out =
        _mm256_set_m128i(_mm_unpackhi_epi8(mid, hm), _mm_unpacklo_epi8(mid, hm));
    if (Stream) {
        stream32(even + 2 * x, even_out);
        stream32(odd + 2 * x, odd_out);
    } else {
        store32(even + 2 * x, even_out);
        store32(odd + 2 * x, odd_out);
    }
}

// Destination rows start on 32-byte boundaries when streaming, so the 64 or
// 32 bytes each block writes at 2x are whole aligned 32-byte blocks; only the
// last (w mod 16) samples of a row go through ordinary byte stores.
template <bool Stream>
void upscale_2x(const stage &st) {
    const size_t w = static_cast<size_t>(st.src_width);
    if (w < 1) return;
    for (int32_t i = 0; i < st.src_height; ++i) {
        const uint8_t *row = st.src + static_cast<size_t>(i) * st.src_stride;
        const uint8_t *next = i + 1 < st.src_height ? row + st.src_stride : row;
        uint8_t *even = st.dst + static_cast<size_t>(2 * i) * st.dst_stride;
        uint8_t *odd = even + st.dst_stride;
        size_t x = 0;
        for (; x + 32 <= w; x += 32) block32_2x<Stream>(row, next, x, x + 32 == w, even, odd);
        if (x + 16 <= w) {
            block16_2x<Stream>(row, next, x, x + 16 == w, even, odd);
            x += 16;
        }
        for (; x < w; ++x) {
            const size_t right = x + 1 < w ? x + 1 : x;
            const uint8_t mid = avg2(row[x], next[x]);
            even[2 * x] = row[x];
            even[2 * x + 1] = avg2(row[x], row[right]);
            odd[2 * x] = mid;
            odd[2 * x + 1] = avg2(mid, avg2(row[right], next[right]));
        }
        replicate_right_edge(even, static_cast<int32_t>(2 * w), st.dst_width);
        replicate_right_edge(odd, static_cast<int32_t>(2 * w), st.dst_width);
    }
    if (Stream) _mm_sfence();
}

// ---- 1.5x stage -----------------------------------------------------------

// 256 q + 85 (p - q) + 128 = 171 q + 85 p + 128, then >> 8, on 16-bit words.
// `pq` holds (p, q) byte pairs, `q_high` holds q << 8. The true value is at
// most 256 x 255 + 128, so it fits an unsigned 16-bit word; the signed
// product 85 (p - q) is within +-21675 and wraps correctly when added.
inline __m256i weighted_words(__m256i pq, __m256i q_high) {
    const __m256i weights = _mm256_set1_epi16(static_cast<int16_t>(0xAB55));  // bytes 85, -85
    const __m256i rounding = _mm256_set1_epi16(128);
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(q_high, rounding), _mm256_maddubs_epi16(pq, weights));
    return _mm256_srli_epi16(sum, 8);
}

// line[x] = blend(q[x], p[x]) = (171 q + 85 p + 128) >> 8 for 32 samples.
inline void blend_block32(const uint8_t *q, const uint8_t *p, size_t x, uint8_t *line) {
    const __m256i vq = load32(q + x);
    const __m256i vp = load32(p + x);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = weighted_words(_mm256_unpacklo_epi8(vp, vq), _mm256_unpacklo_epi8(zero, vq));
    const __m256i hi = weighted_words(_mm256_unpackhi_epi8(vp, vq), _mm256_unpackhi_epi8(zero, vq));
    store32(line + x, _mm256_packus_epi16(lo, hi));
}

// The vertical blend of a whole row; the last block overlaps the one before
// when the width is not a multiple of 32 (it rewrites the same values).
void blend_row(const uint8_t *q, const uint8_t *p, size_t w, uint8_t *line) {
    size_t x = 0;
    for (; x + 32 <= w; x += 32) blend_block32(q, p, x, line);
    if (x < w && w >= 32) {
        blend_block32(q, p, w - 32, line);
        return;
    }
    for (; x < w; ++x) line[x] = blend(q[x], p[x]);
}

// Output j of a 16-sample group is group j/3, phase j%3: the left sample
// (byte 2g of the source pairs), blend(middle, left) (byte g of the blended
// vector) or blend(middle, right) (byte 8+g). -1 selects zero. The first
// mask pair makes outputs 0-15, the second outputs 16-23.
#define TM_LEFT_LO 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1, -1, 10
#define TM_BLEND_LO -1, 0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1
#define TM_LEFT_HI -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1
#define TM_BLEND_HI 5, 13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1

// Horizontal 1.5x of 16 source samples in[x .. x+15] (groups x/2 .. x/2+7)
// into 24 outputs at out[3x/2], reading in[x+16] as the last group's right
// neighbour (the caller guarantees it lies in the row).
inline void resample_block16(const uint8_t *in, size_t x, uint8_t *out) {
    const __m128i pairs = load16(in + x);           // words: left | middle << 8
    const __m128i next_pairs = load16(in + x + 1);  // words: middle | right << 8
    const __m128i middle_high = _mm_and_si128(pairs, _mm_set1_epi16(static_cast<int16_t>(0xFF00)));
    const __m128i base = _mm_add_epi16(middle_high, _mm_set1_epi16(128));
    // blend(middle, left) and blend(middle, right), 8 words each.
    const __m128i to_left = _mm_srli_epi16(
        _mm_add_epi16(base, _mm_maddubs_epi16(pairs, _mm_set1_epi16(static_cast<int16_t>(0xAB55)))),
        8);
    const __m128i to_right = _mm_srli_epi16(
        _mm_add_epi16(base,
                      _mm_maddubs_epi16(next_pairs, _mm_set1_epi16(static_cast<int16_t>(0x55AB)))),
        8);
    const __m128i blended = _mm_packus_epi16(to_left, to_right);  // 8 to-left, 8 to-right
    const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(pairs, _mm_setr_epi8(TM_LEFT_LO)),
                                    _mm_shuffle_epi8(blended, _mm_setr_epi8(TM_BLEND_LO)));
    const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(pairs, _mm_setr_epi8(TM_LEFT_HI)),
                                    _mm_shuffle_epi8(blended, _mm_setr_epi8(TM_BLEND_HI)));
    uint8_t *dst = out + x / 2 * 3;
    store16(dst, lo);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 16), hi);
}

// The same for 32 source samples (48 outputs), one 16-sample block per
// 128-bit lane; reads in[x+32].
inline void resample_block32(const uint8_t *in, size_t x, uint8_t *out) {
    const __m256i pairs = load32(in + x);
    const __m256i next_pairs = load32(in + x + 1);
    const __m256i middle_high =
        _mm256_and_si256(pairs, _mm256_set1_epi16(static_cast<int16_t>(0xFF00)));
    const __m256i base = _mm256_add_epi16(middle_high, _mm256_set1_epi16(128));
    const __m256i to_left = _mm256_srli_epi16(
        _mm256_add_epi16(
            base, _mm256_maddubs_epi16(pairs, _mm256_set1_epi16(static_cast<int16_t>(0xAB55)))),
        8);
    const __m256i to_right = _mm256_srli_epi16(
        _mm256_add_epi16(base, _mm256_maddubs_epi16(
                                   next_pairs, _mm256_set1_epi16(static_cast<int16_t>(0x55AB)))),
        8);
    const __m256i blended = _mm256_packus_epi16(to_left, to_right);  // per lane, as above
    const __m256i lo =
        _mm256_or_si256(_mm256_shuffle_epi8(pairs, _mm256_setr_epi8(TM_LEFT_LO, TM_LEFT_LO)),
                        _mm256_shuffle_epi8(blended, _mm256_setr_epi8(TM_BLEND_LO, TM_BLEND_LO)));
    const __m256i hi =
        _mm256_or_si256(_mm256_shuffle_epi8(pairs, _mm256_setr_epi8(TM_LEFT_HI, TM_LEFT_HI)),
                        _mm256_shuffle_epi8(blended, _mm256_setr_epi8(TM_BLEND_HI, TM_BLEND_HI)));
    uint8_t *dst = out + x / 2 * 3;
    store16(dst, _mm256_castsi256_si128(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 16), _mm256_castsi256_si128(hi));
    store16(dst + 24, _mm256_extracti128_si256(lo, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 40), _mm256_extracti128_si256(hi, 1));
}

#undef TM_LEFT_LO
#undef TM_BLEND_LO
#undef TM_LEFT_HI
#undef TM_BLEND_HI

// Horizontal part of the 1.5x stage: w samples into floor(3w/2), groups of
// three per source pair, the right neighbour replaced by the middle sample
// past the row, an odd row ending on its co-sited sample.
void resample_row(const uint8_t *in, size_t w, uint8_t *out) {
    size_t x = 0;  // even: the first source sample of the next group
    for (; x + 33 <= w; x += 32) resample_block32(in, x, out);
    for (; x + 17 <= w; x += 16) resample_block16(in, x, out);
    if (x < w && w >= 17) {
        // The last whole block that still has a right neighbour in the row;
        // it rewrites some outputs of the block before with equal values.
        const size_t last = (w - 17) & ~static_cast<size_t>(1);
        resample_block16(in, last, out);
        x = last + 16;
    }
    for (; x + 1 < w; x += 2) {
        const uint8_t left = in[x];
        const uint8_t middle = in[x + 1];
        const uint8_t right = x + 2 < w ? in[x + 2] : middle;
        out[x / 2 * 3] = left;
        out[x / 2 * 3 + 1] = blend(middle, left);
        out[x / 2 * 3 + 2] = blend(middle, right);
    }
    if (x < w) out[x / 2 * 3] = in[x];
}

// The 1.5x stage's rows (upscale_1_5x_rows): the vector resampler and blend.
struct rows_1_5x {
    static void resample_row(const uint8_t *in, size_t w, uint8_t *out) {
        ::resample_row(in, w, out);
    }
    static void blend_row(const uint8_t *q, const uint8_t *p, size_t w, uint8_t *line) {
        ::blend_row(q, p, w, line);
    }
};

void plane_pass(const fused_kernel_plan *plan, int plane, const uint8_t *src, int32_t stride,
                uint64_t cache_bytes) {
    stage stages[tallowmere::upscale::max_stages];
    const int count = tallowmere::upscale::build_plane_stages(plan, plane, src, stride, stages);
    for (int i = 0; i < count; ++i) {
        const stage &st = stages[i];
        if (st.kind == tallowmere::upscale::stage_1_5x) {
            tallowmere::upscale::upscale_1_5x_rows<rows_1_5x>(st, plan->up_line0);
        } else if (tallowmere::upscale::stage_streams(st.final, st.src_height, st.dst_stride,
                                                      reinterpret_cast<uintptr_t>(st.dst),
                                                      cache_bytes)) {
            upscale_2x<true>(st);
        } else {
            upscale_2x<false>(st);
        }
    }
}

}  // namespace

extern "C" FUSED_API void fused_kernel_upscale_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                                    const uint8_t *u, const uint8_t *v) {
    const uint64_t cache_bytes = fused_detect_cpu()->cache_bytes;
    plane_pass(plan, 0, y, plan->y_stride, cache_bytes);
    plane_pass(plan, 1, u, plan->uv_stride, cache_bytes);
    plane_pass(plan, 2, v, plan->uv_stride, cache_bytes);
}

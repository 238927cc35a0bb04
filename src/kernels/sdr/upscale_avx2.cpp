// Upscale, AVX2 tier for 8-bit samples: the stages of the scalar reference
// on the shared vector walk (upscale_vector.h), 32 source samples per
// vector. The 2x stage writes both destination rows of a source row pair in
// one pass and needs no line buffer; a final, large level is written with
// streaming stores. The 1.5x stage blends rows 32 samples at a time into the
// line and resamples 16 source samples (24 outputs) per step.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "kernels/common/sample.h"
#include "kernels/sdr/upscale_stages.h"
#include "tallowmere.h"

namespace {

#include "kernels/sdr/upscale_vector.h"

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

// The byte lanes of the shared walk.
struct byte_lanes {
    using sample = uint8_t;
    static __m256i avg(__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); }
    static __m128i avg(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
    static __m256i unpacklo(__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); }
    static __m256i unpackhi(__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); }
    static __m128i unpacklo(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
    static __m128i unpackhi(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
    static __m256i splat256(uint8_t s) { return _mm256_set1_epi8(static_cast<char>(s)); }
    static __m128i splat128(uint8_t s) { return _mm_set1_epi8(static_cast<char>(s)); }
    static void blend_block(const uint8_t *q, const uint8_t *p, size_t x, uint8_t *line) {
        blend_block32(q, p, x, line);
    }
    static void resample_wide(const uint8_t *in, size_t x, uint8_t *out) {
        resample_block32(in, x, out);
    }
    static void resample_narrow(const uint8_t *in, size_t x, uint8_t *out) {
        resample_block16(in, x, out);
    }
};

}  // namespace

extern "C" FUSED_API void fused_kernel_upscale_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                                    const uint8_t *u, const uint8_t *v) {
    const uint64_t cache_bytes = fused_detect_cpu()->cache_bytes;
    plane_pass<byte_lanes>(plan, 0, y, plan->y_stride, cache_bytes);
    plane_pass<byte_lanes>(plan, 1, u, plan->uv_stride, cache_bytes);
    plane_pass<byte_lanes>(plan, 2, v, plan->uv_stride, cache_bytes);
}

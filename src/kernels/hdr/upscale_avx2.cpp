// Upscale of the 16-bit pipeline, AVX2 tier: the stages of the scalar
// reference on the shared vector walk (upscale_vector.h), 16 samples per
// vector, over the luma plane and the chroma planes (de-interleaved first for
// the semi-planar layouts, 16 pairs per step).
//
// Every lane result equals the scalar one for any 16-bit sample. The 2x
// stage's averages are the rounded word average. The 1/3-2/3 blends
// (171 p + 85 q + 128) >> 8 are a signed word multiply-add summed in 32 bits:
// each sample is first offset by -32768 (its top bit flipped) to fit a
// signed word, which takes 256 x 32768 = 2^23 off the sum; adding 2^23 + 128
// back gives the true sum, at most 256 x 65535 + 128 < 2^24, whose >> 8 fits
// the unsigned-saturating pack exactly.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "kernels/common/sample.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/upscale_stages.h"
#include "tallowmere.h"

namespace {

#include "kernels/hdr/deinterleave_avx2.h"
#include "kernels/sdr/upscale_vector.h"

// Flips the top bit of every word: u - 32768 as a signed word.
constexpr int16_t word_offset = static_cast<int16_t>(0x8000);
constexpr int32_t sum_offset = (1 << 23) + 128;
// Word pairs (low, high) times (85, 171), (171, 85).
constexpr int32_t weights_85_171 = (171 << 16) | 85;
constexpr int32_t weights_171_85 = (85 << 16) | 171;

// (sum of an offset pair times its weights + 2^23 + 128) >> 8, per 32-bit lane.
inline __m256i weighted(__m256i offset_pairs, int32_t weights) {
    const __m256i sum = _mm256_madd_epi16(offset_pairs, _mm256_set1_epi32(weights));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(sum_offset)), 8);
}
inline __m128i weighted(__m128i offset_pairs, int32_t weights) {
    const __m128i sum = _mm_madd_epi16(offset_pairs, _mm_set1_epi32(weights));
    return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(sum_offset)), 8);
}

// line[x] = b23(q[x], p[x]) for 16 samples.
inline void blend_block16(const uint16_t *q, const uint16_t *p, size_t x, uint16_t *line) {
    const __m256i offset = _mm256_set1_epi16(word_offset);
    const __m256i vq = _mm256_xor_si256(load_256(q + x), offset);
    const __m256i vp = _mm256_xor_si256(load_256(p + x), offset);
    // (q, p) pairs; the pack restores the order the unpacks split per lane.
    const __m256i lo = weighted(_mm256_unpacklo_epi16(vq, vp), weights_171_85);
    const __m256i hi = weighted(_mm256_unpackhi_epi16(vq, vp), weights_171_85);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(line + x), _mm256_packus_epi32(lo, hi));
}

// Output word j of a 4-group lane (8 source samples, 12 outputs) is group
// j/3, phase j%3: the left sample (word 2g of the source pairs),
// b23(middle, left) (word g of the blended vector) or b23(middle, right)
// (word 4+g). -1 selects zero. The first mask pair makes outputs 0-7, the
// second outputs 8-11.
#define TM_LEFT_LO 0, 1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, 8, 9, -1, -1
#define TM_BLEND_LO -1, -1, 0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5
#define TM_LEFT_HI -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1
#define TM_BLEND_HI 12, 13, -1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1

// Per 128-bit lane of 4 groups: the 8 outputs of `lo`, the 4 of `hi`.
template <typename V>
inline void groups_of_three(V pairs, V next_pairs, V *lo, V *hi) {
    if constexpr (sizeof(V) == 32) {
        const __m256i offset = _mm256_set1_epi16(word_offset);
        const __m256i to_left = weighted(_mm256_xor_si256(pairs, offset), weights_85_171);
        const __m256i to_right = weighted(_mm256_xor_si256(next_pairs, offset), weights_171_85);
        const __m256i blended = _mm256_packus_epi32(to_left, to_right);  // 4 + 4 words per lane
        *lo = _mm256_or_si256(
            _mm256_shuffle_epi8(pairs, _mm256_setr_epi8(TM_LEFT_LO, TM_LEFT_LO)),
            _mm256_shuffle_epi8(blended, _mm256_setr_epi8(TM_BLEND_LO, TM_BLEND_LO)));
        *hi = _mm256_or_si256(
            _mm256_shuffle_epi8(pairs, _mm256_setr_epi8(TM_LEFT_HI, TM_LEFT_HI)),
            _mm256_shuffle_epi8(blended, _mm256_setr_epi8(TM_BLEND_HI, TM_BLEND_HI)));
    } else {
        const __m128i offset = _mm_set1_epi16(word_offset);
        const __m128i to_left = weighted(_mm_xor_si128(pairs, offset), weights_85_171);
        const __m128i to_right = weighted(_mm_xor_si128(next_pairs, offset), weights_171_85);
        const __m128i blended = _mm_packus_epi32(to_left, to_right);
        *lo = _mm_or_si128(_mm_shuffle_epi8(pairs, _mm_setr_epi8(TM_LEFT_LO)),
                           _mm_shuffle_epi8(blended, _mm_setr_epi8(TM_BLEND_LO)));
        *hi = _mm_or_si128(_mm_shuffle_epi8(pairs, _mm_setr_epi8(TM_LEFT_HI)),
                           _mm_shuffle_epi8(blended, _mm_setr_epi8(TM_BLEND_HI)));
    }
}

#undef TM_LEFT_LO
#undef TM_BLEND_LO
#undef TM_LEFT_HI
#undef TM_BLEND_HI

inline void store_12(uint16_t *dst, __m128i lo, __m128i hi) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 8), hi);
}

// Horizontal 1.5x of 8 source samples in[x .. x+7] (groups x/2 .. x/2+3)
// into 12 outputs at out[3x/2], reading in[x+8] as the last group's right
// neighbour (the caller guarantees it lies in the row).
inline void resample_block8(const uint16_t *in, size_t x, uint16_t *out) {
    __m128i lo, hi;
    groups_of_three(load_128(in + x), load_128(in + x + 1), &lo, &hi);  // dwords: left | middle
    store_12(out + x / 2 * 3, lo, hi);
}

// The same for 16 source samples (24 outputs), one 8-sample block per
// 128-bit lane; reads in[x+16].
inline void resample_block16(const uint16_t *in, size_t x, uint16_t *out) {
    __m256i lo, hi;
    groups_of_three(load_256(in + x), load_256(in + x + 1), &lo, &hi);
    uint16_t *dst = out + x / 2 * 3;
    store_12(dst, _mm256_castsi256_si128(lo), _mm256_castsi256_si128(hi));
    store_12(dst + 12, _mm256_extracti128_si256(lo, 1), _mm256_extracti128_si256(hi, 1));
}

// The word lanes of the shared walk.
struct word_lanes {
    using sample = uint16_t;
    static __m256i avg(__m256i a, __m256i b) { return _mm256_avg_epu16(a, b); }
    static __m128i avg(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }
    static __m256i unpacklo(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
    static __m256i unpackhi(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
    static __m128i unpacklo(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
    static __m128i unpackhi(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
    static __m256i splat256(uint16_t s) { return _mm256_set1_epi16(static_cast<int16_t>(s)); }
    static __m128i splat128(uint16_t s) { return _mm_set1_epi16(static_cast<int16_t>(s)); }
    static void blend_block(const uint16_t *q, const uint16_t *p, size_t x, uint16_t *line) {
        blend_block16(q, p, x, line);
    }
    static void resample_wide(const uint16_t *in, size_t x, uint16_t *out) {
        resample_block16(in, x, out);
    }
    static void resample_narrow(const uint16_t *in, size_t x, uint16_t *out) {
        resample_block8(in, x, out);
    }
};

}  // namespace

extern "C" FUSED_API void fused_kernel_upscale_hdr_avx2(const fused_hdr_kernel_plan *plan,
                                                        const uint16_t *y, const uint16_t *u,
                                                        const uint16_t *v) {
    // An interleaved source without its chroma plane or de-interleave
    // buffers writes no upscale output at all, luma included.
    if (plan->interleaved_uv && (!u || !plan->deint_u || !plan->deint_v)) return;
    tallowmere::hdr::chroma_planes chroma;
    tallowmere::hdr::chroma_source(plan, u, v, &chroma, deinterleave_rows);
    const uint64_t cache_bytes = fused_detect_cpu()->cache_bytes;
    plane_pass<word_lanes>(plan, 0, y, plan->y_pitch, cache_bytes);
    plane_pass<word_lanes>(plan, 1, chroma.u, chroma.pitch, cache_bytes);
    plane_pass<word_lanes>(plan, 2, chroma.v, chroma.pitch, cache_bytes);
}

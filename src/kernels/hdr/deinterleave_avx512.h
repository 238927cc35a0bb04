// The AVX-512 split of a semi-planar source's U,V pairs into the 16-bit
// plan's de-interleave buffers, the hook both 16-bit AVX-512 downscale
// entries pass to the chroma source (chroma_source.h), with the word masks
// and even/odd word permute tables it is built from. Included inside each
// such tier file's anonymous namespace, after avx512_intrinsics.h, so that
// every copy is the tier's own.

// Mask of the low `count` words, count 0..32.
inline __mmask32 low_words(size_t count) {
    return count >= 32 ? ~__mmask32{0} : (__mmask32{1} << count) - 1;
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

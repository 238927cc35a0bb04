// The AVX2 split of interleaved U,V rows into the de-interleave buffers
// (a split_pairs_fn, see chroma_source.h), shared by the 16-bit AVX2
// kernels. Included inside each tier file's anonymous namespace, after
// <immintrin.h>, so that it is compiled with the tier's flags.

// Splits `pairs` U,V pairs of each of `rows` interleaved rows into the plan's
// U and V buffers: 16 pairs per step (the words of each 128-bit lane sorted
// U first by a byte shuffle, then the lanes' halves gathered), then one step
// of 8, then single pairs.
void deinterleave_rows(const fused_hdr_kernel_plan *plan, const uint16_t *uv, int32_t pairs,
                       int32_t rows) {
    const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0,
                                          1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m128i pick_128 = _mm256_castsi256_si128(pick);
    const size_t source_pitch = static_cast<size_t>(plan->uv_pitch);
    const size_t buffer_pitch = static_cast<size_t>(plan->deint_stride / 2);
    const size_t count = static_cast<size_t>(pairs);
    for (int32_t r = 0; r < rows; ++r) {
        const uint16_t *in = uv + r * source_pitch;
        uint16_t *u = plan->deint_u + r * buffer_pitch;
        uint16_t *v = plan->deint_v + r * buffer_pitch;
        size_t k = 0;
        for (; k + 16 <= count; k += 16) {
            // Per lane: 4 U | 4 V; the 64-bit permute makes each vector
            // 8 U || 8 V.
            const __m256i a = _mm256_permute4x64_epi64(
                _mm256_shuffle_epi8(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * k)), pick),
                0xD8);
            const __m256i b = _mm256_permute4x64_epi64(
                _mm256_shuffle_epi8(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * k + 16)), pick),
                0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(u + k),
                                _mm256_permute2x128_si256(a, b, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(v + k),
                                _mm256_permute2x128_si256(a, b, 0x31));
        }
        if (k + 8 <= count) {
            const __m128i a =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * k)),
                                 pick_128);  // 4 U | 4 V
            const __m128i b =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * k + 8)),
                                 pick_128);  // the next 4
            _mm_storeu_si128(reinterpret_cast<__m128i *>(u + k), _mm_unpacklo_epi64(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(v + k), _mm_unpackhi_epi64(a, b));
            k += 8;
        }
        for (; k < count; ++k) {
            u[k] = in[2 * k];
            v[k] = in[2 * k + 1];
        }
    }
}

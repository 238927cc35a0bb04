// The 16-bit pow2 halvings on 256- and 128-bit vectors that the AVX2 and
// AVX-512 tiers share: each word averaged with its odd neighbour, shifted
// down from the high half of the same 32-bit lane (exactly avg2 for any
// 16-bit samples), then the lanes' low words packed with unsigned saturation
// (the means fit in 16 bits). Included inside each tier file's anonymous
// namespace, after its intrinsics header, so that every copy is the tier's
// own.

// avg2 of each even word with the odd word after it, in the even word's
// place, the odd words cleared: each 32-bit lane becomes its pair's mean.
inline __m256i pair_means(__m256i v) {
    return _mm256_blend_epi16(_mm256_avg_epu16(v, _mm256_srli_epi32(v, 16)), _mm256_setzero_si256(),
                              0xAA);
}
inline __m128i pair_means(__m128i v) {
    return _mm_blend_epi16(_mm_avg_epu16(v, _mm_srli_epi32(v, 16)), _mm_setzero_si128(), 0xAA);
}

// 32 samples (two vectors, in order) into 16, in order: the pack works per
// 128-bit lane, so the quarters are put back in order.
inline __m256i halve32(__m256i low, __m256i high) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(pair_means(low), pair_means(high)), 0xD8);
}

// 16 samples into 8.
inline __m128i halve16(__m256i v) {
    const __m256i means = pair_means(v);
    return _mm_packus_epi32(_mm256_castsi256_si128(means), _mm256_extracti128_si256(means, 1));
}

// The low 2n samples into the low n (n = 4 or 2); the words above are
// don't-care.
inline __m128i halve8(__m128i v) {
    const __m128i means = pair_means(v);
    return _mm_packus_epi32(means, means);
}

// Short copies and fills for the stack-copied columns of the vector tiers
// that have no masked loads and stores (the columns after a plane's whole
// chunks or blocks go through the vector code on a stack copy of the rows).
// GCC turns a memcpy or memset whose size it only knows to be small into
// `rep movs` or `rep stos`, whose start-up costs tens of cycles, and a
// stack-copied chunk or block makes a dozen or more of them: a plane whose
// width leaves columns after its whole chunks, such as 1280 or 2560, spent a
// tenth of its time there. These use fixed-size moves instead.
//
// Included inside each tier file's anonymous namespace (by thirds_vector.h
// and pow2_blocks.h, after <cstring> and the tier's intrinsics header), so
// that every function here is the tier's own, compiled with its flags.
#pragma once

// 32 bytes from `s` to `d`.
inline void move_32(unsigned char *d, const unsigned char *s) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s)));
}

// `bytes` bytes (n to 2n) as the first n and the last n, which overlap.
template <size_t n>
inline void move_ends(unsigned char *d, const unsigned char *s, size_t bytes) {
    memcpy(d, s, n);
    memcpy(d + bytes - n, s + bytes - n, n);
}

// Copies `bytes` bytes, at most `most` (below 128: a stack row holds at
// most 96), with fixed-size moves, the last one overlapping. No loop: GCC
// would recognise a loop of vector moves as a copy and call memcpy for it.
template <size_t most>
inline void copy_short(void *dst, const void *src, size_t bytes) {
    static_assert(most < 128, "a short copy is at most three vectors and a last one");
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    if (most >= 32 && bytes >= 32) {
        move_32(d, s);
        if (most > 64 && bytes > 64) move_32(d + 32, s + 32);
        if (most > 96 && bytes > 96) move_32(d + 64, s + 64);
        move_32(d + bytes - 32, s + bytes - 32);
    } else if (most >= 16 && bytes >= 16) {
        move_ends<16>(d, s, bytes);
    } else if (most >= 8 && bytes >= 8) {
        move_ends<8>(d, s, bytes);
    } else if (most >= 4 && bytes >= 4) {
        move_ends<4>(d, s, bytes);
    } else if (bytes >= 2) {
        move_ends<2>(d, s, bytes);
    } else if (bytes == 1) {
        *d = *s;
    }
}

// `count` samples of `value` from `row` on: a whole stack row (a multiple of
// 32 bytes), in vector stores.
template <typename S, size_t count>
inline void fill_row(S *row, S value) {
    static_assert(count * sizeof(S) % 32 == 0, "a stack row is whole vectors");
    const __m256i v = sizeof(S) == 1 ? _mm256_set1_epi8(static_cast<char>(value))
                                     : _mm256_set1_epi16(static_cast<short>(value));
    for (size_t x = 0; x < count * sizeof(S); x += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(reinterpret_cast<unsigned char *>(row) + x),
                            v);
}

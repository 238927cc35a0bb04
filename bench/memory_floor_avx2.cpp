// Memory floor loops, AVX2: the read-only pass and the read+write passes with
// 256-bit vectors. Everything but the entries stays in the anonymous
// namespace so no -mavx2 code can replace a baseline copy at link time.
#include <immintrin.h>

#include "memory_floor.h"
#include "memory_floor_pass.h"

namespace {

struct accumulators {
    __m256i a, b, c, d;
    uint8_t tail;
};

// Folds one row into the accumulators: 128 bytes per step, then 32, then bytes.
void read_row(const uint8_t *row, int width, accumulators *acc) {
    int x = 0;
    for (; x + 128 <= width; x += 128) {
        acc->a = _mm256_xor_si256(acc->a, _mm256_loadu_si256((const __m256i *)(row + x)));
        acc->b = _mm256_xor_si256(acc->b, _mm256_loadu_si256((const __m256i *)(row + x + 32)));
        acc->c = _mm256_xor_si256(acc->c, _mm256_loadu_si256((const __m256i *)(row + x + 64)));
        acc->d = _mm256_xor_si256(acc->d, _mm256_loadu_si256((const __m256i *)(row + x + 96)));
    }
    for (; x + 32 <= width; x += 32)
        acc->a = _mm256_xor_si256(acc->a, _mm256_loadu_si256((const __m256i *)(row + x)));
    for (; x < width; ++x) acc->tail = static_cast<uint8_t>(acc->tail ^ row[x]);
}

uint64_t fold(const __m256i *acc, uint8_t tail) {
    const __m256i all =
        _mm256_xor_si256(_mm256_xor_si256(acc[0], acc[1]), _mm256_xor_si256(acc[2], acc[3]));
    const __m128i half =
        _mm_xor_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) ^
           static_cast<uint64_t>(_mm_extract_epi64(half, 1)) ^ tail;
}

// The vector operations of the read+write pass (memory_floor_pass.h).
struct vec256 {
    using type = __m256i;
    static constexpr int bytes = 32;
    static type zero() { return _mm256_setzero_si256(); }
    static type load(const uint8_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
    static type xor_(type a, type b) { return _mm256_xor_si256(a, b); }
    static void store(uint8_t *p, type v) { _mm256_store_si256((__m256i *)p, v); }
    static void stream(uint8_t *p, type v) { _mm256_stream_si256((__m256i *)p, v); }
    static uint8_t first_byte(type v) { return static_cast<uint8_t>(_mm256_extract_epi8(v, 0)); }
    static uint64_t fold(const type *acc, uint8_t tail) { return ::fold(acc, tail); }
};

}  // namespace

namespace bench {

uint64_t floor_read(const plane_region *planes, int plane_count) {
    accumulators acc{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                     _mm256_setzero_si256(), 0};
    for (int p = 0; p < plane_count; ++p)
        for (int y = 0; y < planes[p].height; ++y)
            read_row(planes[p].data + static_cast<size_t>(y) * planes[p].stride, planes[p].width,
                     &acc);
    const __m256i all[4] = {acc.a, acc.b, acc.c, acc.d};
    return fold(all, acc.tail);
}

uint64_t floor_pass_avx2(const plane_region *planes, int plane_count, uint8_t *dst,
                         size_t dst_bytes, const floor_variant &variant) {
    return floor_pass<vec256>(planes, plane_count, dst, dst_bytes, variant);
}

}  // namespace bench

// Memory floor loops, AVX2. Everything but the two entries stays in the
// anonymous namespace so no -mavx2 code can replace a baseline copy at link time.
#include "memory_floor.h"

#include <immintrin.h>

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

uint64_t fold(const accumulators &acc) {
    const __m256i all =
        _mm256_xor_si256(_mm256_xor_si256(acc.a, acc.b), _mm256_xor_si256(acc.c, acc.d));
    const __m128i half =
        _mm_xor_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) ^
           static_cast<uint64_t>(_mm_extract_epi64(half, 1)) ^ acc.tail;
}

// Writes dst[begin, end) with 32-byte stores; begin is a multiple of 32.
void write_span(uint8_t *dst, size_t begin, size_t end, __m256i value, bool streaming) {
    size_t x = begin;
    if (streaming) {
        for (; x + 32 <= end; x += 32) _mm256_stream_si256((__m256i *)(dst + x), value);
    } else {
        for (; x + 32 <= end; x += 32) _mm256_store_si256((__m256i *)(dst + x), value);
    }
    const uint8_t byte = static_cast<uint8_t>(_mm256_extract_epi8(value, 0));
    for (; x < end; ++x) dst[x] = byte;
}

}  // namespace

namespace bench {

uint64_t floor_read(const plane_region *planes, int plane_count) {
    accumulators acc{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                     _mm256_setzero_si256(), 0};
    for (int p = 0; p < plane_count; ++p)
        for (int y = 0; y < planes[p].height; ++y)
            read_row(planes[p].data + static_cast<size_t>(y) * planes[p].stride, planes[p].width,
                     &acc);
    return fold(acc);
}

uint64_t floor_read_write(const plane_region *planes, int plane_count, uint8_t *dst,
                          size_t dst_bytes, bool streaming) {
    accumulators acc{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                     _mm256_setzero_si256(), 0};
    size_t total_rows = 0;
    for (int p = 0; p < plane_count; ++p) total_rows += static_cast<size_t>(planes[p].height);
    // After source row k (counted over all planes) the output is written up to
    // about dst_bytes * (k + 1) / total_rows, rounded down to 32 bytes; the
    // last row finishes it exactly.
    size_t rows_done = 0;
    size_t written = 0;
    for (int p = 0; p < plane_count; ++p) {
        for (int y = 0; y < planes[p].height; ++y) {
            read_row(planes[p].data + static_cast<size_t>(y) * planes[p].stride, planes[p].width,
                     &acc);
            ++rows_done;
            const size_t target = rows_done == total_rows
                                      ? dst_bytes
                                      : (dst_bytes / total_rows * rows_done) & ~size_t{31};
            if (target > written) {
                write_span(dst, written, target, acc.a, streaming);
                written = target;
            }
        }
    }
    if (streaming) _mm_sfence();
    return fold(acc);
}

}  // namespace bench

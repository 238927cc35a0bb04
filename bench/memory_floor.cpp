// Memory floor loops, AVX2. Everything but the entries stays in the anonymous
// namespace so no -mavx2 code can replace a baseline copy at link time.
#include "memory_floor.h"

#include <immintrin.h>

namespace bench {

// The plain pass first (one row, four accumulators, stores after each row),
// then the variants that may beat it: more row streams (up to 16, as many as
// a pow2 strip reads), prefetch at a few distances, stores inside the read loop, the output written as 2 or 4 parts
// side by side (as an upscale writes two rows at once), non-temporal stores.
const floor_variant floor_variants[] = {
    {"r1a1", 1, 1, 0, false, false, 1, false},
    {"r1a4", 1, 4, 0, false, false, 1, false},
    {"r1a4_nt", 1, 4, 0, true, false, 1, false},
    {"r4a4_pf4k", 4, 4, 4096, false, false, 1, false},
    {"r2a4_pf4k_il", 2, 4, 4096, false, true, 1, false},
    {"r4a4_il", 4, 4, 0, false, true, 1, false},
    {"r4a4_pf1k_il", 4, 4, 1024, false, true, 1, false},
    {"r4a4_pf4k_il", 4, 4, 4096, false, true, 1, false},
    {"r4a4_pf16k_il", 4, 4, 16384, false, true, 1, false},
    {"r2a4_pfg1_il", 2, 4, -1, false, true, 1, false},
    {"r4a4_pfg1_il", 4, 4, -1, false, true, 1, false},
    {"r4a4_pf4k_il_w2", 4, 4, 4096, false, true, 2, false},
    {"r4a4_pf4k_il_w4", 4, 4, 4096, false, true, 4, false},
    {"r4a4_pf4k_il_nt", 4, 4, 4096, true, true, 1, false},
    {"r1a4_il_nt", 1, 4, 0, true, true, 1, false},
    {"r4a4_pfg4_il", 4, 4, -4, false, true, 1, false},
    {"r8a4_pfg1_il", 8, 4, -1, false, true, 1, false},
    {"r8a4_pf4k_il_w2", 8, 4, 4096, false, true, 2, false},
    {"r16a4_pfg1_il", 16, 4, -1, false, true, 1, false},
    // As a pow2 strip asks for the next one: every second row, into L2.
    {"r16a4_pfg1h_il", 16, 4, -1, false, true, 1, true},
    {"r8a4_pfg1h_il", 8, 4, -1, false, true, 1, true},
    {"r4a4_pfg1h_il", 4, 4, -1, false, true, 1, true},
    {"r2a4_pfg1h_il", 2, 4, -1, false, true, 1, true},
    {"r2a4_pfg1h_il_nt", 2, 4, -1, true, true, 1, true},
    {"r2a4_pfg8h_il", 2, 4, -8, false, true, 1, true},
};
const int floor_variant_count = sizeof(floor_variants) / sizeof(floor_variants[0]);

const floor_variant &floor_plain(bool streaming) {
    return floor_variants[streaming ? 2 : 1];
}

}  // namespace bench

namespace {

using bench::plane_region;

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

// The state of one read+write pass: accumulators, and the output written so far.
// The output is written as `parts` regions of part_bytes side by side, store n
// going to part n mod parts, so each part has its own cursor. Stores come in
// runs: the bookkeeping per store is one address increment, so that a pass
// writing several bytes per byte read is bound by its stores, not by the
// arithmetic that places them.
template <bool Streaming>
struct pass_state {
    __m256i acc[4];
    uint8_t tail;
    uint8_t *cursor[4];  // next store of each part
    int parts;           // 1, 2 or 4
    int next;            // part of the next store
    size_t written;      // bytes stored so far, a multiple of 32
    size_t part_bytes;

    static void put(uint8_t *p, __m256i v) {
        if (Streaming)
            _mm256_stream_si256((__m256i *)p, v);
        else
            _mm256_store_si256((__m256i *)p, v);
    }

    // `count` stores of 32 bytes, continuing the round over the parts.
    template <int Parts>
    void run(size_t count) {
        const __m256i v = acc[0];
        written += 32 * count;
        // Finish the current round one store at a time, then whole rounds.
        while (count > 0 && next != 0) {
            put(cursor[next], v);
            cursor[next] += 32;
            next = (next + 1) & (Parts - 1);
            --count;
        }
        if (count == 0) return;
        uint8_t *c[Parts];
        for (int k = 0; k < Parts; ++k) c[k] = cursor[k];
        size_t rounds = count / Parts;
        for (; rounds >= 2; rounds -= 2) {
            for (int k = 0; k < Parts; ++k) {
                put(c[k], v);
                put(c[k] + 32, v);
                c[k] += 64;
            }
        }
        if (rounds) {
            for (int k = 0; k < Parts; ++k) {
                put(c[k], v);
                c[k] += 32;
            }
        }
        for (size_t k = 0; k < count % Parts; ++k) {
            put(c[k], v);
            c[k] += 32;
        }
        for (int k = 0; k < Parts; ++k) cursor[k] = c[k];
        next = static_cast<int>(count % Parts);
    }

    void store(size_t count) {
        if (count == 0) return;
        switch (parts) {
            case 4: run<4>(count); break;
            case 2: run<2>(count); break;
            default: run<1>(count); break;
        }
    }
};

// Reads `Rows` rows side by side and writes the output up to `target`
// (rounded down to 32 bytes): inside the 128-byte read loop, spread evenly
// over its steps, when Interleaved, else after it.
// Prefetch: 0 none, 1 every row into L1, 2 every second row into L2.
template <int Rows, int Accs, int Prefetch, bool Streaming, bool Interleaved>
void row_group(const uint8_t *const *rows, int width, int prefetch, size_t target,
               pass_state<Streaming> *s) {
    const size_t limit = s->part_bytes * static_cast<size_t>(s->parts);
    const size_t end = (target < limit ? target : limit) & ~size_t{31};
    const size_t stores = end > s->written ? (end - s->written) / 32 : 0;
    const size_t steps = static_cast<size_t>(width / 128);
    // Stores per read step: `per_step`, plus one more on `extra` of the steps.
    const size_t per_step = steps ? stores / steps : 0;
    const size_t extra = steps ? stores % steps : 0;
    size_t err = 0;
    int x = 0;
    for (; x + 128 <= width; x += 128) {
        for (int r = 0; r < Rows; ++r) {
            const uint8_t *p = rows[r] + x;
            if (Prefetch == 1) {
                _mm_prefetch((const char *)(p + prefetch), _MM_HINT_T0);
                _mm_prefetch((const char *)(p + prefetch + 64), _MM_HINT_T0);
            } else if (Prefetch == 2 && (r & 1)) {
                _mm_prefetch((const char *)(p + prefetch), _MM_HINT_T1);
                _mm_prefetch((const char *)(p + prefetch + 64), _MM_HINT_T1);
            }
            for (int j = 0; j < 4; ++j) {
                __m256i &acc = s->acc[(r * 4 + j) % Accs];
                acc = _mm256_xor_si256(acc, _mm256_loadu_si256((const __m256i *)(p + 32 * j)));
            }
        }
        if (Interleaved) {
            size_t n = per_step;
            err += extra;
            if (err >= steps) {
                err -= steps;
                ++n;
            }
            s->store(n);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        for (int xx = x; xx + 32 <= width; xx += 32)
            s->acc[r % Accs] = _mm256_xor_si256(
                s->acc[r % Accs], _mm256_loadu_si256((const __m256i *)(rows[r] + xx)));
        for (int xx = x + (width - x) / 32 * 32; xx < width; ++xx)
            s->tail = static_cast<uint8_t>(s->tail ^ rows[r][xx]);
    }
    if (s->written < end) s->store((end - s->written) / 32);
}

template <int Rows, int Accs, int Prefetch, bool Streaming, bool Interleaved>
uint64_t pass(const plane_region *planes, int plane_count, uint8_t *dst, size_t dst_bytes,
              int prefetch, int streams) {
    const int parts = streams >= 4 ? 4 : streams >= 2 ? 2 : 1;
    const __m256i zero = _mm256_setzero_si256();
    const size_t part_bytes = (dst_bytes / static_cast<size_t>(parts)) & ~size_t{31};
    pass_state<Streaming> s{{zero, zero, zero, zero}, 0, {dst, dst, dst, dst}, parts, 0, 0,
                            part_bytes};
    for (int k = 0; k < parts; ++k) s.cursor[k] = dst + static_cast<size_t>(k) * part_bytes;
    size_t total_rows = 0;
    for (int p = 0; p < plane_count; ++p) total_rows += static_cast<size_t>(planes[p].height);
    // After source row k (counted over all planes) the output is written up to
    // about dst_bytes * (k + 1) / total_rows; the last row finishes it exactly.
    size_t rows_done = 0;
    auto target = [&](size_t done) {
        return done == total_rows ? dst_bytes : dst_bytes / total_rows * done;
    };
    for (int p = 0; p < plane_count; ++p) {
        const plane_region &pl = planes[p];
        // Bytes ahead in the row, or (negative) that many row groups down.
        const int ahead = prefetch >= 0 ? prefetch : -prefetch * Rows * pl.stride;
        int y = 0;
        for (; y + Rows <= pl.height; y += Rows) {
            const uint8_t *rows[Rows];
            for (int r = 0; r < Rows; ++r)
                rows[r] = pl.data + static_cast<size_t>(y + r) * pl.stride;
            rows_done += Rows;
            row_group<Rows, Accs, Prefetch, Streaming, Interleaved>(rows, pl.width, ahead,
                                                                    target(rows_done), &s);
        }
        for (; y < pl.height; ++y) {
            const uint8_t *row = pl.data + static_cast<size_t>(y) * pl.stride;
            rows_done += 1;
            row_group<1, Accs, Prefetch, Streaming, Interleaved>(&row, pl.width, ahead,
                                                                 target(rows_done), &s);
        }
    }
    // The bytes after the last whole part.
    const uint8_t byte = static_cast<uint8_t>(_mm256_extract_epi8(s.acc[0], 0));
    for (size_t x = s.written; x < dst_bytes; ++x) dst[x] = byte;
    if (Streaming) _mm_sfence();
    return fold(s.acc, s.tail);
}

template <int Rows, int Accs, bool Streaming, bool Interleaved>
uint64_t pass_prefetch(const plane_region *planes, int plane_count, uint8_t *dst, size_t dst_bytes,
                       const bench::floor_variant &v) {
    if (v.prefetch == 0)
        return pass<Rows, Accs, 0, Streaming, Interleaved>(planes, plane_count, dst, dst_bytes, 0,
                                                           v.store_streams);
    if (v.l2_half_rows)
        return pass<Rows, Accs, 2, Streaming, Interleaved>(planes, plane_count, dst, dst_bytes,
                                                           v.prefetch, v.store_streams);
    return pass<Rows, Accs, 1, Streaming, Interleaved>(planes, plane_count, dst, dst_bytes,
                                                       v.prefetch, v.store_streams);
}

template <int Rows, int Accs>
uint64_t pass_stores(const plane_region *planes, int plane_count, uint8_t *dst, size_t dst_bytes,
                     const bench::floor_variant &v) {
    if (v.streaming)
        return v.interleaved
                   ? pass_prefetch<Rows, Accs, true, true>(planes, plane_count, dst, dst_bytes, v)
                   : pass_prefetch<Rows, Accs, true, false>(planes, plane_count, dst, dst_bytes, v);
    return v.interleaved
               ? pass_prefetch<Rows, Accs, false, true>(planes, plane_count, dst, dst_bytes, v)
               : pass_prefetch<Rows, Accs, false, false>(planes, plane_count, dst, dst_bytes, v);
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
    const __m256i all[4] = {acc.a, acc.b, acc.c, acc.d};
    return fold(all, acc.tail);
}

uint64_t floor_read_write(const plane_region *planes, int plane_count, uint8_t *dst,
                          size_t dst_bytes, const floor_variant &v) {
    const bool four = v.accumulators >= 4;
    switch (v.rows) {
        case 16:
            return four ? pass_stores<16, 4>(planes, plane_count, dst, dst_bytes, v)
                        : pass_stores<16, 1>(planes, plane_count, dst, dst_bytes, v);
        case 8:
            return four ? pass_stores<8, 4>(planes, plane_count, dst, dst_bytes, v)
                        : pass_stores<8, 1>(planes, plane_count, dst, dst_bytes, v);
        case 4:
            return four ? pass_stores<4, 4>(planes, plane_count, dst, dst_bytes, v)
                        : pass_stores<4, 1>(planes, plane_count, dst, dst_bytes, v);
        case 2:
            return four ? pass_stores<2, 4>(planes, plane_count, dst, dst_bytes, v)
                        : pass_stores<2, 1>(planes, plane_count, dst, dst_bytes, v);
        default:
            return four ? pass_stores<1, 4>(planes, plane_count, dst, dst_bytes, v)
                        : pass_stores<1, 1>(planes, plane_count, dst, dst_bytes, v);
    }
}

}  // namespace bench

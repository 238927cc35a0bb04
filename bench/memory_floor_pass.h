// The read+write floor pass, written once for every vector width. Included by
// memory_floor_avx2.cpp (256-bit vectors) and memory_floor_avx512.cpp (512-bit
// vectors), each of which defines its vector type V and instantiates this
// body with its own instruction-set flags. All of it sits in an anonymous
// namespace so that no copy compiled with one file's flags can stand in for
// the other's at link time.
//
// V has: type (the register), bytes (32 or 64), zero(), load(p) (unaligned),
// xor_(a, b), store(p, v) and stream(p, v) (p aligned to `bytes`),
// first_byte(v) and fold(acc, tail) (four accumulators and a byte to 64 bits).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "memory_floor.h"

namespace {

using bench::plane_region;

// The state of one read+write pass: accumulators, and the output written so far.
// The output is written as `parts` regions of part_bytes side by side, store n
// going to part n mod parts, so each part has its own cursor. Stores come in
// runs: the bookkeeping per store is one address increment, so that a pass
// writing several bytes per byte read is bound by its stores, not by the
// arithmetic that places them.
template <class V, bool Streaming>
struct pass_state {
    typename V::type acc[4];
    uint8_t tail;
    uint8_t *cursor[4];  // next store of each part
    int parts;           // 1, 2 or 4
    int next;            // part of the next store
    size_t written;      // bytes stored so far, a multiple of V::bytes
    size_t part_bytes;
    size_t stream_end;   // with Streaming: the stores before this byte stream

    template <bool Stream>
    static void put(uint8_t *p, typename V::type v) {
        if (Stream)
            V::stream(p, v);
        else
            V::store(p, v);
    }

    // `count` stores of one vector, continuing the round over the parts.
    template <int Parts, bool Stream>
    void run(size_t count) {
        constexpr int W = V::bytes;
        const typename V::type v = acc[0];
        written += W * count;
        // Finish the current round one store at a time, then whole rounds.
        while (count > 0 && next != 0) {
            put<Stream>(cursor[next], v);
            cursor[next] += W;
            next = (next + 1) & (Parts - 1);
            --count;
        }
        if (count == 0) return;
        uint8_t *c[Parts];
        for (int k = 0; k < Parts; ++k) c[k] = cursor[k];
        size_t rounds = count / Parts;
        for (; rounds >= 2; rounds -= 2) {
            for (int k = 0; k < Parts; ++k) {
                put<Stream>(c[k], v);
                put<Stream>(c[k] + W, v);
                c[k] += 2 * W;
            }
        }
        if (rounds) {
            for (int k = 0; k < Parts; ++k) {
                put<Stream>(c[k], v);
                c[k] += W;
            }
        }
        for (size_t k = 0; k < count % Parts; ++k) {
            put<Stream>(c[k], v);
            c[k] += W;
        }
        for (int k = 0; k < Parts; ++k) cursor[k] = c[k];
        next = static_cast<int>(count % Parts);
    }

    template <bool Stream>
    void store_as(size_t count) {
        switch (parts) {
            case 4:
                run<4, Stream>(count);
                break;
            case 2:
                run<2, Stream>(count);
                break;
            default:
                run<1, Stream>(count);
                break;
        }
    }

    // `count` stores: streamed up to stream_end, ordinary after it.
    void store(size_t count) {
        if constexpr (Streaming) {
            if (written < stream_end) {
                const size_t left = (stream_end - written) / V::bytes;
                const size_t streamed = count < left ? count : left;
                if (streamed) store_as<true>(streamed);
                count -= streamed;
            }
        }
        if (count) store_as<false>(count);
    }
};

// Reads `Rows` rows side by side, four vectors of each per step (128 bytes
// with 256-bit vectors, 256 with 512-bit ones), and writes the output up to
// `target` (rounded down to whole vectors): inside the read loop, spread
// evenly over its steps, when Interleaved, else after it.
// Prefetch: 0 none, 1 every row into L1, 2 every second row into L2; one
// prefetch per 64-byte line of the step.
template <class V, int Rows, int Accs, int Prefetch, bool Streaming, bool Interleaved>
void row_group(const uint8_t *const *rows, int width, int prefetch, size_t target,
               pass_state<V, Streaming> *s) {
    constexpr int W = V::bytes;
    constexpr int step = 4 * W;
    const size_t limit = s->part_bytes * static_cast<size_t>(s->parts);
    const size_t end = (target < limit ? target : limit) & ~size_t{W - 1};
    const size_t stores = end > s->written ? (end - s->written) / W : 0;
    const size_t steps = static_cast<size_t>(width / step);
    // Stores per read step: `per_step`, plus one more on `extra` of the steps.
    const size_t per_step = steps ? stores / steps : 0;
    const size_t extra = steps ? stores % steps : 0;
    size_t err = 0;
    int x = 0;
    for (; x + step <= width; x += step) {
        for (int r = 0; r < Rows; ++r) {
            const uint8_t *p = rows[r] + x;
            for (int line = 0; line < step; line += 64) {
                if (Prefetch == 1)
                    _mm_prefetch((const char *)(p + prefetch + line), _MM_HINT_T0);
                else if (Prefetch == 2 && (r & 1))
                    _mm_prefetch((const char *)(p + prefetch + line), _MM_HINT_T1);
            }
            for (int j = 0; j < 4; ++j) {
                typename V::type &acc = s->acc[(r * 4 + j) % Accs];
                acc = V::xor_(acc, V::load(p + W * j));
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
        for (int xx = x; xx + W <= width; xx += W)
            s->acc[r % Accs] = V::xor_(s->acc[r % Accs], V::load(rows[r] + xx));
        for (int xx = x + (width - x) / W * W; xx < width; ++xx)
            s->tail = static_cast<uint8_t>(s->tail ^ rows[r][xx]);
    }
    if (s->written < end) s->store((end - s->written) / W);
}

template <class V, int Rows, int Accs, int Prefetch, bool Streaming, bool Interleaved>
uint64_t pass(const plane_region *planes, int plane_count, uint8_t *dst, size_t dst_bytes,
              int prefetch, int streams, bool luma_share) {
    constexpr int W = V::bytes;
    const int parts = streams >= 4 ? 4 : streams >= 2 ? 2 : 1;
    const typename V::type zero = V::zero();
    const size_t part_bytes = (dst_bytes / static_cast<size_t>(parts)) & ~size_t{W - 1};
    const size_t stream_end = luma_share ? dst_bytes / 3 * 2 & ~size_t{W - 1} : ~size_t{0};
    pass_state<V, Streaming> s{{zero, zero, zero, zero}, 0, {dst, dst, dst, dst}, parts, 0, 0,
                               part_bytes, stream_end};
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
            row_group<V, Rows, Accs, Prefetch, Streaming, Interleaved>(rows, pl.width, ahead,
                                                                       target(rows_done), &s);
        }
        for (; y < pl.height; ++y) {
            const uint8_t *row = pl.data + static_cast<size_t>(y) * pl.stride;
            rows_done += 1;
            row_group<V, 1, Accs, Prefetch, Streaming, Interleaved>(&row, pl.width, ahead,
                                                                    target(rows_done), &s);
        }
    }
    // The bytes after the last whole part.
    const uint8_t byte = V::first_byte(s.acc[0]);
    for (size_t x = s.written; x < dst_bytes; ++x) dst[x] = byte;
    if (Streaming) _mm_sfence();
    return V::fold(s.acc, s.tail);
}

template <class V, int Rows, int Accs, bool Streaming, bool Interleaved>
uint64_t pass_prefetch(const plane_region *planes, int plane_count, uint8_t *dst, size_t dst_bytes,
                       const bench::floor_variant &v) {
    const bool luma_share = v.streaming == bench::stream_luma_share;
    if (v.prefetch == 0)
        return pass<V, Rows, Accs, 0, Streaming, Interleaved>(planes, plane_count, dst, dst_bytes,
                                                              0, v.store_streams, luma_share);
    if (v.l2_half_rows)
        return pass<V, Rows, Accs, 2, Streaming, Interleaved>(
            planes, plane_count, dst, dst_bytes, v.prefetch, v.store_streams, luma_share);
    return pass<V, Rows, Accs, 1, Streaming, Interleaved>(planes, plane_count, dst, dst_bytes,
                                                          v.prefetch, v.store_streams, luma_share);
}

template <class V, int Rows, int Accs>
uint64_t pass_stores(const plane_region *planes, int plane_count, uint8_t *dst, size_t dst_bytes,
                     const bench::floor_variant &v) {
    if (v.streaming)
        return v.interleaved ? pass_prefetch<V, Rows, Accs, true, true>(planes, plane_count, dst,
                                                                        dst_bytes, v)
                             : pass_prefetch<V, Rows, Accs, true, false>(planes, plane_count, dst,
                                                                         dst_bytes, v);
    return v.interleaved
               ? pass_prefetch<V, Rows, Accs, false, true>(planes, plane_count, dst, dst_bytes, v)
               : pass_prefetch<V, Rows, Accs, false, false>(planes, plane_count, dst, dst_bytes, v);
}

template <class V, int Rows>
uint64_t pass_accumulators(const plane_region *planes, int plane_count, uint8_t *dst,
                           size_t dst_bytes, const bench::floor_variant &v) {
    return v.accumulators >= 4 ? pass_stores<V, Rows, 4>(planes, plane_count, dst, dst_bytes, v)
                               : pass_stores<V, Rows, 1>(planes, plane_count, dst, dst_bytes, v);
}

// The pass `v` describes, with V's vectors.
template <class V>
uint64_t floor_pass(const plane_region *planes, int plane_count, uint8_t *dst, size_t dst_bytes,
                    const bench::floor_variant &v) {
    switch (v.rows) {
        case 16:
            return pass_accumulators<V, 16>(planes, plane_count, dst, dst_bytes, v);
        case 8:
            return pass_accumulators<V, 8>(planes, plane_count, dst, dst_bytes, v);
        case 4:
            return pass_accumulators<V, 4>(planes, plane_count, dst, dst_bytes, v);
        case 2:
            return pass_accumulators<V, 2>(planes, plane_count, dst, dst_bytes, v);
        default:
            return pass_accumulators<V, 1>(planes, plane_count, dst, dst_bytes, v);
    }
}

}  // namespace

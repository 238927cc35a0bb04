// What the upscale vector tiers share outside their lane arithmetic, for both
// sample types: the 2x stage (both destination rows of a source row pair in
// one pass, one 256-bit vector of source samples per step, the last samples
// as an overlapping block, single samples on rows narrower than a block;
// streaming stores for a large final level), the row loops of the 1.5x
// stage's vertical blend and horizontal resampling (vector blocks, an
// overlapping last block, single samples) and the plane pass. A tier
// supplies its lanes through a struct of static members, `Lanes`:
//   sample                        the sample type S
//   avg(a, b)                     rounded-up average of each lane (__m256i, __m128i)
//   unpacklo(a, b), unpackhi(a, b)  interleave samples per 128-bit lane (both widths)
//   splat256(s), splat128(s)      every lane s
//   blend_block(q, p, x, line)    line[x ..] = b23(q, p) for 32 bytes of samples
//   resample_wide(in, x, out)     1.5x of 32 bytes of samples from in[x], reading
//                                 one sample past them
//   resample_narrow(in, x, out)   the same for 16 bytes of samples
// Included inside each tier file's anonymous namespace (after
// upscale_stages.h and <immintrin.h>), so that every function and
// instantiation here is the tier's own, compiled with its flags.

using tallowmere::upscale::replicate_right_edge;

template <typename S>
inline __m256i load_256(const S *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
template <typename S>
inline __m128i load_128(const S *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
// A vector of either width from any address, and one holding s in every lane.
template <typename V, typename S>
inline V load_vec(const S *p) {
    if constexpr (sizeof(V) == 32)
        return load_256(p);
    else
        return load_128(p);
}
template <typename Lanes, typename V, typename S>
inline V splat_vec(S s) {
    if constexpr (sizeof(V) == 32)
        return Lanes::splat256(s);
    else
        return Lanes::splat128(s);
}
template <bool Stream, typename S>
inline void store_256(S *p, __m256i v) {
    if (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// The samples one to the right of those in `v`, the last one repeated: the
// right neighbours of a block that ends the row. `last` holds that last
// sample in every lane.
template <typename S>
inline __m256i shift_in_last(__m256i v, __m256i last) {
    const __m256i high_then_last = _mm256_permute2x128_si256(v, last, 0x21);
    return _mm256_alignr_epi8(high_then_last, v, sizeof(S));
}
template <typename S>
inline __m128i shift_in_last(__m128i v, __m128i last) {
    return _mm_alignr_epi8(last, v, sizeof(S));
}

// ---- 2x stage -------------------------------------------------------------

// Writes a0 b0 a1 b1 ... (64 bytes) at dst, from a and b of 32 bytes each.
template <typename Lanes, bool Stream, typename S>
inline void store_interleaved(S *dst, __m256i a, __m256i b) {
    const __m256i lo = Lanes::unpacklo(a, b);  // first quarter | third quarter
    const __m256i hi = Lanes::unpackhi(a, b);  // second quarter | fourth quarter
    store_256<Stream>(dst, _mm256_permute2x128_si256(lo, hi, 0x20));
    store_256<Stream>(dst + 32 / sizeof(S), _mm256_permute2x128_si256(lo, hi, 0x31));
}
// The same from a and b of 16 bytes each (32 bytes written).
template <typename Lanes, bool Stream, typename S>
inline void store_interleaved(S *dst, __m128i a, __m128i b) {
    store_256<Stream>(dst, _mm256_set_m128i(Lanes::unpackhi(a, b), Lanes::unpacklo(a, b)));
}

// One block of source samples x .. x + n - 1 of a row pair (n samples in a
// vector V) into 2n samples of each destination row; `ends_row` when x + n
// is the source width.
template <typename Lanes, bool Stream, typename V, typename S>
inline void block_2x(const S *row, const S *next, size_t x, bool ends_row, S *even, S *odd) {
    constexpr size_t last = sizeof(V) / sizeof(S) - 1;
    const V a = load_vec<V>(row + x);
    const V b = load_vec<V>(next + x);
    const V a_right = ends_row ? shift_in_last<S>(a, splat_vec<Lanes, V>(row[x + last]))
                               : load_vec<V>(row + x + 1);
    const V b_right = ends_row ? shift_in_last<S>(b, splat_vec<Lanes, V>(next[x + last]))
                               : load_vec<V>(next + x + 1);
    const V mid = Lanes::avg(a, b);
    const V mid_right = Lanes::avg(a_right, b_right);
    store_interleaved<Lanes, Stream>(even + 2 * x, a, Lanes::avg(a, a_right));
    store_interleaved<Lanes, Stream>(odd + 2 * x, mid, Lanes::avg(mid, mid_right));
}

// Source rows asked for ahead of the 2x stage's walk. One source row feeds
// four destination samples per sample, and with that much store traffic the
// hardware prefetchers alone leave the reads of a frame that is not in the
// caches waiting for memory; asking for the row 4 below the one being read
// (a few KiB ahead on any plane) made the 2x upscale from a 1080p frame from
// memory a quarter faster and changed nothing hot (docs/performance.md).
constexpr int32_t rows_asked_ahead = 4;

// Destination rows start on 32-byte boundaries when streaming, so the 64
// bytes each whole block writes per row are whole aligned 32-byte blocks;
// only the overlapping last block (or the single samples of a row narrower
// than a block) goes through ordinary stores. Each 64-byte line of the row
// rows_asked_ahead below `next` is asked for once (rows start on 32-byte
// boundaries, so a block that starts a line is the one whose offset in the
// row is a multiple of 64 bytes); the last rows ask for the bottom row,
// already read. A prefetch is a hint: it reads nothing architecturally and
// never faults.
template <typename Lanes, bool Stream, typename S>
void upscale_2x(const tallowmere::upscale::stage<S> &st) {
    constexpr size_t wide = 32 / sizeof(S), narrow = 16 / sizeof(S);
    const size_t w = static_cast<size_t>(st.src_width);
    if (w < 1 || st.src_height < 1) return;  // nothing to write; `bottom` needs a row
    const S *bottom = st.src + static_cast<size_t>(st.src_height - 1) * st.src_stride;
    for (int32_t i = 0; i < st.src_height; ++i) {
        const S *row = st.src + static_cast<size_t>(i) * st.src_stride;
        const S *next = i + 1 < st.src_height ? row + st.src_stride : row;
        const S *ask = i + 1 + rows_asked_ahead < st.src_height
                           ? next + static_cast<size_t>(rows_asked_ahead) * st.src_stride
                           : bottom;
        S *even = st.dst + static_cast<size_t>(2 * i) * st.dst_stride;
        S *odd = even + st.dst_stride;
        size_t x = 0;
        for (; x + wide <= w; x += wide) {
            if (x * sizeof(S) % 64 == 0)
                _mm_prefetch(reinterpret_cast<const char *>(ask + x), _MM_HINT_T0);
            block_2x<Lanes, Stream, __m256i>(row, next, x, x + wide == w, even, odd);
        }
        // The last samples as one more block that ends the row, overlapping
        // the one before (it rewrites the same values), in ordinary stores:
        // its destination is off the streamed blocks' alignment.
        if (x < w && w >= wide) {
            block_2x<Lanes, false, __m256i>(row, next, w - wide, true, even, odd);
            x = w;
        } else if (x < w && w >= narrow) {
            // A row narrower than a whole block: one 128-bit block from the
            // start, another that ends the row.
            if (w > narrow) block_2x<Lanes, false, __m128i>(row, next, 0, false, even, odd);
            block_2x<Lanes, false, __m128i>(row, next, w - narrow, true, even, odd);
            x = w;
        }
        for (; x < w; ++x) {
            const size_t right = x + 1 < w ? x + 1 : x;
            const S mid = tallowmere::sample::avg2<S>(row[x], next[x]);
            even[2 * x] = row[x];
            even[2 * x + 1] = tallowmere::sample::avg2<S>(row[x], row[right]);
            odd[2 * x] = mid;
            odd[2 * x + 1] = tallowmere::sample::avg2<S>(
                mid, tallowmere::sample::avg2<S>(row[right], next[right]));
        }
        replicate_right_edge(even, static_cast<int32_t>(2 * w), st.dst_width);
        replicate_right_edge(odd, static_cast<int32_t>(2 * w), st.dst_width);
    }
    if (Stream) _mm_sfence();
}

// ---- 1.5x stage -----------------------------------------------------------

// The vertical blend of a whole row, line[x] = b23(q[x], p[x]); the last
// block overlaps the one before when the width is not a multiple of the
// block (it rewrites the same values).
template <typename Lanes, typename S>
void blend_row(const S *q, const S *p, size_t w, S *line) {
    constexpr size_t wide = 32 / sizeof(S);
    size_t x = 0;
    for (; x + wide <= w; x += wide) Lanes::blend_block(q, p, x, line);
    if (x < w && w >= wide) {
        Lanes::blend_block(q, p, w - wide, line);
        return;
    }
    for (; x < w; ++x) line[x] = tallowmere::sample::b23<S>(q[x], p[x]);
}

// Horizontal part of the 1.5x stage: w samples into floor(3w/2), groups of
// three per source pair, the right neighbour replaced by the middle sample
// past the row, an odd row ending on its co-sited sample. A block reads one
// sample past its own, so it runs only where that sample is in the row.
template <typename Lanes, typename S>
void resample_row(const S *in, size_t w, S *out) {
    constexpr size_t wide = 32 / sizeof(S), narrow = 16 / sizeof(S);
    size_t x = 0;  // even: the first source sample of the next group
    for (; x + wide + 1 <= w; x += wide) Lanes::resample_wide(in, x, out);
    for (; x + narrow + 1 <= w; x += narrow) Lanes::resample_narrow(in, x, out);
    if (x < w && w >= narrow + 1) {
        // The last whole block that still has a right neighbour in the row;
        // it rewrites some outputs of the block before with equal values.
        const size_t last = (w - narrow - 1) & ~static_cast<size_t>(1);
        Lanes::resample_narrow(in, last, out);
        x = last + narrow;
    }
    for (; x + 1 < w; x += 2) {
        const S left = in[x];
        const S middle = in[x + 1];
        const S right = x + 2 < w ? in[x + 2] : middle;
        out[x / 2 * 3] = left;
        out[x / 2 * 3 + 1] = tallowmere::sample::b23<S>(middle, left);
        out[x / 2 * 3 + 2] = tallowmere::sample::b23<S>(middle, right);
    }
    if (x < w) out[x / 2 * 3] = in[x];
}

// The 1.5x stage's rows (upscale_1_5x_rows) with the tier's blocks.
template <typename Lanes>
struct rows_1_5x {
    using S = typename Lanes::sample;
    static void resample_row(const S *in, size_t w, S *out) { ::resample_row<Lanes>(in, w, out); }
    static void blend_row(const S *q, const S *p, size_t w, S *line) {
        ::blend_row<Lanes>(q, p, w, line);
    }
};

// One plane pass: the plane's stages in order, the final 2x stage streamed
// when its plane is large (stage_streams). `stride` counts samples.
template <typename Lanes, typename Plan, typename S>
void plane_pass(const Plan *plan, int plane, const S *src, int32_t stride, uint64_t cache_bytes) {
    namespace up = tallowmere::upscale;
    up::stage<S> stages[up::max_stages];
    const int count = up::build_plane_stages(plan, plane, src, stride, stages);
    for (int i = 0; i < count; ++i) {
        const up::stage<S> &st = stages[i];
        if (st.kind == up::stage_1_5x) {
            up::upscale_1_5x_rows<rows_1_5x<Lanes>>(st, plan->up_line0);
        } else if (up::stage_streams(st.final, st.src_height,
                                     static_cast<int64_t>(st.dst_stride) * sizeof(S),
                                     reinterpret_cast<uintptr_t>(st.dst), cache_bytes)) {
            upscale_2x<Lanes, true>(st);
        } else {
            upscale_2x<Lanes, false>(st);
        }
    }
}

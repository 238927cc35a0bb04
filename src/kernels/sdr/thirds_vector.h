// What the thirds vector tiers (AVX2, AVX-512; 8-bit and 16-bit samples)
// share outside their chunk arithmetic: the walk over one plane: which
// levels a strip writes, the whole chunks of a strip straight into the
// destinations, the strips, the 12x row of each strip pair and the partial
// strip at the bottom; and, for the tiers without masked loads and stores,
// the columns after the whole chunks through the chunk code on stack copies.
// A tier supplies what differs through a struct of static members, `Tier`:
//   sample                              the sample type (uint8_t or uint16_t)
//   chunk_columns, chunk_output(level)  source columns and outputs per chunk
//   carve_scratch(plan, state)          the 12x rows; false: write nothing
//   constants()                         the chunk code's constant table, k
//   chunk<Parts>(k, rows, out, offset)  the chunk `rows` point at into the
//                                       targets `out`, writing the parts
//                                       `Parts` names (see chunk_parts),
//                                       asking for the chunk `offset`
//                                       samples on in each row (see
//                                       carried_chunks); forced inline into
//                                       the chunk loop
//   prefetch_bytes_ahead                how far ahead that chunk is, in
//                                       source bytes of the walk (see
//                                       carried_chunks); 0: the same chunk
//                                       of the next strip
//   part_chunks(state, rows, t, limit_1_5x, limit_3x, want, g_row)
//                                       the columns after the whole chunks
//   twelve_x_row(state, row)            12x row `row` from the two G rows
// The G rows' byte order is the tier's own: nothing outside the pass reads
// them.
// Strides and columns count samples. Included inside each tier file's
// anonymous namespace (after thirds_layout.h and prefetch_after.h), so that
// every function and instantiation here is the tier's own, compiled with its
// flags, and never merged with another tier's.

#include "kernels/common/short_copy.h"

using tallowmere::thirds::carve;
using tallowmere::thirds::level_flags;
using tallowmere::thirds::strip_rows;

// ---- the walk -------------------------------------------------------------

// Where the results of a chunk go (a null row pointer skips that row) and,
// for a part chunk of a masked tier, how many samples of each.
template <typename S>
struct chunk_targets {
    S *rows_1_5x[4];
    S *rows_3x[2];
    S *row_6x;
    S *row_g;  // this strip's G for 12x
    int64_t counts[4];
    int64_t g_count;
};

template <typename S>
struct plane_pass_state {
    uint32_t mask;
    int64_t w;
    tallowmere::thirds::level_dest<S> dests[4];
    int64_t counts[4];  // destination samples written per row, per level
    int64_t whole_chunks;
    S *g_rows[2];
};

// The parts of a chunk a strip writes, as a template argument of a tier's
// chunk loop: a whole strip writes all four 1.5x rows, both 3x rows, the 6x
// row and the G row of each level it wants, so a loop specialised on the set
// carries no test per part and chunk. With part_tested (only the partial
// strip at the bottom, which may write fewer rows, and the stack-copied
// columns), the chunk code writes a row only where its pointer is not null.
enum chunk_parts : unsigned {
    part_1_5x = 1,
    part_3x = 2,
    part_6x = 4,
    part_g = 8,
    all_parts = 15,
    part_tested = 16,
};

// Whether a chunk of a `Parts` loop writes `part` into `row`.
template <unsigned Parts, typename S>
inline bool writes_part(unsigned part, const S *row) {
    return (Parts & part) != 0 && ((Parts & part_tested) == 0 || row != nullptr);
}

// The rows a chunk of a `Parts` loop writes, from its targets: constants in
// a loop without part_tested.
struct chunk_writes {
    bool rows_1_5x[4];
    bool any_1_5x;
    bool rows_3x[2];
    bool row_6x;
    bool row_g;
};

template <unsigned Parts, typename S>
inline chunk_writes writes_of(const chunk_targets<S> &out) {
    chunk_writes w = {};
    for (int i = 0; i < 4; ++i) {
        w.rows_1_5x[i] = writes_part<Parts>(part_1_5x, out.rows_1_5x[i]);
        w.any_1_5x |= w.rows_1_5x[i];
    }
    for (int i = 0; i < 2; ++i) w.rows_3x[i] = writes_part<Parts>(part_3x, out.rows_3x[i]);
    w.row_6x = writes_part<Parts>(part_6x, out.row_6x);
    w.row_g = writes_part<Parts>(part_g, out.row_g);
    return w;
}

inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

template <typename S>
inline S *dest_at(const tallowmere::thirds::level_dest<S> &dest, int64_t row, int64_t column) {
    return dest.plane + static_cast<size_t>(row) * static_cast<size_t>(dest.stride) +
           static_cast<size_t>(column);
}

// A pointer moved on by `n` samples; a null pointer stays null.
template <typename S>
inline S *advanced(S *p, size_t n) {
    return p ? p + n : nullptr;
}

// Asks for the chunk ahead (see carried_chunks) a row at a time between the
// stages of a chunk's code (`next` now, `after` once a stage's result is
// computed, `rest` at its end) rather than all at its start: `lines` cache
// lines from the chunk's start in each row. Spread over the code they are
// issued at the pace it retires instead of in one burst with the chunk's
// loads, which on a frame that is not in the caches made the AVX-512 tiers
// slower (docs/performance.md). Rows start on 32-byte boundaries: a chunk
// that covers one line more starts the next chunk in it, which asks for it.
// A prefetch is a hint: it reads nothing architecturally and never faults.
template <typename S, int lines>
struct staged_prefetch {
    const S *const *rows;
    size_t offset;
    int asked;

    __attribute__((always_inline)) void next() {
        if (asked < strip_rows) ask(rows[asked++] + offset);
    }
    template <typename V>
    __attribute__((always_inline)) void after(const V &value) {
        if (asked < strip_rows) ask(tallowmere::after_value(rows[asked++] + offset, value));
    }
    __attribute__((always_inline)) void rest() {
        while (asked < strip_rows) ask(rows[asked++] + offset);
    }
    __attribute__((always_inline)) static void ask(const S *at) {
        const char *line = reinterpret_cast<const char *>(at);
        for (int i = 0; i < lines; ++i) _mm_prefetch(line + 64 * i, _MM_HINT_T0);
    }
};

// What a chunk without prefetches passes where a staged_prefetch goes.
struct no_prefetch {
    inline void next() {}
    template <typename V>
    inline void after(const V &) {}
    inline void rest() {}
};

// The offset chunk `chunk` of a strip of `chunks` asks for (see
// carried_chunks); `ahead` as there.
template <typename Tier>
inline size_t prefetch_offset(int64_t chunk, int64_t chunks, size_t ahead) {
    if constexpr (Tier::prefetch_bytes_ahead > 0) {
        constexpr size_t columns = Tier::chunk_columns;
        constexpr int64_t wanted = static_cast<int64_t>(
            Tier::prefetch_bytes_ahead / (strip_rows * columns * sizeof(typename Tier::sample)));
        const int64_t distance = min64(wanted < 1 ? 1 : wanted, chunks);
        const int64_t wrap = chunks - distance;
        if (chunk < wrap) return static_cast<size_t>(distance) * columns;
        return ahead ? ahead - static_cast<size_t>(wrap) * columns : 0;
    } else {
        (void)chunk;
        (void)chunks;
        return ahead;
    }
}

// The whole chunks of a strip, chunk 0's targets in `first`, writing `Parts`.
// The row pointers and targets are carried from chunk to chunk in locals:
// built from the arrays at each chunk, and reread after every store (a
// vector store may alias any of them), they cost tens of scalar instructions
// per chunk. `ahead`: distance in samples to the next strip's rows, or 0 on
// the last strip (nothing below the plane's whole strips is read).
//
// Each chunk asks for one chunk ahead of it. With Tier::prefetch_bytes_ahead
// = 0 that is the same chunk of the next strip, or on the last strip the
// chunk itself. With n > 0 it is the chunk about n source bytes on in the
// walk (d chunks of six rows, at least one): further on in this strip, and
// for the last d chunks of a strip the first d of the next one (on the last
// strip, the chunk itself); a strip narrower than d chunks asks for the same
// chunk of the next strip. A fast tier wants the second: a whole strip ahead
// is tens of KiB on a wide plane, and lines asked for that early are out of
// L1 again before they are read (docs/performance.md).
template <typename Tier, unsigned Parts>
void carried_chunks(const typename Tier::sample *const rows[strip_rows],
                    const chunk_targets<typename Tier::sample> &first, int64_t chunks,
                    size_t ahead) {
    using S = typename Tier::sample;
    constexpr size_t columns = Tier::chunk_columns;
    constexpr size_t outputs[3] = {static_cast<size_t>(Tier::chunk_output(0)),
                                   static_cast<size_t>(Tier::chunk_output(1)),
                                   static_cast<size_t>(Tier::chunk_output(2))};
    const auto &k = Tier::constants();
    const S *at[strip_rows];
    for (int i = 0; i < strip_rows; ++i) at[i] = rows[i];
    chunk_targets<S> out = first;
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
        Tier::template chunk<Parts>(k, at, out, prefetch_offset<Tier>(chunk, chunks, ahead));
        for (int i = 0; i < strip_rows; ++i) at[i] += columns;
        if (Parts & part_tested) {
            for (int i = 0; i < 4; ++i) out.rows_1_5x[i] = advanced(out.rows_1_5x[i], outputs[0]);
            for (int i = 0; i < 2; ++i) out.rows_3x[i] = advanced(out.rows_3x[i], outputs[1]);
            out.row_6x = advanced(out.row_6x, outputs[2]);
            out.row_g = advanced(out.row_g, columns);
            continue;
        }
        if (Parts & part_1_5x)
            for (int i = 0; i < 4; ++i) out.rows_1_5x[i] += outputs[0];
        if (Parts & part_3x)
            for (int i = 0; i < 2; ++i) out.rows_3x[i] += outputs[1];
        if (Parts & part_6x) out.row_6x += outputs[2];
        if (Parts & part_g) out.row_g += columns;
    }
}

// The whole chunks of a strip through the chunk loop for `parts`: one
// instance for each set of the four parts, one that tests every row.
template <typename Tier, unsigned... P>
void whole_chunk_loop_of(unsigned parts, const typename Tier::sample *const rows[strip_rows],
                         const chunk_targets<typename Tier::sample> &first, int64_t chunks,
                         size_t ahead, std::integer_sequence<unsigned, P...>) {
    using loop = void (*)(const typename Tier::sample *const *,
                          const chunk_targets<typename Tier::sample> &, int64_t, size_t);
    static constexpr loop loops[] = {&carried_chunks<Tier, P>...};
    if (parts & part_tested)
        carried_chunks<Tier, all_parts | part_tested>(rows, first, chunks, ahead);
    else
        loops[parts](rows, first, chunks, ahead);
}

template <typename Tier>
void whole_chunk_loop(unsigned parts, const typename Tier::sample *const rows[strip_rows],
                      const chunk_targets<typename Tier::sample> &first, int64_t chunks,
                      size_t ahead) {
    whole_chunk_loop_of<Tier>(parts, rows, first, chunks, ahead,
                              std::make_integer_sequence<unsigned, all_parts + 1>());
}

// The targets of strip t's chunk that starts at source column `column` (on
// a group of every level wanted): the rows of each wanted level, skipping
// those at or beyond a limit, and the G row from that column.
template <typename S>
chunk_targets<S> strip_targets(const plane_pass_state<S> &p, int64_t t, int64_t column,
                               int64_t limit_1_5x, int64_t limit_3x, const bool want[4], S *g_row) {
    chunk_targets<S> out = {};
    if (want[0])
        for (int i = 0; i < 4; ++i)
            if (4 * t + i < limit_1_5x)
                out.rows_1_5x[i] = dest_at(p.dests[0], 4 * t + i, column / 3 * 2);
    if (want[1])
        for (int i = 0; i < 2; ++i)
            if (2 * t + i < limit_3x) out.rows_3x[i] = dest_at(p.dests[1], 2 * t + i, column / 3);
    if (want[2]) out.row_6x = dest_at(p.dests[2], t, column / 6);
    out.row_g = g_row ? g_row + column : nullptr;
    return out;
}

// The levels of `mask` a strip writes, in level order (1.5x, 3x, 6x, 12x);
// 6x and 12x only on a strip with `deep_levels`.
inline void wanted_levels(uint32_t mask, bool deep_levels, bool want[4]) {
    want[0] = (mask & FUSED_SCALE_1_5X) != 0;
    want[1] = (mask & FUSED_SCALE_3X) != 0;
    want[2] = deep_levels && (mask & FUSED_SCALE_6X) != 0;
    want[3] = deep_levels && (mask & FUSED_SCALE_12X) != 0;
}

// The parts of a strip that writes the levels `want` names, its G row with
// 12x.
inline unsigned strip_parts(const bool want[4]) {
    return (want[0] ? part_1_5x : 0u) | (want[1] ? part_3x : 0u) | (want[2] ? part_6x : 0u) |
           (want[3] ? part_g : 0u);
}

// One strip: the whole chunks straight into the destinations, then the
// tier's columns after them. Rows at or beyond a limit are skipped.
// `next_strip` is the distance in samples to the next whole strip's rows, 0
// on the last one (nothing below the plane's whole strips is asked for).
template <typename Tier>
void strip_pass(const plane_pass_state<typename Tier::sample> &p,
                const typename Tier::sample *const rows[6], int64_t t, int64_t limit_1_5x,
                int64_t limit_3x, bool deep_levels, size_t next_strip) {
    using S = typename Tier::sample;
    bool want[4];
    wanted_levels(p.mask, deep_levels, want);
    S *g_row = want[3] ? p.g_rows[t % 2] : nullptr;
    if (!want[0] && !want[1] && !want[2] && !g_row) return;
    // Whole chunks: the destination pointers are built once per strip and
    // moved on by each chunk's outputs.
    if (p.whole_chunks > 0) {
        const chunk_targets<S> first = strip_targets(p, t, 0, limit_1_5x, limit_3x, want, g_row);
        unsigned parts = strip_parts(want);
        for (int i = 0; i < 4; ++i)
            if (want[0] && !first.rows_1_5x[i]) parts |= part_tested;
        for (int i = 0; i < 2; ++i)
            if (want[1] && !first.rows_3x[i]) parts |= part_tested;
        whole_chunk_loop<Tier>(parts, rows, first, p.whole_chunks, next_strip);
    }
    if (Tier::chunk_columns * p.whole_chunks < p.w)
        Tier::part_chunks(p, rows, t, limit_1_5x, limit_3x, want, g_row);
}

// One plane pass of the tier. Plan: the SDR or the 16-bit kernel plan.
template <typename Tier, typename Plan>
void plane_pass(const Plan *plan, const typename Tier::sample *src, int32_t width, int32_t height,
                int32_t stride,
                const tallowmere::thirds::level_dest<typename Tier::sample> dests[4]) {
    namespace thirds = tallowmere::thirds;
    using S = typename Tier::sample;
    plane_pass_state<S> p = {};
    p.mask = plan->steps_mask & thirds::all_levels;
    if (!p.mask) return;
    p.w = width > 0 ? width : 0;
    // A pool that cannot hold the tier's 12x rows makes the pass write nothing.
    if ((p.mask & FUSED_SCALE_12X) && !Tier::carve_scratch(plan, &p)) return;
    if (p.w == 0 || height <= 0) return;

    p.whole_chunks = p.w / Tier::chunk_columns;
    for (int level = 0; level < 4; ++level) {
        p.dests[level] = dests[level];
        if (!(p.mask & thirds::level_flags[level])) continue;
        const int64_t count = thirds::level_output_count(level, dests[level].width, p.w);
        p.counts[level] = count;
        p.whole_chunks = min64(p.whole_chunks, count / Tier::chunk_output(level));
    }

    const size_t row_samples = static_cast<size_t>(stride);
    const int64_t strips = height / thirds::strip_rows;
    for (int64_t t = 0; t < strips; ++t) {
        const S *rows[thirds::strip_rows];
        thirds::strip_rows_of(src, t, row_samples, rows);
        strip_pass<Tier>(p, rows, t, INT64_MAX, INT64_MAX, true,
                         t + 1 < strips ? thirds::strip_rows * row_samples : 0);
        if ((p.mask & FUSED_SCALE_12X) && t % 2 == 1) Tier::twelve_x_row(p, (t - 1) / 2);
    }

    // The partial strip at the bottom, completed with copies of the last row,
    // for destinations whose height is what the whole plane maps to.
    thirds::partial_strip<S> edge;
    if (thirds::partial_strip_of(src, height, row_samples, p.mask, dests, &edge))
        strip_pass<Tier>(p, edge.rows, strips, edge.limit_1_5x, edge.limit_3x, false, 0);
}

// ---- the columns after the whole chunks, on stack copies ------------------

// The chunk code on the chunk `rows` point at, every target tested: kept out
// of line, as the columns after the whole chunks are a small share. The rows
// are stack copies: the chunk asks for its own lines, which are in L1.
template <typename Tier>
void tested_chunk(const typename Tier::sample *const rows[strip_rows],
                  const chunk_targets<typename Tier::sample> &out) {
    Tier::template chunk<all_parts | part_tested>(Tier::constants(), rows, out, 0);
}

// The columns at the start of each G row of pass `p` that its whole chunks
// stored in the chunk code's phase order (Tier::g_in_phases): every whole
// strip writes the same parts. The rest of the row is in column order.
template <typename Tier>
size_t g_phase_columns(const plane_pass_state<typename Tier::sample> &p) {
    bool want[4];
    wanted_levels(p.mask, true, want);
    const bool phase_order = want[3] && Tier::g_in_phases(strip_parts(want));
    return phase_order ? static_cast<size_t>(Tier::chunk_columns * p.whole_chunks) : 0;
}

// For a tier without masked loads and stores: the columns after the whole
// chunks. Where it can, they run as one more chunk on the rows themselves,
// the one that ends at the plane's last column: the plane is at least a
// chunk wide, that chunk starts within the whole chunks, on a group of every
// level the strip writes (three columns, six with 6x), and every output of
// it lies within its level's count; it writes again, with the same values,
// the outputs of the columns it shares with the last whole chunk. Otherwise
// they (and planes narrower than a chunk) go through the tier's chunk code
// on a stack copy of each strip row whose missing columns repeat the row's
// last sample; only the destination samples that exist are copied out. The
// repeated columns give the odd 1.5x chroma column its value, as in the
// scalar edge step. These chunks store G in column order. Where the whole
// chunks store theirs in phase order, the in-place chunk, which overlaps the
// last of them, stores its G on the stack, and only its columns after the
// whole chunks go to the G row. The tier supplies, besides the above:
//   twelve_x_chunk(even, odd, out)     chunk_output(3) 12x samples from one
//                                      chunk of the two G rows, in column
//                                      order
//   g_in_phases(parts)                 whether a whole chunk writing `parts`
//                                      stores G in phase order (constexpr)
//   twelve_x_phase_chunk(even, odd, out)
//                                      the same as twelve_x_chunk from G in
//                                      phase order (only where g_in_phases
//                                      can be true)
template <typename Tier>
void copied_part_chunks(const plane_pass_state<typename Tier::sample> &p,
                        const typename Tier::sample *const rows[strip_rows], int64_t t,
                        int64_t limit_1_5x, int64_t limit_3x, const bool want[4],
                        typename Tier::sample *g_row) {
    using S = typename Tier::sample;
    constexpr size_t columns = Tier::chunk_columns;
    constexpr size_t outputs[4] = {2 * columns / 3, columns / 3, columns / 6, columns / 12};
    const int64_t start = p.w - static_cast<int64_t>(columns);
    if (start >= 0 && start <= static_cast<int64_t>(columns) * p.whole_chunks &&
        start % (want[2] ? 6 : 3) == 0) {
        const int64_t first[3] = {start / 3 * 2, start / 3, start / 6};
        bool fits = true;
        for (int level = 0; level < 3; ++level)
            fits &= !want[level] || first[level] + Tier::chunk_output(level) <= p.counts[level];
        if (fits) {
            const S *shifted[strip_rows];
            for (int i = 0; i < strip_rows; ++i) shifted[i] = rows[i] + start;
            chunk_targets<S> out = strip_targets(p, t, start, limit_1_5x, limit_3x, want, g_row);
            const size_t phase_columns = g_row ? g_phase_columns<Tier>(p) : 0;
            alignas(32) S g_copy[columns];
            if (phase_columns) out.row_g = g_copy;
            tested_chunk<Tier>(shifted, out);
            if (phase_columns) {
                const size_t skip = phase_columns - static_cast<size_t>(start);
                copy_short<sizeof g_copy>(g_row + phase_columns, g_copy + skip,
                                          (columns - skip) * sizeof(S));
            }
            return;
        }
    }
    const size_t w = static_cast<size_t>(p.w);
    alignas(32) S source[strip_rows][columns];
    alignas(32) S rows_1_5x[4][outputs[0]], rows_3x[2][outputs[1]], row_6x[outputs[2]],
        row_g[columns];
    for (size_t column = columns * static_cast<size_t>(p.whole_chunks); column < w;
         column += columns) {
        const size_t chunk = column / columns;
        const size_t present = w - column < columns ? w - column : columns;
        const S *copies[strip_rows];
        for (int i = 0; i < strip_rows; ++i) {
            fill_row<S, columns>(source[i], rows[i][w - 1]);
            copy_short<sizeof source[i]>(source[i], rows[i] + column, present * sizeof(S));
            copies[i] = source[i];
        }
        size_t take[4];
        for (int level = 0; level < 4; ++level) {
            const size_t count = static_cast<size_t>(p.counts[level]);
            const size_t base = outputs[level] * chunk;
            take[level] =
                count > base ? (count - base < outputs[level] ? count - base : outputs[level]) : 0;
        }
        chunk_targets<S> out = {};
        for (int i = 0; i < 4; ++i)
            if (want[0] && take[0] && 4 * t + i < limit_1_5x) out.rows_1_5x[i] = rows_1_5x[i];
        for (int i = 0; i < 2; ++i)
            if (want[1] && take[1] && 2 * t + i < limit_3x) out.rows_3x[i] = rows_3x[i];
        if (want[2] && take[2]) out.row_6x = row_6x;
        if (g_row) out.row_g = row_g;
        tested_chunk<Tier>(copies, out);
        for (int i = 0; i < 4; ++i)
            if (out.rows_1_5x[i])
                copy_short<sizeof rows_1_5x[i]>(
                    dest_at(p.dests[0], 4 * t + i, static_cast<int64_t>(outputs[0] * chunk)),
                    rows_1_5x[i], take[0] * sizeof(S));
        for (int i = 0; i < 2; ++i)
            if (out.rows_3x[i])
                copy_short<sizeof rows_3x[i]>(
                    dest_at(p.dests[1], 2 * t + i, static_cast<int64_t>(outputs[1] * chunk)),
                    rows_3x[i], take[1] * sizeof(S));
        if (out.row_6x)
            copy_short<sizeof row_6x>(
                dest_at(p.dests[2], t, static_cast<int64_t>(outputs[2] * chunk)), row_6x,
                take[2] * sizeof(S));
        if (g_row) copy_short<sizeof row_g>(g_row + column, row_g, present * sizeof(S));
    }
}

// 12x row `row` from the two G rows of a strip pair: whole chunks straight
// into the destination, the rest on zero-padded stack copies.
template <typename Tier>
void copied_twelve_x_row(const plane_pass_state<typename Tier::sample> &p, int64_t row) {
    using S = typename Tier::sample;
    constexpr size_t columns = Tier::chunk_columns;
    constexpr size_t per_chunk = columns / 12;
    const tallowmere::thirds::level_dest<S> &dest = p.dests[3];
    const size_t w = static_cast<size_t>(p.w);
    const size_t count = static_cast<size_t>(p.counts[3]);
    // The whole chunks' columns in phase order (within the count: the whole
    // chunks give no more outputs than any level has), then whole chunks in
    // column order.
    const size_t phase_columns = g_phase_columns<Tier>(p);
    size_t done = 0, column = 0;
    if constexpr (Tier::g_in_phases(all_parts))
        for (; column < phase_columns; column += columns, done += per_chunk)
            Tier::twelve_x_phase_chunk(p.g_rows[0] + column, p.g_rows[1] + column,
                                       dest_at(dest, row, static_cast<int64_t>(done)));
    for (; column + columns <= w && done + per_chunk <= count; column += columns, done += per_chunk)
        Tier::twelve_x_chunk(p.g_rows[0] + column, p.g_rows[1] + column,
                             dest_at(dest, row, static_cast<int64_t>(done)));
    if (done >= count) return;
    // The rest as the chunk that ends at the last column, on the G rows
    // themselves, when it starts on a 12x group within the chunks done and
    // ends at the count (as in copied_part_chunks). Its columns before `done`
    // may be in phase order, so only its outputs from `done` on are copied
    // out.
    alignas(32) S out[per_chunk];
    if (w >= columns) {
        const size_t start = w - columns;
        if (start % 12 == 0 && start / 12 <= done && start / 12 + per_chunk == count) {
            Tier::twelve_x_chunk(p.g_rows[0] + start, p.g_rows[1] + start, out);
            copy_short<sizeof out>(dest_at(dest, row, static_cast<int64_t>(done)),
                                   out + (done - start / 12), (count - done) * sizeof(S));
            return;
        }
    }
    alignas(32) S even[columns], odd[columns];
    for (; done < count; column += columns) {
        const size_t present = w - column < columns ? w - column : columns;
        fill_row<S, columns>(even, 0);
        fill_row<S, columns>(odd, 0);
        copy_short<sizeof even>(even, p.g_rows[0] + column, present * sizeof(S));
        copy_short<sizeof odd>(odd, p.g_rows[1] + column, present * sizeof(S));
        Tier::twelve_x_chunk(even, odd, out);
        const size_t take = count - done < per_chunk ? count - done : per_chunk;
        copy_short<sizeof out>(dest_at(dest, row, static_cast<int64_t>(done)), out,
                               take * sizeof(S));
        done += take;
    }
}

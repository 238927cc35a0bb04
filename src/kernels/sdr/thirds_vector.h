// What the thirds vector tiers (AVX2, AVX-512) share outside their chunk
// arithmetic: the splat constants of the chunk code, and the walk over one
// plane: which levels a strip writes, the whole chunks of a strip straight
// into the destinations, the strips, the 12x row of each strip pair and the
// partial strip at the bottom. A tier supplies what differs through a struct
// of static members, `Tier`:
//   chunk_columns, chunk_output(level)  source columns and outputs per chunk
//   carve_scratch(plan, state)          the 12x rows; false: write nothing
//   prefetch_chunk(rows, offset)        asks for a chunk of the next strip
//   whole_chunk(rows, chunk, first)     chunk `chunk`, given chunk 0's targets
//   part_chunks(state, rows, t, limit_1_5x, limit_3x, want, g_row)
//                                       the columns after the whole chunks
//   twelve_x_row(state, row)            12x row `row` from the two G rows
// Included inside each tier file's anonymous namespace (after
// thirds_layout.h and hidden_constant.h, and after the tier's
// `splat_words`, the 16-bit lanes of its vectors), so that every function
// and instantiation here is the tier's own, compiled with its flags, and
// never merged with another tier's.

using tallowmere::thirds::carve;
using level_dest = tallowmere::thirds::level_dest<uint8_t>;
using tallowmere::thirds::level_flags;
using tallowmere::thirds::strip_rows;

// ---- splat constants ------------------------------------------------------

// The chunk code's splat constants, `words` 16-bit lanes per vector.
template <int words>
struct chunk_constant_set {
    tallowmere::splat<uint16_t, words> bias;  // bytes 0x80: x ^ bias = x - 128; plain B23 offset
    tallowmere::splat<uint16_t, words> b23_weights;  // bytes 85, 171
    tallowmere::splat<uint16_t, words> b23_biased;   // 0x0080: the biased B23 offset
    tallowmere::splat<uint16_t, words> high_bytes;   // 0xFF00
    tallowmere::splat<uint16_t, words> ones;         // bytes 1
    tallowmere::splat<uint16_t, words> third;        // 21846 = 0x5556
};

template <int words>
constexpr chunk_constant_set<words> chunk_constant_table = {
    tallowmere::splat_of<uint16_t, words>(0x8080), tallowmere::splat_of<uint16_t, words>(0xAB55),
    tallowmere::splat_of<uint16_t, words>(0x0080), tallowmere::splat_of<uint16_t, words>(0xFF00),
    tallowmere::splat_of<uint16_t, words>(0x0101), tallowmere::splat_of<uint16_t, words>(0x5556)};

// The tier's table, read from memory at each use (see hidden_constant.h).
using splat16 = tallowmere::splat<uint16_t, splat_words>;
using chunk_constants = chunk_constant_set<splat_words>;
inline const chunk_constants &constants() {
    return *tallowmere::hidden_constant(&chunk_constant_table<splat_words>);
}

// ---- byte patterns of a three-column group -------------------------------

// The words the horizontal stages gather from the groups of a chunk row, in
// destination order: (x1, x0) for B23(x0, x1) and the first pair of a mean of
// three, (x1, x2) for B23(x2, x1), (x2, zero) for the third sample of a mean.
enum class pattern { x1_x0, x1_x2, x2_zero };

// The chunk byte for output byte 2j (+1 when odd) of a run of groups, j the
// group; -1 for a byte that is zero.
constexpr int pattern_byte(pattern p, int group, bool odd) {
    switch (p) {
        case pattern::x1_x0:
            return odd ? 3 * group : 3 * group + 1;
        case pattern::x1_x2:
            return odd ? 3 * group + 2 : 3 * group + 1;
        default:
            return odd ? -1 : 3 * group + 2;
    }
}

// ---- the walk -------------------------------------------------------------

// Where the results of a chunk go (a null row pointer skips that row) and,
// for a part chunk of a masked tier, how many samples of each.
struct chunk_targets {
    uint8_t *rows_1_5x[4];
    uint8_t *rows_3x[2];
    uint8_t *row_6x;
    uint8_t *row_g;  // this strip's G for 12x
    int64_t counts[4];
    int64_t g_count;
};

struct plane_pass_state {
    uint32_t mask;
    int64_t w;
    tallowmere::thirds::level_dest<uint8_t> dests[4];
    int64_t counts[4];  // destination samples written per row, per level
    int64_t whole_chunks;
    uint8_t *g_rows[2];
};

inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

inline uint8_t *dest_at(const tallowmere::thirds::level_dest<uint8_t> &dest, int64_t row,
                        int64_t column) {
    return dest.plane + static_cast<size_t>(row) * static_cast<size_t>(dest.stride) +
           static_cast<size_t>(column);
}

// One strip: the whole chunks straight into the destinations, then the
// tier's columns after them. Rows at or beyond a limit are skipped.
// `next_strip` is the distance in bytes to the next whole strip's rows, 0 on
// the last one (nothing below the plane's whole strips is asked for).
template <typename Tier>
void strip_pass(const plane_pass_state &p, const uint8_t *const rows[6], int64_t t,
                int64_t limit_1_5x, int64_t limit_3x, bool deep_levels, size_t next_strip) {
    const bool want[4] = {(p.mask & FUSED_SCALE_1_5X) != 0, (p.mask & FUSED_SCALE_3X) != 0,
                          deep_levels && (p.mask & FUSED_SCALE_6X) != 0,
                          deep_levels && (p.mask & FUSED_SCALE_12X) != 0};
    uint8_t *g_row = want[3] ? p.g_rows[t % 2] : nullptr;
    if (!want[0] && !want[1] && !want[2] && !g_row) return;
    // Whole chunks: the destination pointers are built once per strip and
    // moved on by each chunk's outputs.
    if (p.whole_chunks > 0) {
        chunk_targets first = {};
        if (want[0])
            for (int i = 0; i < 4; ++i)
                if (4 * t + i < limit_1_5x) first.rows_1_5x[i] = dest_at(p.dests[0], 4 * t + i, 0);
        if (want[1])
            for (int i = 0; i < 2; ++i)
                if (2 * t + i < limit_3x) first.rows_3x[i] = dest_at(p.dests[1], 2 * t + i, 0);
        if (want[2]) first.row_6x = dest_at(p.dests[2], t, 0);
        first.row_g = g_row;
        for (int64_t chunk = 0; chunk < p.whole_chunks; ++chunk) {
            if (next_strip)
                Tier::prefetch_chunk(rows,
                                     next_strip + static_cast<size_t>(Tier::chunk_columns * chunk));
            Tier::whole_chunk(rows, chunk, first);
        }
    }
    if (Tier::chunk_columns * p.whole_chunks < p.w)
        Tier::part_chunks(p, rows, t, limit_1_5x, limit_3x, want, g_row);
}

// One plane pass of the tier.
template <typename Tier>
void plane_pass(const fused_kernel_plan *plan, const uint8_t *src, int32_t width, int32_t height,
                int32_t stride, const tallowmere::thirds::level_dest<uint8_t> dests[4]) {
    namespace thirds = tallowmere::thirds;
    plane_pass_state p = {};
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

    const size_t row_bytes = static_cast<size_t>(stride);
    const int64_t strips = height / thirds::strip_rows;
    for (int64_t t = 0; t < strips; ++t) {
        const uint8_t *rows[thirds::strip_rows];
        thirds::strip_rows_of(src, t, row_bytes, rows);
        strip_pass<Tier>(p, rows, t, INT64_MAX, INT64_MAX, true,
                         t + 1 < strips ? thirds::strip_rows * row_bytes : 0);
        if ((p.mask & FUSED_SCALE_12X) && t % 2 == 1) Tier::twelve_x_row(p, (t - 1) / 2);
    }

    // The partial strip at the bottom, completed with copies of the last row,
    // for destinations whose height is what the whole plane maps to.
    thirds::partial_strip<uint8_t> edge;
    if (thirds::partial_strip_of(src, height, row_bytes, p.mask, dests, &edge))
        strip_pass<Tier>(p, edge.rows, strips, edge.limit_1_5x, edge.limit_3x, false, 0);
}

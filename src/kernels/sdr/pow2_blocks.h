// The column blocks of the pow2 vector tiers (AVX2, AVX-512; 8-bit and
// 16-bit samples), one body for all four:
// - a strip is walked in blocks of two vectors' worth of columns. Every
//   level L output sample depends only on 2^L columns starting at a multiple
//   of 2^L, and 2^L divides the block, so a block holds whole outputs of
//   every level. Per block the vertical cascade runs depth first in
//   registers (each source row is read once) and every vertical row of a
//   produced level is halved L times in registers, the last halving stored
//   straight into the output row: no intermediate row goes through memory,
//   so the kernel streams the source once and writes each output byte once;
// - every block asks for the rows of a block a few KiB on in the walk, or
//   on one-level strips half the rows of the next strip's block;
// - the columns after the last whole block (all of a plane narrower than a
//   block) take one more block: with masked loads and stores on tiers that
//   have masks, else in place where a block that ends the row serves every
//   level, else on a stack copy of those columns, of which only the outputs
//   the plane has are copied out.
// A tier supplies its vectors and arithmetic through a struct of static
// members, `Lanes`:
//   sample, vec          the sample type; the vector of half a block's row
//   lanes                samples in a vec (a block is 2 * lanes columns)
//   masked_tail          true: the last columns are a masked block; false:
//                        a block on a stack copy (copied_block)
//   context, strip_context()  what the blocks of a strip share, built once
//                        per strip (constants read from memory; with
//                        masked_tail the masks load_low, load_high for the
//                        two halves of a source row and store[L] per level)
//   low_mask(count)      with masked_tail: the mask of the low `count` samples
//   split_columns(left, right, &evens, &odds)  see first_halving
//   first_halving<split>(low, high, c)  the pair means of a vertical row
//                        held as two vecs in one of two column orders
//                        (vertical averages work column by column, so
//                        either gives the same values): plain, `low` the
//                        first half of the columns and `high` the second;
//                        or split, as split_columns leaves them: even
//                        columns in `low` and odd in `high`, so that the
//                        halving is one average (and a permute where the
//                        tier's split does not keep the order). Splitting
//                        is taken when level 1 is produced: its halving
//                        costs the same either way, and every deeper row
//                        saves the plain halving's shuffles.
//   halve(v, c)          the pair means of v into the low half of a vector
//                        half as wide, down to 128 bits (whose low half it
//                        fills, the rest don't-care)
// Strides and distances count samples. Included by pow2_vector.h, inside
// each tier file's anonymous namespace (after <cstring>, pow2_layout.h and
// the tier's intrinsics header), so that every instantiation is the tier's
// own.

#include "kernels/common/short_copy.h"

// Loads, stores and averages by sample size and vector width (32 or 64
// bytes): the same instructions for both tiers of a width.
template <typename V, typename S>
inline V load_vec(const S *p) {
    if constexpr (sizeof(V) == 64)
        return _mm512_loadu_si512(p);
    else
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
template <typename S, typename V>
inline void store_vec(S *p, V v) {
    if constexpr (sizeof(V) == 64)
        _mm512_storeu_si512(p, v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
// The rounded-up average of each sample pair: exactly avg2.
template <typename S, typename V>
inline V average(V a, V b) {
    if constexpr (sizeof(V) == 64 && sizeof(S) == 1)
        return _mm512_avg_epu8(a, b);
    else if constexpr (sizeof(V) == 64)
        return _mm512_avg_epu16(a, b);
    else if constexpr (sizeof(S) == 1)
        return _mm256_avg_epu8(a, b);
    else
        return _mm256_avg_epu16(a, b);
}
// 512-bit masked loads (masked-off samples read as 0 and are never touched)
// and stores of the low samples of a vector of any width.
template <typename S, typename Mask>
inline __m512i load_masked(const S *p, Mask mask) {
    if constexpr (sizeof(S) == 1)
        return _mm512_maskz_loadu_epi8(mask, p);
    else
        return _mm512_maskz_loadu_epi16(mask, p);
}
template <typename S, typename Mask, typename V>
inline void store_masked(S *p, Mask mask, V v) {
    __m512i wide;
    if constexpr (sizeof(V) == 64)
        wide = v;
    else if constexpr (sizeof(V) == 32)
        wide = _mm512_castsi256_si512(v);
    else
        wide = _mm512_castsi128_si512(v);
    if constexpr (sizeof(S) == 1)
        _mm512_mask_storeu_epi8(p, mask, wide);
    else
        _mm512_mask_storeu_epi16(p, mask, wide);
}

template <typename Lanes>
using lanes_sample = typename Lanes::sample;
template <typename Lanes>
using lanes_vec = typename Lanes::vec;

// The deepest level of a set of produced levels (bit L for level L).
constexpr int produced_depth(uint32_t produced) {
    int depth = 0;
    for (int level = 1; level <= tallowmere::pow2::max_levels; ++level)
        if (produced >> level & 1u) depth = level;
    return depth;
}

// The shallowest level of a set of produced levels.
constexpr int lowest_level(uint32_t produced) {
    for (int level = 1; level <= tallowmere::pow2::max_levels; ++level)
        if (produced >> level & 1u) return level;
    return 0;
}

// Stores level L's outputs of one block, the low (block bytes >> L) bytes
// of v (a whole vector down to 32 bytes, 4 bytes of its low 128 bits at
// the least); or, masked, only the outputs of the level's mask.
template <typename Lanes, int level, bool masked, typename V>
__attribute__((always_inline)) inline void store_level(lanes_sample<Lanes> *out, V v,
                                                       const typename Lanes::context &c) {
    constexpr size_t bytes = 2 * Lanes::lanes * sizeof(lanes_sample<Lanes>) >> level;
    if constexpr (masked) {
        store_masked(out, c.store[level], v);
    } else if constexpr (bytes >= 32) {
        store_vec(out, v);
    } else if constexpr (bytes == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
    } else if constexpr (bytes == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), v);
    } else {
        static_assert(bytes == 4, "a level's outputs of a block are 4 bytes or more");
        const int32_t low = _mm_cvtsi128_si32(v);
        memcpy(out, &low, 4);
    }
}

// The horizontal cascade of one vertical row of level L (the halves `low`,
// `high` of a block), stored at `out`.
template <typename Lanes, int level, bool masked, bool split>
inline void emit_block(lanes_vec<Lanes> low, lanes_vec<Lanes> high, lanes_sample<Lanes> *out,
                       const typename Lanes::context &c) {
    const auto h1 = Lanes::template first_halving<split>(low, high, c);
    if constexpr (level == 1) {
        store_level<Lanes, 1, masked>(out, h1, c);
    } else {
        const auto h2 = Lanes::halve(h1, c);
        if constexpr (level == 2) {
            store_level<Lanes, 2, masked>(out, h2, c);
        } else {
            const __m128i h3 = Lanes::halve(h2, c);
            if constexpr (level == 3)
                store_level<Lanes, 3, masked>(out, h3, c);
            else
                store_level<Lanes, 4, masked>(out, Lanes::halve(h3, c), c);
        }
    }
}

// What vertical_node is passed where it asks for nothing.
struct no_ask {};

// Asks for the lines of the block at `ask` in the two rows of source row
// pair `index` (rows 2 index, 2 index + 1), once `after` is computed: a
// block's prefetches spread over its row pairs (see strip_blocks).
template <typename Lanes>
__attribute__((always_inline)) inline void ask_pair(no_ask, size_t, int, const lanes_vec<Lanes> &) {
}
template <typename Lanes>
__attribute__((always_inline)) inline void ask_pair(const lanes_sample<Lanes> *ask, size_t stride,
                                                    int index, const lanes_vec<Lanes> &after) {
    constexpr size_t block_bytes = 2 * Lanes::lanes * sizeof(lanes_sample<Lanes>);
    for (int r = 2 * index; r < 2 * index + 2; ++r) {
        const char *line =
            reinterpret_cast<const char *>(tallowmere::after_value(ask + r * stride, after));
        for (size_t b = 0; b < block_bytes; b += 64) _mm_prefetch(line + b, _MM_HINT_T0);
    }
}

// V_L row `index` of the block at `top` (the strip's first row, column x),
// 2^L source rows from row index << L: the average of two V_(L-1) rows, V_1
// the average of two source rows, in the column order `split` names. Emits
// it when level L is produced. `ask`: no_ask, or the block whose rows each
// row pair asks for once it is read (see strip_blocks).
template <typename Lanes, int level, bool masked, bool split, typename Ask = no_ask>
inline void vertical_node(const lanes_sample<Lanes> *top, size_t stride, int index,
                          uint32_t produced,
                          const tallowmere::pow2::strip_rows<lanes_sample<Lanes>> &out, size_t x,
                          const typename Lanes::context &c, lanes_vec<Lanes> *low,
                          lanes_vec<Lanes> *high, Ask ask = {}) {
    if constexpr (level == 1) {
        const lanes_sample<Lanes> *r = top + static_cast<size_t>(2 * index) * stride;
        lanes_vec<Lanes> left, right;
        if constexpr (masked) {
            left = average<lanes_sample<Lanes>>(load_masked(r, c.load_low),
                                                load_masked(r + stride, c.load_low));
            right =
                average<lanes_sample<Lanes>>(load_masked(r + Lanes::lanes, c.load_high),
                                             load_masked(r + stride + Lanes::lanes, c.load_high));
        } else {
            left = average<lanes_sample<Lanes>>(load_vec<lanes_vec<Lanes>>(r),
                                                load_vec<lanes_vec<Lanes>>(r + stride));
            right =
                average<lanes_sample<Lanes>>(load_vec<lanes_vec<Lanes>>(r + Lanes::lanes),
                                             load_vec<lanes_vec<Lanes>>(r + stride + Lanes::lanes));
        }
        ask_pair<Lanes>(ask, stride, index, left);
        if constexpr (split) {
            Lanes::split_columns(left, right, low, high);
        } else {
            *low = left;
            *high = right;
        }
    } else {
        lanes_vec<Lanes> a_low, a_high, b_low, b_high;
        vertical_node<Lanes, level - 1, masked, split>(top, stride, 2 * index, produced, out, x, c,
                                                       &a_low, &a_high, ask);
        vertical_node<Lanes, level - 1, masked, split>(top, stride, 2 * index + 1, produced, out, x,
                                                       c, &b_low, &b_high, ask);
        *low = average<lanes_sample<Lanes>>(a_low, b_low);
        *high = average<lanes_sample<Lanes>>(a_high, b_high);
    }
    if (produced >> level & 1u)
        emit_block<Lanes, level, masked, split>(
            *low, *high, out.row[level] + index * out.stride[level] + (x >> level), c);
}

// Asks for the cache lines of the block at `at` in every second row of a
// strip (rows 1, 3, ...) to be brought into L2. Rows start on 32-byte
// boundaries and blocks are a whole number of 64-byte lines, so every line
// of a row is asked for once, by the block that starts in it or in the line
// before (but the last one of a row that does not start on a 64-byte
// boundary). On a frame that is not in the caches the hardware prefetchers
// do not keep up with the 2^depth row streams of a strip; on one-level
// strips (the only ones that take this way now, see strip_blocks) asking
// for every row, or for both lines a misaligned block touches, costs more
// hot than it saves cold (docs/performance.md). A prefetch is a hint: it
// reads nothing architecturally and never faults.
template <typename Lanes>
__attribute__((always_inline)) inline void prefetch_block(const lanes_sample<Lanes> *at,
                                                          size_t stride, int rows) {
    constexpr size_t block_bytes = 2 * Lanes::lanes * sizeof(lanes_sample<Lanes>);
    for (int r = 1; r < rows; r += 2) {
        const char *line = reinterpret_cast<const char *>(at + r * stride);
        for (size_t b = 0; b < block_bytes; b += 64) _mm_prefetch(line + b, _MM_HINT_T1);
    }
}

// Every whole block of a strip that asks ahead in the walk (see
// strip_blocks); returns the first column left.
template <typename Lanes, int depth, bool split>
size_t blocks_asking_ahead(const lanes_sample<Lanes> *strip, size_t stride, size_t width,
                           uint32_t produced,
                           const tallowmere::pow2::strip_rows<lanes_sample<Lanes>> &out,
                           size_t next_strip, const typename Lanes::context &c) {
    using S = lanes_sample<Lanes>;
    constexpr size_t block = 2 * Lanes::lanes;
    constexpr size_t wanted =
        Lanes::prefetch_bytes_ahead / ((size_t{1} << depth) * block * sizeof(S));
    const size_t blocks = width / block;
    const size_t ahead = wanted < 1 ? 1 : wanted < blocks ? wanted : blocks;
    // The blocks before column `wrap` ask for the one `near` columns on, the
    // others for the first ones of the next strip; on the last strip, for
    // themselves (already read; one loop body serves all blocks).
    const size_t near = ahead * block;
    const size_t wrap = blocks > ahead ? (blocks - ahead) * block : 0;
    const S *far = next_strip ? strip + next_strip - wrap : strip;
    // The output rows move on with the blocks (`at`, a local the stores
    // cannot alias) rather than each block adding its column to every
    // level's row: 30 fewer scalar instructions per block of a four-level
    // strip, about 6 % of the 8-bit AVX2 ladder hot.
    tallowmere::pow2::strip_rows<S> at = out;
    size_t x = 0;
    for (; x < blocks * block; x += block) {
        lanes_vec<Lanes> low, high;
        const S *ask = x < wrap ? strip + x + near : far + x;
        vertical_node<Lanes, depth, false, split>(strip + x, stride, 0, produced, at, 0, c, &low,
                                                  &high, ask);
        // Only the produced levels' rows: the others are null.
        for (int level = 1; level <= depth; ++level)
            if (produced >> level & 1u) at.row[level] += block >> level;
    }
    return x;
}

// For a tier without masks: the `rest` columns from x (fewer than a block)
// through the block code on a stack copy of the strip's rows, zero after
// `rest`, into stack rows; only the outputs the plane has are copied out
// (level L has rest >> L there, the ones its columns make whole, as x is a
// multiple of the block). Each output depends only on its own columns, so
// the zeros change none of them. Out of line: a strip has one such block.
template <typename Lanes, uint32_t Produced>
void copied_block(const lanes_sample<Lanes> *strip, size_t stride, size_t x, size_t rest,
                  const tallowmere::pow2::strip_rows<lanes_sample<Lanes>> &out,
                  const typename Lanes::context &c) {
    using S = lanes_sample<Lanes>;
    constexpr int depth = produced_depth(Produced);
    constexpr bool split = (Produced & 2u) != 0;
    constexpr size_t block = 2 * Lanes::lanes;
    constexpr size_t rows = size_t{1} << depth;
    alignas(32) S source[rows * block];
    for (size_t r = 0; r < rows; ++r) {
        fill_row<S, block>(source + r * block, 0);
        copy_short<(block - 1) * sizeof(S)>(source + r * block, strip + r * stride + x,
                                            rest * sizeof(S));
    }
    // Level L: rows >> L stack rows of block >> L samples, one after another.
    alignas(32) S results[rows * block / 2];
    tallowmere::pow2::strip_rows<S> to{};
    size_t used = 0;
    for (int level = 1; level <= depth; ++level) {
        to.row[level] = results + used;
        to.stride[level] = block >> level;
        used += (rows >> level) * (block >> level);
    }
    lanes_vec<Lanes> low, high;
    vertical_node<Lanes, depth, false, split>(source, block, 0, Produced, to, 0, c, &low, &high);
    for (int level = 1; level <= depth; ++level) {
        if (!(Produced >> level & 1u)) continue;
        for (size_t i = 0; i < (rows >> level); ++i)
            copy_short<((block - 1) >> 1) * sizeof(S)>(
                out.row[level] + i * out.stride[level] + (x >> level),
                to.row[level] + i * to.stride[level], (rest >> level) * sizeof(S));
    }
}

// Every whole block of one strip, then one block for the rest, masked or on
// a stack copy (level L has (width - x) >> L outputs there, the ones its
// columns make whole). `next_strip` is the distance to the next strip, 0 on
// the last one (nothing below the plane's whole strips is asked for).
//
// Each whole block asks for one block ahead of it, in one of two ways:
// - (Lanes::prefetch_bytes_ahead 0, and every tier on one-level strips)
//   half the rows of the same block of the next strip, all at the block's
//   start (prefetch_block);
// - (Lanes::prefetch_bytes_ahead n > 0, strips of two levels or more)
//   every row of the block about n source bytes on in the walk (at least
//   one block, at most a strip): further on in this strip, and for the last
//   blocks of a strip the first ones of the next (on the last strip, the
//   blocks themselves); each row pair asks for its two rows once the block
//   has read its own (ask_pair). A whole strip ahead is tens of KiB on a
//   wide plane, and lines asked for that early are out of L1 again before
//   they are read; the rows prefetch_block leaves to the hardware
//   prefetchers wait for memory; and its prefetches, issued in one burst per
//   block, cost hot what they save cold. Every tier takes this way (the
//   AVX2 ones as well: 16 to 28 % faster hot and cold on a Zen 5, see
//   docs/performance.md). On
//   one-level strips the first row of the next strip continues the last row
//   of this one in memory, so the hardware streams it in and the first way
//   is the faster one there.
template <typename Lanes, uint32_t Produced>
void strip_blocks(const lanes_sample<Lanes> *strip, size_t stride, size_t width,
                  const tallowmere::pow2::strip_rows<lanes_sample<Lanes>> &out, size_t next_strip) {
    constexpr int depth = produced_depth(Produced);
    constexpr bool split = (Produced & 2u) != 0;
    constexpr uint32_t produced = Produced;
    constexpr size_t block = 2 * Lanes::lanes;
    typename Lanes::context c = Lanes::strip_context();
    size_t x = 0;
    if constexpr (Lanes::prefetch_bytes_ahead > 0 && depth > 1) {
        x = blocks_asking_ahead<Lanes, depth, split>(strip, stride, width, produced, out,
                                                     next_strip, c);
    } else {
        for (; x + block <= width; x += block) {
            if (next_strip) prefetch_block<Lanes>(strip + next_strip + x, stride, 1 << depth);
            lanes_vec<Lanes> low, high;
            vertical_node<Lanes, depth, false, split>(strip + x, stride, 0, produced, out, x, c,
                                                      &low, &high);
        }
    }
    if constexpr (Lanes::masked_tail) {
        if (x < width) {
            const size_t rest = width - x;  // 1 .. block - 1
            c.load_low = Lanes::low_mask(rest);
            c.load_high = rest > Lanes::lanes ? Lanes::low_mask(rest - Lanes::lanes) : 0;
            for (int level = 1; level <= tallowmere::pow2::max_levels; ++level)
                c.store[level] = Lanes::low_mask(rest >> level);
            lanes_vec<Lanes> low, high;
            vertical_node<Lanes, depth, true, split>(strip + x, stride, 0, produced, out, x, c,
                                                     &low, &high);
        }
    } else if (x < width) {
        // In place where one block can end the row for every level: the
        // last block start on a group of 2^depth columns, when the columns
        // after that block are too few to make an output of the shallowest
        // level produced. It writes again, with the same values, the outputs
        // it shares with the last whole block.
        constexpr size_t group = size_t{1} << depth;
        constexpr size_t shallowest = size_t{1} << lowest_level(Produced);
        const size_t start = width >= block ? (width - block) & ~(group - 1) : 0;
        if (width >= block && width - start - block < shallowest) {
            lanes_vec<Lanes> low, high;
            vertical_node<Lanes, depth, false, split>(strip + start, stride, 0, produced, out,
                                                      start, c, &low, &high);
        } else {
            copied_block<Lanes, Produced>(strip, stride, x, width - x, out, c);
        }
    }
}

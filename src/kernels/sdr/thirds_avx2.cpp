// Thirds downscale, AVX2 tier: the same pixels as the scalar reference, a
// chunk of 96 source columns (three vectors per row) at a time. All levels of
// a chunk come from its six loaded rows: A, B, C, E, F, G stay in registers,
// only G goes to the pool (for 12x, one row per strip of a pair: in phases
// from the whole chunks that split their rows, else in row order).
//
// The horizontal stages take the three samples of each three-column group
// in one of two forms, chosen per strip by the levels it writes:
// - in row order: each stage gathers the bytes of its groups with in-lane
//   shuffles of two overlapping 32-byte views of the row, so that its 16-bit
//   results come out in destination order;
// - in phases: A, B and C are first split into three vectors each, x0, x1
//   and x2 of the 32 groups (see phases_of); the vertical stages work column
//   by column, so they give the same bytes on phases, and the horizontal
//   stages become column-wise work between the phases, without shuffles.
//   The split costs three rows' shuffles once; it pays when a strip writes
//   both 1.5x and 3x rows (seven rows take horizontal work from it), and
//   costs more than it saves on a strip of one of them.
// Either way the arithmetic is:
//   pair (x1, x0) of biased bytes as a word, multiply-added with (85, 171),
//     plus a constant = 171 x0 + 85 x1 + 128 (128..65408): B23 and the 3-to-2
//     resampler (see b23_weighted);
//   x0 + x1 + x2 = the sum of three (0..765), times 21846 high half = the
//     truncated mean of three (exact for sums up to 32767);
//   pair sums averaged with 0 as unsigned words = avg2 of neighbours.
//
// Columns after the last whole chunk (and planes narrower than a chunk) go
// through the same chunk code on a stack copy whose missing columns repeat
// the row's last sample; only the destination samples that exist are copied
// out. The repeated columns give the odd 1.5x chroma column its value, as in
// the scalar edge step.
//
// Loads and stores are the unaligned forms, which cost nothing extra on the
// 32-byte aligned rows that run and init guarantee, and keep the member
// correct on rows at any address.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels/common/hidden_constant.h"
#include "kernels/common/prefetch_after.h"
#include "kernels/sdr/thirds_layout.h"
#include "tallowmere.h"

namespace {

constexpr int chunk_columns = 96;
// 16-bit lanes of one vector, for the splat constants.
constexpr int splat_words = 16;
// Destination samples of one chunk and row: 1.5x, 3x, 6x, 12x.
constexpr int chunk_outputs[4] = {64, 32, 16, 8};

#include "kernels/sdr/thirds_bytes.h"
#include "kernels/sdr/thirds_vector.h"

using targets = chunk_targets<uint8_t>;
using pass_state = plane_pass_state<uint8_t>;

inline __m256i load_splat(const splat16 &s) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(s.lane));
}

// Three vectors of a chunk row: its 96 bytes in order, or its phases (see
// phases_of).
struct row3 {
    __m256i v[3];
};
struct phases {
    __m256i v[3];
};

template <typename Form = row3>
inline Form load_row(const uint8_t *p) {
    Form r;
    for (int i = 0; i < 3; ++i)
        r.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
    return r;
}
template <typename Form>
inline void store_row(uint8_t *p, const Form &r) {
    for (int i = 0; i < 3; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32 * i), r.v[i]);
}
// avg2 per column: the same on a row and on its phases.
template <typename Form>
inline Form avg_rows(const Form &a, const Form &b) {
    Form r;
    for (int i = 0; i < 3; ++i) r.v[i] = _mm256_avg_epu8(a.v[i], b.v[i]);
    return r;
}

// ---- row order ------------------------------------------------------------

// Shuffle controls for a 16-group half of a chunk row (48 bytes). Output lane
// l holds groups 8l .. 8l+7 (bytes 24l .. 24l+23 of the half). The first view
// carries half bytes 16l .. 16l+15 in lane l, the second 16l+16 .. 16l+31.
// `pick(j, odd)` names the half byte for output byte 2j (+1 when odd) of a
// lane, j the group within the lane; -1 gives zero.
struct shuffle_pair {
    alignas(32) int8_t first[32];
    alignas(32) int8_t second[32];
};

constexpr shuffle_pair make_shuffles(pattern p) {
    shuffle_pair s{};
    for (int lane = 0; lane < 2; ++lane)
        for (int i = 0; i < 16; ++i) {
            const int byte = pattern_byte(p, 8 * lane + i / 2, i % 2 == 1);
            const int first_base = 16 * lane, second_base = 16 * lane + 16;
            int8_t first = -128, second = -128;  // high bit set: zero
            if (byte >= first_base && byte < first_base + 16)
                first = static_cast<int8_t>(byte - first_base);
            else if (byte >= second_base && byte < second_base + 16)
                second = static_cast<int8_t>(byte - second_base);
            s.first[16 * lane + i] = first;
            s.second[16 * lane + i] = second;
        }
    return s;
}

constexpr shuffle_pair shuffles_x1_x0 = make_shuffles(pattern::x1_x0);
constexpr shuffle_pair shuffles_x1_x2 = make_shuffles(pattern::x1_x2);
constexpr shuffle_pair shuffles_x2_zero = make_shuffles(pattern::x2_zero);

inline __m256i gather(__m256i first, __m256i second, const shuffle_pair &s) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i *>(s.first));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i *>(s.second));
    return _mm256_or_si256(_mm256_shuffle_epi8(first, a), _mm256_shuffle_epi8(second, b));
}

// The two views of each half of a chunk row: half 0 spans bytes 0..47
// (lanes L0 L1 L2 of the row), half 1 bytes 48..95 (L3 L4 L5).
struct half_views {
    __m256i first[2], second[2];
};
inline half_views views_of(const row3 &r) {
    half_views h;
    h.first[0] = r.v[0];                                            // L0 L1
    h.second[0] = _mm256_permute2x128_si256(r.v[0], r.v[1], 0x21);  // L1 L2
    h.first[1] = _mm256_permute2x128_si256(r.v[1], r.v[2], 0x21);   // L3 L4
    h.second[1] = r.v[2];                                           // L4 L5
    return h;
}

// The 1.5x path works on biased bytes x ^ 0x80 = x - 128, read as signed.
// With the weights as the unsigned operand, the multiply-add of a word whose
// low byte is q - 128 and high byte p - 128 with the bytes (85, 171) gives
// 85 q + 171 p - 32768, in -32768..32512, so it never saturates. Adding
// 0x8080 (wrapping) gives 171 p + 85 q + 128 in 128..65408 as an unsigned
// word, whose high byte is B23(p, q). Biasing is a byte-wise XOR, so it
// commutes with the byte shuffles.
inline __m256i b23_weighted(const chunk_constants &k, __m256i q_low_p_high_biased) {
    return _mm256_add_epi16(_mm256_maddubs_epi16(load_splat(k.b23_weights), q_low_p_high_biased),
                            load_splat(k.bias));
}

template <typename Form>
inline Form biased(const chunk_constants &k, const Form &r) {
    Form out;
    for (int i = 0; i < 3; ++i) out.v[i] = _mm256_xor_si256(r.v[i], load_splat(k.bias));
    return out;
}

// B23(p, q) per column for one vector of each biased row, biased (the
// biased form of the result, ready for the resampler). The multiply-add
// gives x = 171 p + 85 q - 32768 as a signed word; the rounding
// high-half product with 128 is floor((x + 128) / 256) = B23(p, q) - 128, in
// -128..127, which the signed pack turns into the biased byte: one product in
// place of an add and a shift per word.
inline __m256i b23_vertical(const chunk_constants &k, __m256i p, __m256i q) {
    const __m256i weights = load_splat(k.b23_weights);
    const __m256i round = load_splat(k.b23_biased);  // 128 in every word
    const __m256i low =
        _mm256_mulhrs_epi16(_mm256_maddubs_epi16(weights, _mm256_unpacklo_epi8(q, p)), round);
    const __m256i high =
        _mm256_mulhrs_epi16(_mm256_maddubs_epi16(weights, _mm256_unpackhi_epi8(q, p)), round);
    return _mm256_packs_epi16(low, high);
}

// 3-to-2 resampler of a whole biased chunk row in row order: 64 destination
// bytes.
inline void r23_chunk(const chunk_constants &k, const row3 &r, uint8_t *out) {
    const half_views h = views_of(r);
    const __m256i high_bytes = load_splat(k.high_bytes);
    for (int half = 0; half < 2; ++half) {
        const __m256i left = b23_weighted(k, gather(h.first[half], h.second[half], shuffles_x1_x0));
        const __m256i right =
            b23_weighted(k, gather(h.first[half], h.second[half], shuffles_x1_x2));
        // Low byte out[2k] (the high byte of `left`), high byte out[2k+1]
        // (that of `right`): one byte blend in place of an AND and an OR.
        const __m256i pairs = _mm256_blendv_epi8(_mm256_srli_epi16(left, 8), right, high_bytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * half), pairs);
    }
}

// Truncated means of three of a whole chunk row in row order: 32 bytes in
// order.
inline __m256i h3_chunk(const chunk_constants &k, const row3 &r) {
    const half_views h = views_of(r);
    const __m256i ones = load_splat(k.ones);
    const __m256i third = load_splat(k.third);
    __m256i means[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i two =
            _mm256_maddubs_epi16(gather(h.first[half], h.second[half], shuffles_x1_x0), ones);
        const __m256i sum =
            _mm256_add_epi16(two, gather(h.first[half], h.second[half], shuffles_x2_zero));
        means[half] = _mm256_mulhi_epu16(sum, third);
    }
    // packus interleaves the lanes of its two inputs; put them back in order.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(means[0], means[1]), 0xD8);
}

// ---- phases ---------------------------------------------------------------

// The phases of a chunk row: v[j] holds x[3g + j] for the 32
// three-column groups g of the chunk, groups 0..15 in lane 0 and 16..31 in
// lane 1, each lane in group order. Every vertical stage works column by
// column, so it gives the same bytes on phases as on the row; the horizontal
// stages become column-wise work between the three phases, with no shuffles
// of their own.
//
// Byte selects and orders that split a chunk row into its phases. After
// the lanes are regrouped (see phases_of), lane l of t0, t1, t2 holds the
// 48 consecutive row bytes 48l .. 48l+47: byte j of t_i is row byte
// 48l + 16i + j, of phase (i + j) mod 3. `select[r]` marks the lane bytes j
// with j mod 3 = r; `order[j]` moves the phase-j bytes of a lane, collected
// in place from t0, t1, t2, into group order.
struct phase_table {
    alignas(32) int8_t select[3][32];
    alignas(32) int8_t order[3][32];
};

constexpr phase_table make_phase_table() {
    phase_table t{};
    for (int lane = 0; lane < 2; ++lane)
        for (int j = 0; j < 16; ++j) {
            for (int r = 0; r < 3; ++r) {
                t.select[r][16 * lane + j] = static_cast<int8_t>(j % 3 == r ? -1 : 0);
                // Group j of the lane, phase r: lane byte 3j + r, in t_(that / 16).
                t.order[r][16 * lane + j] = static_cast<int8_t>((3 * j + r) % 16);
            }
        }
    return t;
}
constexpr phase_table phase_bytes = make_phase_table();

inline __m256i table_row(const int8_t (&row)[32]) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(row));
}

// A byte blend, b where the mask byte's top bit is set, else a, written as
// the instruction itself: GCC 12 turns the intrinsic into a select on "mask
// < 0" and rebuilds the split's masks with a compare against zero at each
// use, one more instruction per blend (the resampler's single mask it keeps
// in a register, and there the intrinsic is as fast).
inline __m256i blend_bytes(__m256i a, __m256i b, __m256i mask) {
    __m256i r;
    asm("vpblendvb %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(mask));
    return r;
}

// Phase j takes lane byte b from t_i with i = (j - b) mod 3: three selects,
// one order.
inline phases phases_of(const row3 &r) {
    const phase_table &pt = *tallowmere::hidden_constant(&phase_bytes);
    const __m256i t[3] = {_mm256_blend_epi32(r.v[0], r.v[1], 0xF0),         // bytes 0..15, 48..63
                          _mm256_permute2x128_si256(r.v[0], r.v[2], 0x21),  // 16..31, 64..79
                          _mm256_blend_epi32(r.v[1], r.v[2], 0xF0)};        // 32..47, 80..95
    phases out;
    for (int j = 0; j < 3; ++j) {
        const __m256i from_t1 = blend_bytes(t[0], t[1], table_row(pt.select[(j + 2) % 3]));
        const __m256i collected = blend_bytes(from_t1, t[2], table_row(pt.select[(j + 1) % 3]));
        out.v[j] = _mm256_shuffle_epi8(collected, table_row(pt.order[j]));
    }
    return out;
}

// 3-to-2 resampler of a whole biased chunk row, from its phases: 64
// destination bytes. Group g gives out[2g] = B23(x0, x1) and out[2g+1] =
// B23(x2, x1); the byte unpacks pair the phases of groups 0..7 and 16..23
// (low) or 8..15 and 24..31 (high) as words, so each word of the result is
// one group's two destination bytes.
inline void r23_chunk(const chunk_constants &k, const phases &x, uint8_t *out) {
    const __m256i high_bytes = load_splat(k.high_bytes);
    __m256i pairs[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i x1_x0 =
            half ? _mm256_unpackhi_epi8(x.v[1], x.v[0]) : _mm256_unpacklo_epi8(x.v[1], x.v[0]);
        const __m256i x1_x2 =
            half ? _mm256_unpackhi_epi8(x.v[1], x.v[2]) : _mm256_unpacklo_epi8(x.v[1], x.v[2]);
        const __m256i left = b23_weighted(k, x1_x0), right = b23_weighted(k, x1_x2);
        // Low byte out[2g] (the high byte of `left`), high byte out[2g+1]
        // (that of `right`): one byte blend in place of an AND and an OR.
        pairs[half] = _mm256_blendv_epi8(_mm256_srli_epi16(left, 8), right, high_bytes);
    }
    // pairs[0] holds destination bytes 0..15 and 32..47, pairs[1] 16..31
    // and 48..63.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        _mm256_permute2x128_si256(pairs[0], pairs[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32),
                        _mm256_permute2x128_si256(pairs[0], pairs[1], 0x31));
}

// Truncated means of three of a whole chunk row, from its phases: 32 bytes
// in order. x0 and x1 unpacked as byte pairs and multiply-added with ones,
// x2 widened by an unpack with zero: groups 0..7 and 16..23 (low) or 8..15
// and 24..31 (high) as words, which the pack puts back in place.
inline __m256i h3_chunk(const chunk_constants &k, const phases &x) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = load_splat(k.ones);
    const __m256i third = load_splat(k.third);
    const __m256i low =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(x.v[0], x.v[1]), ones),
                         _mm256_unpacklo_epi8(x.v[2], zero));
    const __m256i high =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(x.v[0], x.v[1]), ones),
                         _mm256_unpackhi_epi8(x.v[2], zero));
    return _mm256_packus_epi16(_mm256_mulhi_epu16(low, third), _mm256_mulhi_epu16(high, third));
}

// ---- both forms -----------------------------------------------------------

// avg2 of neighbouring bytes: 32 bytes in, 16 out.
inline __m128i pair_means_32(const chunk_constants &k, __m256i bytes) {
    const __m256i sums = _mm256_maddubs_epi16(bytes, load_splat(k.ones));
    const __m256i means = _mm256_avg_epu16(sums, _mm256_setzero_si256());
    const __m256i packed = _mm256_packus_epi16(means, means);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}
// 16 bytes in, 8 out (in the low half).
inline __m128i pair_means_16(const chunk_constants &k, __m128i bytes) {
    const __m128i sums =
        _mm_maddubs_epi16(bytes, _mm_load_si128(reinterpret_cast<const __m128i *>(k.ones.lane)));
    const __m128i means = _mm_avg_epu16(sums, _mm_setzero_si128());
    return _mm_packus_epi16(means, means);
}

// Asks for the 96 bytes at `offset` of each strip row (two cache lines, which
// cover the one or two lines a chunk starts in and ends in) to be brought
// into L1. The chunk code is compute-bound (about 0.6 vector instructions per
// source byte), and on a frame that is not in the caches the hardware
// prefetchers alone leave its loads waiting for memory; asking for the next
// strip's chunk while this one is computed hides that. A prefetch is a hint:
// it reads nothing architecturally and never faults. Forced inline: GCC 12
// takes a function that only prefetches for pure and drops the calls to it
// (the TierObjects test checks that the prefetches are in the code).
__attribute__((always_inline)) inline void prefetch_chunk(const uint8_t *const rows[strip_rows],
                                                          size_t offset) {
    for (int i = 0; i < strip_rows; ++i) {
        const char *at = reinterpret_cast<const char *>(rows[i] + offset);
        _mm_prefetch(at, _MM_HINT_T0);
        _mm_prefetch(at + chunk_columns - 1, _MM_HINT_T0);
    }
}

// A strip that writes 1.5x and 3x rows splits its rows into phases (see the
// top of the file); every other strip works in row order.
constexpr bool phase_form(unsigned parts) {
    return (parts & part_1_5x) != 0 && (parts & part_3x) != 0;
}
// A whole chunk in phases stores G in phases too, as it has them: the 12x row
// then needs no gathers and the chunk no G in row order. The columns after
// the whole chunks keep theirs in row order (see copied_part_chunks).
constexpr bool g_in_phases(unsigned parts) {
    return phase_form(parts) && (parts & part_tested) == 0;
}

// A chunk row in the form `Form`: itself, or split into its phases.
template <typename Form>
inline Form split(const row3 &r) {
    if constexpr (std::is_same_v<Form, phases>)
        return phases_of(r);
    else
        return r;
}

// One chunk of a strip: the 96 source columns `rows` point at, into the
// targets `out` of this chunk; `Parts` names the targets written (see
// chunk_parts). `Form` is the form the horizontal stages take their groups
// in: row3 or phases. Forced inline: GCC keeps it out of line for its size,
// and the call per chunk passes its arguments through memory and reloads the
// row pointers and targets (docs/performance.md).
template <typename Form, unsigned Parts>
__attribute__((always_inline)) inline void chunk_in(const chunk_constants &k,
                                                    const uint8_t *const rows[strip_rows],
                                                    const targets &out) {
    const row3 a = avg_rows(load_row(rows[0]), load_row(rows[1]));
    const row3 b = avg_rows(load_row(rows[2]), load_row(rows[3]));
    const row3 c = avg_rows(load_row(rows[4]), load_row(rows[5]));
    const chunk_writes writes = writes_of<Parts>(out);
    // G for 12x in row order, unless it is stored in phases below (in row
    // form the compiler shares E, F and G with the deeper levels).
    constexpr bool g_phases = g_in_phases(Parts);
    if (!g_phases && writes.row_g) store_row(out.row_g, avg_rows(avg_rows(a, b), avg_rows(b, c)));
    const bool g_here = g_phases && writes.row_g;
    const Form fa = split<Form>(a), fb = split<Form>(b), fc = split<Form>(c);
    // The deeper levels first: their chains (E, F, G, the means of three,
    // the 6x pair means) are long and narrow, and the wide, independent 1.5x
    // work after them keeps the core busy while they finish.
    if (writes.rows_3x[0] || writes.rows_3x[1] || writes.row_6x || g_here) {
        const Form e = avg_rows(fa, fb);
        const Form f = avg_rows(fb, fc);
        if (writes.row_6x || g_here) {
            const Form g = avg_rows(e, f);
            if (g_here) store_row(out.row_g, g);
            if (writes.row_6x)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out.row_6x),
                                 pair_means_32(k, h3_chunk(k, g)));
        }
        if (writes.rows_3x[0])
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.rows_3x[0]), h3_chunk(k, e));
        if (writes.rows_3x[1])
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.rows_3x[1]), h3_chunk(k, f));
    }
    if (writes.any_1_5x) {
        const Form a_biased = biased(k, fa), b_biased = biased(k, fb), c_biased = biased(k, fc);
        if (writes.rows_1_5x[0]) r23_chunk(k, a_biased, out.rows_1_5x[0]);
        for (int i = 1; i <= 2; ++i) {
            if (!writes.rows_1_5x[i]) continue;
            const Form &upper = i == 1 ? a_biased : b_biased;
            const Form &lower = i == 1 ? b_biased : c_biased;
            Form blend;
            for (int j = 0; j < 3; ++j) blend.v[j] = b23_vertical(k, upper.v[j], lower.v[j]);
            r23_chunk(k, blend, out.rows_1_5x[i]);
        }
        if (writes.rows_1_5x[3]) r23_chunk(k, c_biased, out.rows_1_5x[3]);
    }
}

// A chunk of a strip in the form its parts choose (see phase_form).
template <unsigned Parts>
__attribute__((always_inline)) inline void strip_chunk(const chunk_constants &k,
                                                       const uint8_t *const rows[strip_rows],
                                                       const targets &out) {
    if constexpr (phase_form(Parts))
        chunk_in<phases, Parts>(k, rows, out);
    else
        chunk_in<row3, Parts>(k, rows, out);
}

// 8 destination samples of 12x from 96 columns of the two G rows, in the
// form `Form` (the mean of two is column-wise, so it keeps the form).
template <typename Form>
inline void twelve_x_chunk(const uint8_t *g_even, const uint8_t *g_odd, uint8_t *out) {
    const chunk_constants &k = constants();
    const Form d = avg_rows(load_row<Form>(g_even), load_row<Form>(g_odd));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out),
                     pair_means_16(k, pair_means_32(k, h3_chunk(k, d))));
}

// What the shared walk asks of this tier.
struct avx2_tier {
    using sample = uint8_t;
    static constexpr int chunk_columns = ::chunk_columns;
    static constexpr int chunk_output(int level) { return chunk_outputs[level]; }
    // Two G rows, then room for a T3 and a T6 row: the tier's scratch layout.
    static bool carve_scratch(const fused_kernel_plan *plan, pass_state *p) {
        namespace thirds = tallowmere::thirds;
        const size_t w = static_cast<size_t>(p->w);
        size_t offset = 0;
        p->g_rows[0] = thirds::carve(plan, &offset, w);
        p->g_rows[1] = p->g_rows[0] ? thirds::carve(plan, &offset, w) : nullptr;
        return p->g_rows[1] &&
               thirds::carve(plan, &offset, thirds::scratch_region_samples(thirds::region_t3, w)) &&
               thirds::carve(plan, &offset, thirds::scratch_region_samples(thirds::region_t6, w));
    }
    // The same chunk of the next strip (see carried_chunks).
    static constexpr size_t prefetch_bytes_ahead = 0;
    static constexpr auto constants = ::constants;
    template <unsigned Parts>
    __attribute__((always_inline)) static void chunk(const chunk_constants &k,
                                                     const uint8_t *const rows[strip_rows],
                                                     const targets &out, size_t offset) {
        prefetch_chunk(rows, offset);
        strip_chunk<Parts>(k, rows, out);
    }
    static constexpr auto twelve_x_chunk = ::twelve_x_chunk<row3>;
    static constexpr auto twelve_x_phase_chunk = ::twelve_x_chunk<phases>;
    static constexpr auto g_in_phases = ::g_in_phases;
    static constexpr auto part_chunks = copied_part_chunks<avx2_tier>;
    static constexpr auto twelve_x_row = copied_twelve_x_row<avx2_tier>;
};

}  // namespace

extern "C" FUSED_API void fused_kernel_thirds_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                                   const uint8_t *u, const uint8_t *v) {
    tallowmere::thirds::run_planes(plan, y, u, v, plane_pass<avx2_tier, fused_kernel_plan>);
}

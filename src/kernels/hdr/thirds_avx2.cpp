// 16-bit thirds downscale, AVX2 tier: the same samples as the scalar
// reference, on the shared thirds walk, a chunk of 48 source columns (three
// vectors per row, 16 three-column groups) at a time. All levels of a chunk
// come from its six loaded rows; only G goes to the pool (for 12x, one row
// per strip of a pair, in column order).
//
// The pair means A, B, C are split into their three phases x0, x1, x2 (the
// columns 3k, 3k+1, 3k+2 of group k, groups in order): each 128-bit lane of
// the three vectors is given 24 consecutive words by two dword blends and one
// lane permute, then each phase is two word blends and one byte shuffle. The
// vertical averages and blends work column by column, so E, F, G and the
// blended 1.5x rows are formed on the phases directly:
//   B23(p, q) = p + ((85 (q - p) + 128) >> 8) (arithmetic shift), which is
//     the rounded high product of q - p with 85 * 128 (mulhrs): exact for
//     samples up to 32767 (q - p fits a signed word);
//   the mean of three = the high half of (x0 + x1 + x2) * 21846 with a 16-bit
//     sum: exact for samples up to a third of 65535 (a sum that fits 16 bits),
//     the range the 16-bit pipeline's tiers agree on;
//   avg2 = the rounded word average, vertically and (as in the 16-bit pow2
//     tiers) of neighbouring pairs: exact for any sample.
// The columns after the last whole chunk go through the same chunk code on
// stack copies (thirds_vector.h). The U,V pairs of a semi-planar source are
// split by the 16-bit AVX2 de-interleave step. Only 12x uses the pool; a
// shortage there returns silently.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/common/hidden_constant.h"
#include "kernels/common/prefetch_after.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/thirds_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/hdr/deinterleave_avx2.h"
#include "kernels/hdr/pow2_halve16.h"
#include "kernels/sdr/thirds_vector.h"

using sample = uint16_t;
using targets = chunk_targets<sample>;
using pass_state = plane_pass_state<sample>;

constexpr int chunk_columns = 48;
// Destination samples of one chunk and row: 1.5x, 3x, 6x, 12x.
constexpr int chunk_outputs[4] = {32, 16, 8, 4};

// ---- constants ------------------------------------------------------------

// Byte shuffle of a phase: output word k (group k of the lane) from the word
// of the blend that holds column 3k + phase of the lane's 24.
struct phase_orders {
    alignas(32) int8_t order[3][32];
};
constexpr phase_orders make_orders() {
    phase_orders o{};
    for (int phase = 0; phase < 3; ++phase)
        for (int lane = 0; lane < 2; ++lane)
            for (int k = 0; k < 8; ++k) {
                const int word = (3 * k + phase) % 8;  // its place in s0, s1 or s2
                o.order[phase][16 * lane + 2 * k] = static_cast<int8_t>(2 * word);
                o.order[phase][16 * lane + 2 * k + 1] = static_cast<int8_t>(2 * word + 1);
            }
    return o;
}

struct chunk_constant_set {
    tallowmere::splat<uint16_t, 16> third;         // 21846 = 0x5556
    tallowmere::splat<uint16_t, 16> blend_weight;  // 85 * 128, for mulhrs
    phase_orders orders;
};
constexpr chunk_constant_set chunk_constant_table = {tallowmere::splat_of<uint16_t, 16>(0x5556),
                                                     tallowmere::splat_of<uint16_t, 16>(85 * 128),
                                                     make_orders()};

// The table, read from memory at each use (see hidden_constant.h).
inline const chunk_constant_set &constants() {
    return *tallowmere::hidden_constant(&chunk_constant_table);
}

inline __m256i load_const(const void *p) {
    return _mm256_load_si256(static_cast<const __m256i *>(p));
}

// ---- rows and phases -------------------------------------------------------

struct row3 {
    __m256i v[3];
};

inline row3 load_row(const uint16_t *p) {
    row3 r;
    for (int i = 0; i < 3; ++i)
        r.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 16 * i));
    return r;
}
inline void store_row(uint16_t *p, const row3 &r) {
    for (int i = 0; i < 3; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 16 * i), r.v[i]);
}
inline row3 avg_rows(const row3 &a, const row3 &b) {
    row3 r;
    for (int i = 0; i < 3; ++i) r.v[i] = _mm256_avg_epu16(a.v[i], b.v[i]);
    return r;
}

// The three phases of a chunk row, groups 0..15 in order.
struct phases {
    __m256i x[3];
};

// Word blend masks: in lane word i, s0 holds column i of the lane's 24 (phase
// i mod 3), s1 column 8 + i (phase (i + 2) mod 3), s2 column 16 + i (phase
// (i + 1) mod 3); a phase takes each word from the one holding it.
constexpr int mask_of(int phase, int shift) {
    int mask = 0;
    for (int i = 0; i < 8; ++i)
        if (i % 3 == (phase + shift) % 3) mask |= 1 << i;
    return mask;
}

template <int phase>
inline __m256i phase_of(const chunk_constant_set &k, __m256i s0, __m256i s1, __m256i s2) {
    const __m256i from_s1 = _mm256_blend_epi16(s0, s1, mask_of(phase, 1));
    const __m256i all = _mm256_blend_epi16(from_s1, s2, mask_of(phase, 2));
    return _mm256_shuffle_epi8(all, load_const(k.orders.order[phase]));
}

inline phases split(const chunk_constant_set &k, const row3 &r) {
    // Lane l of s0, s1, s2: columns 24 l + 0..7, 8..15, 16..23.
    const __m256i s0 = _mm256_blend_epi32(r.v[0], r.v[1], 0xF0);
    const __m256i s1 = _mm256_permute2x128_si256(r.v[0], r.v[2], 0x21);
    const __m256i s2 = _mm256_blend_epi32(r.v[1], r.v[2], 0xF0);
    return {{phase_of<0>(k, s0, s1, s2), phase_of<1>(k, s0, s1, s2), phase_of<2>(k, s0, s1, s2)}};
}

inline phases avg_phases(const phases &a, const phases &b) {
    phases r;
    for (int i = 0; i < 3; ++i) r.x[i] = _mm256_avg_epu16(a.x[i], b.x[i]);
    return r;
}

// B23(p, q) per word: p + ((85 (q - p) + 128) >> 8).
inline __m256i b23(const chunk_constant_set &k, __m256i p, __m256i q) {
    return _mm256_add_epi16(
        p, _mm256_mulhrs_epi16(_mm256_sub_epi16(q, p), load_const(k.blend_weight.lane)));
}

inline phases blend_phases(const chunk_constant_set &k, const phases &upper, const phases &lower) {
    phases r;
    for (int i = 0; i < 3; ++i) r.x[i] = b23(k, upper.x[i], lower.x[i]);
    return r;
}

// 3-to-2 resampler of a chunk row: 32 destination samples.
inline void r23_chunk(const chunk_constant_set &k, const phases &r, uint16_t *out) {
    const __m256i even = b23(k, r.x[0], r.x[1]);            // out[2k]
    const __m256i odd = b23(k, r.x[2], r.x[1]);             // out[2k + 1]
    const __m256i low = _mm256_unpacklo_epi16(even, odd);   // outputs 0..7 | 16..23
    const __m256i high = _mm256_unpackhi_epi16(even, odd);  // outputs 8..15 | 24..31
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16),
                        _mm256_permute2x128_si256(low, high, 0x31));
}

// Truncated means of three of a chunk row: 16 samples in order.
inline __m256i h3_chunk(const chunk_constant_set &k, const phases &r) {
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(r.x[0], r.x[1]), r.x[2]);
    return _mm256_mulhi_epu16(sum, load_const(k.third.lane));
}

// One chunk of a strip: the 48 source columns `rows` point at, into the
// targets `out` of this chunk; `Parts` names the targets written (see
// chunk_parts). Forced inline into the shared chunk loop, as in the 8-bit
// tier.
template <unsigned Parts>
__attribute__((always_inline)) inline void strip_chunk(const chunk_constant_set &k,
                                                       const uint16_t *const rows[strip_rows],
                                                       const targets &out) {
    const row3 a = avg_rows(load_row(rows[0]), load_row(rows[1]));
    const row3 b = avg_rows(load_row(rows[2]), load_row(rows[3]));
    const row3 c = avg_rows(load_row(rows[4]), load_row(rows[5]));
    const chunk_writes writes = writes_of<Parts>(out);
    const bool deep = writes.rows_3x[0] || writes.rows_3x[1] || writes.row_6x;
    if (writes.any_1_5x || deep) {
        const phases pa = split(k, a), pb = split(k, b), pc = split(k, c);
        if (writes.rows_1_5x[0]) r23_chunk(k, pa, out.rows_1_5x[0]);
        if (writes.rows_1_5x[1]) r23_chunk(k, blend_phases(k, pa, pb), out.rows_1_5x[1]);
        if (writes.rows_1_5x[2]) r23_chunk(k, blend_phases(k, pb, pc), out.rows_1_5x[2]);
        if (writes.rows_1_5x[3]) r23_chunk(k, pc, out.rows_1_5x[3]);
        if (deep) {
            const phases e = avg_phases(pa, pb), f = avg_phases(pb, pc);
            if (writes.rows_3x[0])
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.rows_3x[0]), h3_chunk(k, e));
            if (writes.rows_3x[1])
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.rows_3x[1]), h3_chunk(k, f));
            if (writes.row_6x)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out.row_6x),
                                 halve16(h3_chunk(k, avg_phases(e, f))));
        }
    }
    if (writes.row_g) store_row(out.row_g, avg_rows(avg_rows(a, b), avg_rows(b, c)));
}

// 4 destination samples of 12x from 48 columns of the two G rows.
inline void twelve_x_chunk(const uint16_t *g_even, const uint16_t *g_odd, uint16_t *out) {
    const chunk_constant_set &k = constants();
    const phases d = split(k, avg_rows(load_row(g_even), load_row(g_odd)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), halve8(halve16(h3_chunk(k, d))));
}

// Asks for the 96 bytes at `offset` of each strip row (two cache lines, which
// cover the one or two lines a chunk starts in and ends in) to be brought
// into L1, one strip ahead, as in the 8-bit tier (and forced inline for the
// same reason). A prefetch is a hint: it reads nothing architecturally and
// never faults.
__attribute__((always_inline)) inline void prefetch_chunk(const uint16_t *const rows[strip_rows],
                                                          size_t offset) {
    for (int i = 0; i < strip_rows; ++i) {
        const char *at = reinterpret_cast<const char *>(rows[i] + offset);
        _mm_prefetch(at, _MM_HINT_T0);
        _mm_prefetch(at + 2 * chunk_columns - 1, _MM_HINT_T0);
    }
}

// What the shared walk asks of this tier.
struct avx2_tier {
    using sample = uint16_t;
    static constexpr int chunk_columns = ::chunk_columns;
    static constexpr int chunk_output(int level) { return chunk_outputs[level]; }
    // Two G rows, then room for a T3 and a T6 row: the tier's scratch layout.
    static bool carve_scratch(const fused_hdr_kernel_plan *plan, pass_state *p) {
        namespace thirds = tallowmere::thirds;
        const size_t w = static_cast<size_t>(p->w);
        size_t offset = 0;
        p->g_rows[0] = reinterpret_cast<uint16_t *>(thirds::carve(plan, &offset, 2 * w));
        p->g_rows[1] = p->g_rows[0]
                           ? reinterpret_cast<uint16_t *>(thirds::carve(plan, &offset, 2 * w))
                           : nullptr;
        return p->g_rows[1] &&
               thirds::carve(plan, &offset,
                             2 * thirds::scratch_region_samples(thirds::region_t3, w)) &&
               thirds::carve(plan, &offset,
                             2 * thirds::scratch_region_samples(thirds::region_t6, w));
    }
    // The same chunk of the next strip (see carried_chunks).
    static constexpr size_t prefetch_bytes_ahead = 0;
    static constexpr auto constants = ::constants;
    template <unsigned Parts>
    __attribute__((always_inline)) static void chunk(const chunk_constant_set &k,
                                                     const uint16_t *const rows[strip_rows],
                                                     const targets &out, size_t offset) {
        prefetch_chunk(rows, offset);
        strip_chunk<Parts>(k, rows, out);
    }
    static constexpr auto twelve_x_chunk = ::twelve_x_chunk;
    // G in column order from every chunk: stored from the phases, which let
    // the 12x row skip its split, the ladder ran 11 % faster hot but 5-10 %
    // slower from memory (docs/performance.md).
    static constexpr bool g_in_phases(unsigned) { return false; }
    static constexpr auto part_chunks = copied_part_chunks<avx2_tier>;
    static constexpr auto twelve_x_row = copied_twelve_x_row<avx2_tier>;
};

}  // namespace

extern "C" FUSED_API void fused_kernel_thirds_hdr_avx2(const fused_hdr_kernel_plan *plan,
                                                       const uint16_t *y, const uint16_t *u,
                                                       const uint16_t *v) {
    namespace thirds = tallowmere::thirds;
    thirds::level_dest<uint16_t> luma[thirds::level_count], cb[thirds::level_count],
        cr[thirds::level_count];
    thirds::hdr_dests(plan, luma, cb, cr);
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_THIRDS,
                                plane_pass<avx2_tier, fused_hdr_kernel_plan>, luma, cb, cr,
                                deinterleave_rows);
}

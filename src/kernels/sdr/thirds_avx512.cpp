// Thirds downscale, AVX-512 tier: the same pixels as the scalar reference, a
// chunk of 192 source columns (three vectors per row) at a time. All levels of
// a chunk come from its six loaded rows; only G goes to the pool (for 12x,
// one row per strip of a pair).
//
// Horizontal stages pick the bytes of each three-column group with byte
// permutes across two vectors (VBMI), directly in destination order:
//   pair (x1, x0) of biased bytes as a word, multiply-added with (85, 171),
//     plus a constant = 171 x0 + 85 x1 + 128 (128..65408): B23 and the 3-to-2
//     resampler (see b23_weighted);
//   (x1, x0) times (1, 1) plus x2 = the sum of three (0..765), times 21846
//     high half = the truncated mean of three (exact for sums up to 32767);
//   pair sums averaged with 0 as unsigned words = avg2 of neighbours.
//
// The columns after the last whole chunk take one more chunk step under byte
// masks: loads read only the row's remaining bytes (the rest repeat the row's
// last sample, which gives the odd 1.5x chroma column its value as in the
// scalar edge step) and stores write only the destination samples that exist.
// Nothing is written past a destination row's width.
#include <cstdint>
#include <cstring>

#include "kernels/avx512_intrinsics.h"
#include "kernels/common/hidden_constant.h"
#include "kernels/common/prefetch_after.h"
#include "kernels/sdr/thirds_layout.h"
#include "tallowmere.h"

namespace {

constexpr int chunk_columns = 192;
// 16-bit lanes of one vector, for the splat constants.
constexpr int splat_words = 32;
// Destination samples of one chunk and row: 1.5x, 3x, 6x, 12x.
constexpr int chunk_outputs[4] = {128, 64, 32, 16};

#include "kernels/sdr/thirds_bytes.h"
#include "kernels/sdr/thirds_vector.h"

using targets = chunk_targets<uint8_t>;
using pass_state = plane_pass_state<uint8_t>;

inline __m512i load_splat(const splat16 &s) {
    return _mm512_load_si512(s.lane);
}

struct row3 {
    __m512i v[3];
};

inline uint64_t byte_mask(int64_t count) {
    if (count <= 0) return 0;
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

inline row3 load_row(const uint8_t *p) {
    row3 r;
    for (int i = 0; i < 3; ++i) r.v[i] = _mm512_loadu_si512(p + 64 * i);
    return r;
}
// The first `present` bytes of the row at p; the others repeat `fill`.
inline row3 load_row_part(const uint8_t *p, int64_t present, uint8_t fill) {
    row3 r;
    const __m512i repeated = _mm512_set1_epi8(static_cast<char>(fill));
    for (int i = 0; i < 3; ++i) {
        const uint64_t mask = byte_mask(present - 64 * i);
        r.v[i] = mask ? _mm512_mask_loadu_epi8(repeated, mask, p + 64 * i) : repeated;
    }
    return r;
}
// The first `present` bytes at p, the others zero.
inline row3 load_row_zero(const uint8_t *p, int64_t present) {
    row3 r;
    for (int i = 0; i < 3; ++i) {
        const uint64_t mask = byte_mask(present - 64 * i);
        r.v[i] = mask ? _mm512_maskz_loadu_epi8(mask, p + 64 * i) : _mm512_setzero_si512();
    }
    return r;
}
inline row3 avg_rows(const row3 &a, const row3 &b) {
    row3 r;
    for (int i = 0; i < 3; ++i) r.v[i] = _mm512_avg_epu8(a.v[i], b.v[i]);
    return r;
}

// Stores the first `count` bytes of `value` (0..64); in a whole chunk
// (`whole`) every count is 64 and the store is a plain one.
template <bool whole>
inline void store_part(uint8_t *p, __m512i value, int64_t count) {
    if (whole || count >= 64)
        _mm512_storeu_si512(p, value);
    else if (count > 0)
        _mm512_mask_storeu_epi8(p, byte_mask(count), value);
}

// Permute controls for a 32-group half of a chunk row: half 0 takes groups
// 0..31 from vectors 0 and 1 (chunk bytes 0..127), half 1 groups 32..63 from
// vectors 1 and 2 (chunk bytes 64..191). Output byte 2j (+1 when odd) of a
// half belongs to its group j.
struct permute_table {
    alignas(64) uint8_t index[2][64];
};

constexpr permute_table make_permute(pattern p) {
    permute_table t{};
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 64; ++i) {
            const int byte = pattern_byte(p, 32 * half + i / 2, i % 2 == 1);
            t.index[half][i] = static_cast<uint8_t>(byte < 0 ? 0 : byte - 64 * half);
        }
    return t;
}

constexpr permute_table permute_x1_x0 = make_permute(pattern::x1_x0);
constexpr permute_table permute_x1_x2 = make_permute(pattern::x1_x2);
constexpr permute_table permute_x2_zero = make_permute(pattern::x2_zero);
constexpr uint64_t even_bytes = 0x5555555555555555ull;

// Index 2i for byte i: the low bytes of the words of two vectors, in order.
struct low_bytes_table {
    alignas(64) uint8_t index[64];
};
constexpr low_bytes_table make_low_bytes() {
    low_bytes_table t{};
    for (int i = 0; i < 64; ++i) t.index[i] = static_cast<uint8_t>(2 * i);
    return t;
}
constexpr low_bytes_table low_bytes = make_low_bytes();

inline __m512i index_of(const uint8_t *table) {
    return _mm512_load_si512(table);
}

inline __m512i gather(const row3 &r, int half, const permute_table &t) {
    return _mm512_permutex2var_epi8(r.v[half], index_of(t.index[half]), r.v[half + 1]);
}

// The 1.5x path works on biased bytes x ^ 0x80 = x - 128, read as signed.
// With the weights as the unsigned operand, the multiply-add of a word whose
// low byte is q - 128 and high byte p - 128 with the bytes (85, 171) gives
// 85 q + 171 p - 32768, in -32768..32512, so it never saturates. Adding
// 0x8080 (wrapping) gives 171 p + 85 q + 128 in 128..65408 as an unsigned
// word, whose high byte is B23(p, q). Adding 0x0080 instead puts B23(p, q) +
// 128 mod 256 there: the biased form of the result, ready for the next
// stage. Biasing is a byte-wise XOR, so it commutes with the byte permutes.
inline __m512i b23_weighted(__m512i q_low_p_high_biased, const splat16 &offset) {
    return _mm512_add_epi16(
        _mm512_maddubs_epi16(load_splat(constants().b23_weights), q_low_p_high_biased),
        load_splat(offset));
}

inline row3 biased(const row3 &r) {
    row3 out;
    for (int i = 0; i < 3; ++i) out.v[i] = _mm512_xor_si512(r.v[i], load_splat(constants().bias));
    return out;
}

// B23(p, q) per column for one vector of each biased row, biased.
inline __m512i b23_vertical(__m512i p, __m512i q) {
    const __m512i lo =
        _mm512_srli_epi16(b23_weighted(_mm512_unpacklo_epi8(q, p), constants().b23_biased), 8);
    const __m512i hi =
        _mm512_srli_epi16(b23_weighted(_mm512_unpackhi_epi8(q, p), constants().b23_biased), 8);
    return _mm512_packus_epi16(lo, hi);  // per 128-bit lane, so back in column order
}

// 3-to-2 resampler of a biased chunk row: the first `count` of its 128
// outputs (all of them in a whole chunk). Returns the last vector stored,
// after which the chunk's next prefetch goes.
template <bool whole>
inline __m512i r23_chunk(const row3 &r, uint8_t *out, int64_t count) {
    const __m512i high_bytes = load_splat(constants().high_bytes);
    __m512i pairs = _mm512_setzero_si512();
    for (int half = 0; half < 2; ++half) {
        if (!whole && count - 64 * half <= 0) break;
        const __m512i left = b23_weighted(gather(r, half, permute_x1_x0), constants().bias);
        const __m512i right = b23_weighted(gather(r, half, permute_x1_x2), constants().bias);
        // Low byte out[2k] = left >> 8, high byte out[2k+1] = right >> 8.
        pairs = _mm512_ternarylogic_epi32(_mm512_srli_epi16(left, 8), right, high_bytes, 0xF8);
        store_part<whole>(out + 64 * half, pairs, count - 64 * half);
    }
    return pairs;
}

// Truncated means of three of a chunk row: 64 bytes in order.
inline __m512i h3_chunk(const row3 &r) {
    const __m512i ones = load_splat(constants().ones);
    const __m512i third = load_splat(constants().third);
    __m512i means[2];
    for (int half = 0; half < 2; ++half) {
        const __m512i two = _mm512_maddubs_epi16(gather(r, half, permute_x1_x0), ones);
        const __m512i third_sample = _mm512_maskz_permutex2var_epi8(
            even_bytes, r.v[half], index_of(permute_x2_zero.index[half]), r.v[half + 1]);
        means[half] = _mm512_mulhi_epu16(_mm512_add_epi16(two, third_sample), third);
    }
    return _mm512_permutex2var_epi8(means[0], index_of(low_bytes.index), means[1]);
}

// avg2 of neighbouring bytes: 64 bytes in, 32 out (in the low half; the
// high half repeats them).
inline __m512i pair_means(__m512i bytes) {
    const __m512i sums = _mm512_maddubs_epi16(bytes, load_splat(constants().ones));
    const __m512i means = _mm512_avg_epu16(sums, _mm512_setzero_si512());
    return _mm512_permutex2var_epi8(means, index_of(low_bytes.index), means);
}

// One chunk of a strip from its six loaded rows, into the targets `out`;
// `Parts` names the targets written (see chunk_parts). In a whole chunk
// (`whole`) the stores are plain ones; otherwise they are masked to the
// counts in `out`. The next strip's chunk is asked for through `prefetch`,
// a row after each output row (see staged_prefetch).
template <bool whole, unsigned Parts, typename Prefetch>
__attribute__((always_inline)) inline void strip_chunk(const row3 r[strip_rows], const targets &out,
                                                       Prefetch &prefetch) {
    const row3 a = avg_rows(r[0], r[1]);
    const row3 b = avg_rows(r[2], r[3]);
    const row3 c = avg_rows(r[4], r[5]);
    const chunk_writes writes = writes_of<Parts>(out);
    prefetch.next();
    if (writes.any_1_5x) {
        const row3 a_biased = biased(a), b_biased = biased(b), c_biased = biased(c);
        if (writes.rows_1_5x[0])
            prefetch.after(r23_chunk<whole>(a_biased, out.rows_1_5x[0], out.counts[0]));
        for (int i = 1; i <= 2; ++i) {
            if (!writes.rows_1_5x[i]) continue;
            const row3 &upper = i == 1 ? a_biased : b_biased;
            const row3 &lower = i == 1 ? b_biased : c_biased;
            row3 blend;
            for (int k = 0; k < 3; ++k) blend.v[k] = b23_vertical(upper.v[k], lower.v[k]);
            prefetch.after(r23_chunk<whole>(blend, out.rows_1_5x[i], out.counts[0]));
        }
        if (writes.rows_1_5x[3])
            prefetch.after(r23_chunk<whole>(c_biased, out.rows_1_5x[3], out.counts[0]));
    }
    if (!writes.rows_3x[0] && !writes.rows_3x[1] && !writes.row_6x && !writes.row_g) {
        prefetch.rest();
        return;
    }
    const row3 e = avg_rows(a, b);
    const row3 f = avg_rows(b, c);
    if (writes.rows_3x[0]) {
        const __m512i means = h3_chunk(e);
        store_part<whole>(out.rows_3x[0], means, out.counts[1]);
        prefetch.after(means);
    }
    if (writes.rows_3x[1]) {
        const __m512i means = h3_chunk(f);
        store_part<whole>(out.rows_3x[1], means, out.counts[1]);
        prefetch.after(means);
    }
    if (!writes.row_6x && !writes.row_g) {
        prefetch.rest();
        return;
    }
    const row3 g = avg_rows(e, f);
    if (writes.row_6x) {  // 32 outputs: a masked store even in a whole chunk
        const __m512i means = pair_means(h3_chunk(g));
        store_part<false>(out.row_6x, means, whole ? chunk_outputs[2] : out.counts[2]);
        prefetch.after(means);
    }
    if (writes.row_g)
        for (int i = 0; i < 3; ++i)
            store_part<whole>(out.row_g + 64 * i, g.v[i], out.g_count - 64 * i);
    prefetch.rest();
}

// The columns after the whole chunks: one more chunk step under byte masks.
void part_chunks(const pass_state &p, const uint8_t *const rows[strip_rows], int64_t t,
                 int64_t limit_1_5x, int64_t limit_3x, const bool want[4], uint8_t *g_row) {
    for (int64_t chunk = p.whole_chunks, column = chunk_columns * p.whole_chunks; column < p.w;
         column += chunk_columns, ++chunk) {
        const int64_t present = min64(p.w - column, chunk_columns);
        targets out = {};
        bool any = false;
        for (int level = 0; level < 4; ++level) {
            out.counts[level] = want[level] ? min64(p.counts[level] - chunk_outputs[level] * chunk,
                                                    chunk_outputs[level])
                                            : 0;
            any |= out.counts[level] > 0;
        }
        if (out.counts[0] > 0)
            for (int i = 0; i < 4; ++i)
                if (4 * t + i < limit_1_5x)
                    out.rows_1_5x[i] = dest_at(p.dests[0], 4 * t + i, 128 * chunk);
        if (out.counts[1] > 0)
            for (int i = 0; i < 2; ++i)
                if (2 * t + i < limit_3x)
                    out.rows_3x[i] = dest_at(p.dests[1], 2 * t + i, 64 * chunk);
        if (out.counts[2] > 0) out.row_6x = dest_at(p.dests[2], t, 32 * chunk);
        if (g_row) {
            out.row_g = g_row + column;
            out.g_count = present;
            any = true;
        }
        if (!any) break;
        row3 r[strip_rows];
        for (int i = 0; i < strip_rows; ++i)
            r[i] = load_row_part(rows[i] + column, present, rows[i][p.w - 1]);
        no_prefetch none;
        strip_chunk<false, all_parts | part_tested>(r, out, none);
    }
}

// 12x row `row` from the two G rows of a strip pair.
void twelve_x_row(const pass_state &p, int64_t row) {
    for (int64_t column = 0, done = 0; done < p.counts[3]; column += chunk_columns, done += 16) {
        const int64_t present = min64(p.w - column, chunk_columns);
        const bool whole = present == chunk_columns;
        const row3 even =
            whole ? load_row(p.g_rows[0] + column) : load_row_zero(p.g_rows[0] + column, present);
        const row3 odd =
            whole ? load_row(p.g_rows[1] + column) : load_row_zero(p.g_rows[1] + column, present);
        const row3 d = avg_rows(even, odd);
        const __m512i t6 = pair_means(h3_chunk(d));  // 32 bytes
        store_part<false>(dest_at(p.dests[3], row, done), pair_means(t6),
                          min64(p.counts[3] - done, 16));
    }
}

// What the shared walk asks of this tier.
struct avx512_tier {
    using sample = uint8_t;
    static constexpr int chunk_columns = ::chunk_columns;
    static constexpr int chunk_output(int level) { return chunk_outputs[level]; }
    // Two G rows: the tier's scratch layout.
    static bool carve_scratch(const fused_kernel_plan *plan, pass_state *p) {
        const size_t w = static_cast<size_t>(p->w);
        size_t offset = 0;
        p->g_rows[0] = carve(plan, &offset, w);
        p->g_rows[1] = p->g_rows[0] ? carve(plan, &offset, w) : nullptr;
        return p->g_rows[1] != nullptr;
    }
    // About 6 KiB on in the walk: five chunks (see carried_chunks).
    static constexpr size_t prefetch_bytes_ahead = 6144;
    static constexpr auto constants = ::constants;
    // Plain loads and stores; the helpers read the constant table themselves.
    // The three lines of the next strip's chunk in each row are asked for
    // between the output rows.
    template <unsigned Parts>
    __attribute__((always_inline)) static void chunk(const chunk_constants &,
                                                     const uint8_t *const rows[strip_rows],
                                                     const targets &out, size_t offset) {
        row3 r[strip_rows];
        for (int i = 0; i < strip_rows; ++i) r[i] = load_row(rows[i]);
        staged_prefetch<uint8_t, 3> prefetch{rows, offset, 0};
        strip_chunk<true, Parts>(r, out, prefetch);
    }
    static constexpr auto part_chunks = ::part_chunks;
    static constexpr auto twelve_x_row = ::twelve_x_row;
};

}  // namespace

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_kernel_thirds_avx512)(const fused_kernel_plan *plan,
                                                                      const uint8_t *y,
                                                                      const uint8_t *u,
                                                                      const uint8_t *v) {
    tallowmere::thirds::run_planes(plan, y, u, v, plane_pass<avx512_tier, fused_kernel_plan>);
}

// 16-bit thirds downscale, AVX-512 tier: the same samples as the scalar
// reference, on the shared thirds walk, a chunk of 96 source columns (three
// vectors per row, 32 three-column groups) at a time. All levels of a chunk
// come from its six loaded rows; only G goes to the pool (for 12x, one row
// per strip of a pair, in column order).
//
// The pair means A, B, C are split into their three phases x0, x1, x2 (the
// columns 3k, 3k+1, 3k+2 of group k, groups in order) by two-table word
// permutes; the vertical averages and blends work column by column, so E, F,
// G and the blended 1.5x rows are formed on the phases. The arithmetic is
// the 16-bit AVX2 tier's:
//   B23(p, q) = p + mulhrs(q - p, 85 * 128): exact for samples up to 32767;
//   the mean of three = the high half of (x0 + x1 + x2) * 21846 with a 16-bit
//     sum: exact for samples up to a third of 65535;
//   avg2 = the rounded word average, vertically and of the even and odd
//     words of a row, gathered by word permutes: exact for any sample.
// The columns after the last whole chunk take one more chunk step under
// word masks: loads read only the row's remaining samples (the rest repeat
// the row's last sample, which gives the odd 1.5x chroma column its value as
// in the scalar edge step) and stores write only the destination samples that
// exist. Nothing is read or written outside a row. The U,V pairs of a
// semi-planar source are split by the 16-bit AVX-512 de-interleave step.
// Only 12x uses the pool; a shortage there returns silently.
#include <cstddef>
#include <cstdint>
#include <cstring>

// GCC 12 reports the self-initialised placeholder of its own 512-to-256-bit
// cast as possibly uninitialised (a false positive fixed in GCC 13); the
// pragma must precede the header that defines it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "kernels/avx512_intrinsics.h"
#include "kernels/common/hidden_constant.h"
#include "kernels/common/prefetch_after.h"
#include "kernels/hdr/chroma_source.h"
#include "kernels/sdr/thirds_layout.h"
#include "tallowmere.h"

namespace {

#include "kernels/hdr/deinterleave_avx512.h"
#include "kernels/sdr/thirds_vector.h"

using sample = uint16_t;
using targets = chunk_targets<sample>;
using pass_state = plane_pass_state<sample>;

constexpr int chunk_columns = 96;
// Destination samples of one chunk and row: 1.5x, 3x, 6x, 12x.
constexpr int chunk_outputs[4] = {64, 32, 16, 8};

// ---- constants ------------------------------------------------------------

// Word permute indices: per phase, group k's column 3k + phase from vectors
// 0 and 1 (`low`, columns 0..63) and from vectors 1 and 2 (`high`, columns
// 32..95, for the groups past column 63); the 3-to-2 interleave of the even
// and odd outputs; the even and odd words of a vector.
struct index_table {
    alignas(64) uint16_t low[3][32];
    alignas(64) uint16_t high[3][32];
    alignas(64) uint16_t interleave[2][32];
    alignas(64) uint16_t even[32];
    alignas(64) uint16_t odd[32];
};
constexpr index_table make_indices() {
    index_table t{};
    for (int phase = 0; phase < 3; ++phase)
        for (int k = 0; k < 32; ++k) {
            const int column = 3 * k + phase;
            t.low[phase][k] = static_cast<uint16_t>(column < 64 ? column : 0);
            t.high[phase][k] = static_cast<uint16_t>(column >= 32 ? column - 32 : 0);
        }
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 32; ++i)
            t.interleave[half][i] = static_cast<uint16_t>(16 * half + i / 2 + (i % 2 ? 32 : 0));
    for (int i = 0; i < 32; ++i) {
        t.even[i] = static_cast<uint16_t>(2 * i % 32);
        t.odd[i] = static_cast<uint16_t>((2 * i + 1) % 32);
    }
    return t;
}
constexpr index_table indices = make_indices();

// Groups whose column lies past 63, per phase: they come from the high pair.
constexpr __mmask32 high_groups(int phase) {
    uint32_t mask = 0;
    for (int k = 0; k < 32; ++k)
        if (3 * k + phase >= 64) mask |= 1u << k;
    return mask;
}

struct chunk_constant_set {
    tallowmere::splat<uint16_t, 32> third;         // 21846 = 0x5556
    tallowmere::splat<uint16_t, 32> blend_weight;  // 85 * 128, for mulhrs
};
constexpr chunk_constant_set chunk_constant_table = {tallowmere::splat_of<uint16_t, 32>(0x5556),
                                                     tallowmere::splat_of<uint16_t, 32>(85 * 128)};

// The tables, read from memory at each use (see hidden_constant.h).
inline const chunk_constant_set &constants() {
    return *tallowmere::hidden_constant(&chunk_constant_table);
}
inline const index_table &index_of() {
    return *tallowmere::hidden_constant(&indices);
}

// ---- rows and phases -------------------------------------------------------

struct row3 {
    __m512i v[3];
};

// Mask of the low `count` words, count clamped to 0..32.
inline __mmask32 word_mask(int64_t count) {
    if (count <= 0) return 0;
    return count >= 32 ? ~__mmask32{0} : (__mmask32{1} << count) - 1;
}

inline row3 load_row(const uint16_t *p) {
    row3 r;
    for (int i = 0; i < 3; ++i) r.v[i] = _mm512_loadu_si512(p + 32 * i);
    return r;
}
// The first `present` samples of the row at p; the others repeat `fill`.
inline row3 load_row_part(const uint16_t *p, int64_t present, uint16_t fill) {
    row3 r;
    const __m512i repeated = _mm512_set1_epi16(static_cast<short>(fill));
    for (int i = 0; i < 3; ++i) {
        const __mmask32 mask = word_mask(present - 32 * i);
        r.v[i] = mask ? _mm512_mask_loadu_epi16(repeated, mask, p + 32 * i) : repeated;
    }
    return r;
}
// The first `present` samples at p, the others zero.
inline row3 load_row_zero(const uint16_t *p, int64_t present) {
    row3 r;
    for (int i = 0; i < 3; ++i) {
        const __mmask32 mask = word_mask(present - 32 * i);
        r.v[i] = mask ? _mm512_maskz_loadu_epi16(mask, p + 32 * i) : _mm512_setzero_si512();
    }
    return r;
}
inline row3 avg_rows(const row3 &a, const row3 &b) {
    row3 r;
    for (int i = 0; i < 3; ++i) r.v[i] = _mm512_avg_epu16(a.v[i], b.v[i]);
    return r;
}

// Stores the first `count` words of `value` (0..32); in a whole chunk
// (`whole`) every count is 32 and the store is a plain one.
template <bool whole>
inline void store_part(uint16_t *p, __m512i value, int64_t count) {
    if (whole || count >= 32)
        _mm512_storeu_si512(p, value);
    else if (count > 0)
        _mm512_mask_storeu_epi16(p, word_mask(count), value);
}

struct phases {
    __m512i x[3];
};

template <int phase>
inline __m512i phase_of(const index_table &t, const row3 &r) {
    const __m512i low = _mm512_permutex2var_epi16(r.v[0], _mm512_load_si512(t.low[phase]), r.v[1]);
    const __m512i high =
        _mm512_permutex2var_epi16(r.v[1], _mm512_load_si512(t.high[phase]), r.v[2]);
    return _mm512_mask_blend_epi16(high_groups(phase), low, high);
}

inline phases split(const row3 &r) {
    const index_table &t = index_of();
    return {{phase_of<0>(t, r), phase_of<1>(t, r), phase_of<2>(t, r)}};
}

inline phases avg_phases(const phases &a, const phases &b) {
    phases r;
    for (int i = 0; i < 3; ++i) r.x[i] = _mm512_avg_epu16(a.x[i], b.x[i]);
    return r;
}

// B23(p, q) per word: p + ((85 (q - p) + 128) >> 8).
inline __m512i b23(__m512i p, __m512i q) {
    return _mm512_add_epi16(p,
                            _mm512_mulhrs_epi16(_mm512_sub_epi16(q, p),
                                                _mm512_load_si512(constants().blend_weight.lane)));
}

inline phases blend_phases(const phases &upper, const phases &lower) {
    phases r;
    for (int i = 0; i < 3; ++i) r.x[i] = b23(upper.x[i], lower.x[i]);
    return r;
}

// 3-to-2 resampler of a chunk row: the first `count` of its 64 outputs (all
// of them in a whole chunk). Returns the last vector stored, after which the
// chunk's next prefetch goes.
template <bool whole>
inline __m512i r23_chunk(const phases &r, uint16_t *out, int64_t count) {
    const index_table &t = index_of();
    const __m512i even = b23(r.x[0], r.x[1]);  // out[2k]
    const __m512i odd = b23(r.x[2], r.x[1]);   // out[2k + 1]
    __m512i samples = _mm512_setzero_si512();
    for (int half = 0; half < 2; ++half) {
        if (!whole && count - 32 * half <= 0) break;
        samples = _mm512_permutex2var_epi16(even, _mm512_load_si512(t.interleave[half]), odd);
        store_part<whole>(out + 32 * half, samples, count - 32 * half);
    }
    return samples;
}

// Truncated means of three of a chunk row: 32 samples in order.
inline __m512i h3_chunk(const phases &r) {
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(r.x[0], r.x[1]), r.x[2]);
    return _mm512_mulhi_epu16(sum, _mm512_load_si512(constants().third.lane));
}

// avg2 of neighbouring words: 32 in, 16 out in the low half.
inline __m512i pair_means(__m512i words) {
    const index_table &t = index_of();
    return _mm512_avg_epu16(_mm512_permutexvar_epi16(_mm512_load_si512(t.even), words),
                            _mm512_permutexvar_epi16(_mm512_load_si512(t.odd), words));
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
    const bool deep = writes.rows_3x[0] || writes.rows_3x[1] || writes.row_6x;
    prefetch.next();
    if (writes.any_1_5x || deep) {
        const phases pa = split(a), pb = split(b), pc = split(c);
        if (writes.rows_1_5x[0])
            prefetch.after(r23_chunk<whole>(pa, out.rows_1_5x[0], out.counts[0]));
        if (writes.rows_1_5x[1])
            prefetch.after(r23_chunk<whole>(blend_phases(pa, pb), out.rows_1_5x[1], out.counts[0]));
        if (writes.rows_1_5x[2])
            prefetch.after(r23_chunk<whole>(blend_phases(pb, pc), out.rows_1_5x[2], out.counts[0]));
        if (writes.rows_1_5x[3])
            prefetch.after(r23_chunk<whole>(pc, out.rows_1_5x[3], out.counts[0]));
        if (deep) {
            const phases e = avg_phases(pa, pb), f = avg_phases(pb, pc);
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
            if (writes.row_6x) {  // 16 outputs: a masked store even in a whole chunk
                const __m512i means = pair_means(h3_chunk(avg_phases(e, f)));
                store_part<false>(out.row_6x, means, whole ? chunk_outputs[2] : out.counts[2]);
                prefetch.after(means);
            }
        }
    }
    if (writes.row_g) {
        const row3 g = avg_rows(avg_rows(a, b), avg_rows(b, c));
        for (int i = 0; i < 3; ++i)
            store_part<whole>(out.row_g + 32 * i, g.v[i], out.g_count - 32 * i);
    }
    prefetch.rest();
}

// The columns after the whole chunks: one more chunk step under word masks.
void part_chunks(const pass_state &p, const uint16_t *const rows[strip_rows], int64_t t,
                 int64_t limit_1_5x, int64_t limit_3x, const bool want[4], uint16_t *g_row) {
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
                    out.rows_1_5x[i] = dest_at(p.dests[0], 4 * t + i, chunk_outputs[0] * chunk);
        if (out.counts[1] > 0)
            for (int i = 0; i < 2; ++i)
                if (2 * t + i < limit_3x)
                    out.rows_3x[i] = dest_at(p.dests[1], 2 * t + i, chunk_outputs[1] * chunk);
        if (out.counts[2] > 0) out.row_6x = dest_at(p.dests[2], t, chunk_outputs[2] * chunk);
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
    for (int64_t column = 0, done = 0; done < p.counts[3];
         column += chunk_columns, done += chunk_outputs[3]) {
        const int64_t present = min64(p.w - column, chunk_columns);
        const bool whole = present == chunk_columns;
        const row3 even =
            whole ? load_row(p.g_rows[0] + column) : load_row_zero(p.g_rows[0] + column, present);
        const row3 odd =
            whole ? load_row(p.g_rows[1] + column) : load_row_zero(p.g_rows[1] + column, present);
        const __m512i t6 = pair_means(h3_chunk(split(avg_rows(even, odd))));  // 16 words
        store_part<false>(dest_at(p.dests[3], row, done), pair_means(t6),
                          min64(p.counts[3] - done, chunk_outputs[3]));
    }
}

// What the shared walk asks of this tier.
struct avx512_tier {
    using sample = uint16_t;
    static constexpr int chunk_columns = ::chunk_columns;
    static constexpr int chunk_output(int level) { return chunk_outputs[level]; }
    // Two G rows: the tier's scratch layout.
    static bool carve_scratch(const fused_hdr_kernel_plan *plan, pass_state *p) {
        const size_t w = static_cast<size_t>(p->w);
        size_t offset = 0;
        p->g_rows[0] = reinterpret_cast<uint16_t *>(carve(plan, &offset, 2 * w));
        p->g_rows[1] =
            p->g_rows[0] ? reinterpret_cast<uint16_t *>(carve(plan, &offset, 2 * w)) : nullptr;
        return p->g_rows[1] != nullptr;
    }
    // About 6 KiB on in the walk: five chunks (see carried_chunks).
    static constexpr size_t prefetch_bytes_ahead = 6144;
    static constexpr auto constants = ::constants;
    // Plain loads and stores; the helpers read the constant tables themselves.
    // The three lines (192 bytes) of the next strip's chunk in each row are
    // asked for between the output rows, as in the 8-bit tier.
    template <unsigned Parts>
    __attribute__((always_inline)) static void chunk(const chunk_constant_set &,
                                                     const uint16_t *const rows[strip_rows],
                                                     const targets &out, size_t offset) {
        row3 r[strip_rows];
        for (int i = 0; i < strip_rows; ++i) r[i] = load_row(rows[i]);
        staged_prefetch<uint16_t, 3> prefetch{rows, offset, 0};
        strip_chunk<true, Parts>(r, out, prefetch);
    }
    static constexpr auto part_chunks = ::part_chunks;
    static constexpr auto twelve_x_row = ::twelve_x_row;
};

}  // namespace

extern "C" FUSED_API void TM_AVX512_ENTRY(fused_kernel_thirds_hdr_avx512)(
    const fused_hdr_kernel_plan *plan, const uint16_t *y, const uint16_t *u, const uint16_t *v) {
    namespace thirds = tallowmere::thirds;
    thirds::level_dest<uint16_t> luma[thirds::level_count], cb[thirds::level_count],
        cr[thirds::level_count];
    thirds::hdr_dests(plan, luma, cb, cr);
    tallowmere::hdr::run_planes(plan, y, u, v, FUSED_FAMILY_THIRDS,
                                plane_pass<avx512_tier, fused_hdr_kernel_plan>, luma, cb, cr,
                                deinterleave_rows);
}

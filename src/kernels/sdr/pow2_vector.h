// What the pow2 vector tiers (AVX2, AVX-512; 8-bit and 16-bit samples)
// share: the walk over one plane (the scratch carve, the strips, the
// distance to the next strip for prefetching, the switch from the run-time
// set of produced levels to the templates), the column blocks of every strip
// and the block of the columns after them (pow2_blocks.h), and the
// bytes-1 splat the 8-bit multiply-add halvings sum pairs with. A tier
// supplies its vectors and arithmetic through a struct of static members,
// `Lanes` (listed in pow2_blocks.h). Included inside each tier file's
// anonymous namespace (after <cstring>, pow2_layout.h and the tier's
// intrinsics header), so that every function and instantiation here is the
// tier's own, compiled with its flags, and never merged with another tier's.

using tallowmere::pow2::max_levels;

#include "kernels/sdr/pow2_blocks.h"

// The bytes 1 of the multiply-add halvings, 64 of them; read from memory
// once per strip and passed down (see hidden_constant.h).
constexpr tallowmere::splat<uint8_t, 64> bytes_1 = tallowmere::splat_of<uint8_t, 64>(1);
inline const uint8_t *hidden_ones() {
    return tallowmere::hidden_constant(&bytes_1)->lane;
}

// strip_blocks for a run-time set of produced levels (bit L for level L,
// at least one of levels 1 to 4): one instance per set, so that a block's
// code holds only the levels the strip writes and tests none at run time.
template <typename Lanes, uint32_t... P>
void strip_blocks_of(uint32_t produced, const typename Lanes::sample *strip, size_t stride,
                     size_t width, const tallowmere::pow2::strip_rows<typename Lanes::sample> &out,
                     size_t next_strip, std::integer_sequence<uint32_t, P...>) {
    using blocks_fn =
        void (*)(const typename Lanes::sample *, size_t, size_t,
                 const tallowmere::pow2::strip_rows<typename Lanes::sample> &, size_t);
    // Index k holds the set 2k (level bits 1 to 4); k = 0, no level, is never asked for.
    static constexpr blocks_fn table[] = {&strip_blocks<Lanes, 2 * (P | (P == 0))>...};
    table[produced >> 1](strip, stride, width, out, next_strip);
}
template <typename Lanes>
void strip_blocks_for(uint32_t produced, const typename Lanes::sample *strip, size_t stride,
                      size_t width, const tallowmere::pow2::strip_rows<typename Lanes::sample> &out,
                      size_t next_strip) {
    strip_blocks_of<Lanes>(produced, strip, stride, width, out, next_strip,
                           std::make_integer_sequence<uint32_t, 16>());
}

// One plane pass of the tier. A scratch shortage returns silently: the
// pool is carved as in the scalar reference, which works through it (the
// blocks need none of it), so every tier runs out of it on the same plans.
// Split column order when level 1 is produced (see first_halving in
// pow2_blocks.h). Plan: the SDR or the 16-bit kernel plan.
template <typename Lanes, typename Plan>
void plane_pass(const Plan *plan, const typename Lanes::sample *src, int32_t width, int32_t height,
                int32_t stride,
                const tallowmere::pow2::level_target<typename Lanes::sample>
                    targets[tallowmere::pow2::max_levels + 1]) {
    namespace pow2 = tallowmere::pow2;
    using S = typename Lanes::sample;
    const int depth = pow2::depth_of(plan->steps_mask);
    if (depth == 0) return;
    const size_t a = static_cast<size_t>(width);
    pow2::scratch_rows<S> rows{};
    if (!pow2::carve_scratch(plan, depth, a, &rows)) return;
    const uint32_t produced = pow2::produced_levels(plan->steps_mask);
    const int strip_rows_count = 1 << depth;
    const int strips = height / strip_rows_count;
    const size_t source_stride = static_cast<size_t>(stride);

    pow2::strip_rows<S> out = pow2::first_strip_rows(targets, depth);
    for (int t = 0; t < strips; ++t) {
        const S *strip = src + static_cast<size_t>(t) * strip_rows_count * source_stride;
        const size_t next_strip = t + 1 < strips ? strip_rows_count * source_stride : 0;
        strip_blocks_for<Lanes>(produced, strip, source_stride, a, out, next_strip);
        pow2::next_strip_rows(&out, depth);
    }
}

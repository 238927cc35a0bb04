// Planning of the upscale chain (2x levels up to 32x), the 1.5x tail and the
// two line buffers the upscale kernel reuses every frame.
#include "common/alloc.h"
#include "scaler/scaler_internal.h"

namespace tallowmere {
namespace {

// Applies to width and height separately and is inclusive: a side of 16384 passes, 16385 is
// refused.
constexpr int64_t size_cap = 16384;

// Each round clears the lowest set bit, so the loop runs once per set bit: 0b1011 takes three
// rounds, and 0 gives 0.
int popcount(uint32_t value) {
    int count = 0;
    for (; value; value &= value - 1) ++count;
    return count;
}

}  // namespace

// Every rejection is a warning plus a bit OR-ed into *result, so bits already set by the caller
// survive. Outputs planned before a rejection stay valid.
void plan_upscale_outputs(fused_scaler *s, kernel_tier tier, int32_t *result) {
    for (fused_output &out : s->upscale_outputs) out = fused_output{};
    s->upscale_produced_flags = 0;
    s->upscale_tail_produced = 0;

    // The flags are used as a depth, not as positions: 0b111 plans 2x, 4x and 8x, because three
    // bits are set.
    const int levels = popcount(s->upscale_flags);
    // Sizes in 64 bits: a huge effective size must be capped, never wrapped.
    const int64_t base_w = s->effective_width;
    const int64_t base_h = s->effective_height;
    const int32_t fallback = tier == kernel_tier::scalar ? 1 : 0;

    // Runs from shallow to deep because each level looks at the produced bit of the one before.
    // With an effective width of 1920, level 3 is 15360 wide and fits, while level 4 would be
    // 30720 and is refused.
    for (int level = 1; level <= levels; ++level) {
        const int factor = 1 << level;
        const int64_t w = base_w << level;
        const int64_t h = base_h << level;
        if (w > size_cap || h > size_cap) {
            fused_log(
                &s->warning_sink, FUSED_LOG_WARNING,
                "tallowmere: upscale level %dx rejected: output %lldx%lld exceeds size cap %d\n",
                factor, static_cast<long long>(w), static_cast<long long>(h),
                static_cast<int>(size_cap));
            *result |= FUSED_RESULT_REJECTED;
            // Going on instead of leaving the loop gives each deeper requested level its own
            // warning.
            continue;
        }
        // Each level is computed from the one below it; without that level
        // this one would never be written.
        if (level >= 2 && !(s->upscale_produced_flags & (1u << (level - 2)))) {
            fused_log(
                &s->warning_sink, FUSED_LOG_WARNING,
                "tallowmere: upscale level %dx rejected: level %dx below it was not produced\n",
                factor, factor / 2);
            *result |= FUSED_RESULT_REJECTED;
            continue;
        }
        // Level n lives in entry n - 1 and in bit n - 1 of the produced flags, so 2x to 32x take
        // entries 0 to 4.
        fused_output *out = &s->upscale_outputs[level - 1];
        if (!allocate_output_planes(out, w, h)) {
            fused_log(&s->warning_sink, FUSED_LOG_WARNING,
                      "tallowmere: upscale level %dx rejected: out-of-memory\n", factor);
            *result |= FUSED_RESULT_REJECTED;
            continue;
        }
        out->scalar_fallback = fallback;
        // Set only once the planes exist, since the next level and the tail both take this bit as
        // proof that their source is there.
        s->upscale_produced_flags |= 1u << (level - 1);
    }

    if (!s->upscale_tail_1_5x) return;
    // With no 2x levels the tail has nothing to wait for and scales the effective size directly.
    if (levels >= 1 && !(s->upscale_produced_flags & (1u << (levels - 1)))) {
        fused_log(
            &s->warning_sink, FUSED_LOG_WARNING,
            "tallowmere: upscale 1.5x tail rejected: deepest pow2 level %dx was not achieved\n",
            1 << levels);
        *result |= FUSED_RESULT_REJECTED;
        return;
    }
    const int64_t bw = base_w << levels;
    const int64_t bh = base_h << levels;
    const int64_t tw = 3 * bw / 2;
    const int64_t th = 3 * bh / 2;
    // Tests the tripled size before halving, against 32769. A base of 10923 gives exactly 32769,
    // which halves to 16384 and passes; 10924 gives 32772 and is refused.
    if (3 * bw > 2 * size_cap + 1 || 3 * bh > 2 * size_cap + 1) {
        fused_log(&s->warning_sink, FUSED_LOG_WARNING,
                  "tallowmere: upscale 1.5x tail rejected: output %lldx%lld exceeds size cap %d\n",
                  static_cast<long long>(tw), static_cast<long long>(th),
                  static_cast<int>(size_cap));
        *result |= FUSED_RESULT_REJECTED;
        return;
    }
    // Evenness is tested on the halved result: a base side of 4 gives 6 and passes, 6 gives 9 and
    // is refused.
    if ((tw & 1) || (th & 1)) {
        fused_log(&s->warning_sink, FUSED_LOG_WARNING,
                  "tallowmere: upscale 1.5x tail rejected: output %lldx%lld has odd dimension\n",
                  static_cast<long long>(tw), static_cast<long long>(th));
        *result |= FUSED_RESULT_REJECTED;
        return;
    }
    // The tail's entry is fixed, however many levels come before it.
    fused_output *tail = &s->upscale_outputs[5];
    if (!allocate_output_planes(tail, tw, th)) {
        fused_log(&s->warning_sink, FUSED_LOG_WARNING,
                  "tallowmere: upscale 1.5x tail rejected: out-of-memory\n");
        *result |= FUSED_RESULT_REJECTED;
        return;
    }
    tail->scalar_fallback = fallback;
    s->upscale_tail_produced = 1;
}

// Reads the mask, level count and tail flag from the plan, so they must be filled in first.
// Without a tail the level count must be at least 1, because the shift below uses levels - 1.
void allocate_upscale_lines(const fused_scaler *s, fused_kernel_plan *plan) {
    if (plan->upscale_mask == 0) return;
    const int levels = plan->upscale_levels;
    const uint64_t width = static_cast<uint64_t>(s->effective_width);
    // The widest row any stage reads: the tail's source, else level N's source.
    const uint64_t line = plan->upscale_tail ? width << levels : width << (levels - 1);
    // Padding the line keeps the second one 64-byte aligned too: a line of 1000 becomes 1024, and
    // up_line1 starts at byte 1024 of a 2048-byte block.
    const uint64_t padded = round_up(line, 64);
    uint8_t *block = static_cast<uint8_t *>(alloc_aligned(2 * padded, 64));
    if (!block) {
        fused_log(&s->warning_sink, FUSED_LOG_WARNING,
                  "tallowmere: failed to allocate upscale scratch buffer\n");
        // Nothing is returned to the caller: a failure shows only in the warning and in line
        // pointers left as they were.
        return;
    }
    // Both lines share one allocation, so up_line0 is the pointer that owns the block and up_line1
    // must not be freed by itself.
    plan->up_line0 = block;
    plan->up_line1 = block + padded;
}

}  // namespace tallowmere

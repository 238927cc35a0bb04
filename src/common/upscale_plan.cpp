// Planning of the upscale chain (2x levels up to 32x), the 1.5x tail, their
// optional 8-bit copies and the two line buffers the upscale kernel reuses
// every frame.
#include "common/alloc.h"
#include "common/planning.h"

namespace tallowmere {
namespace {

constexpr int64_t size_cap = 16384;

}  // namespace

upscale_outcome plan_upscale_chain(const planner &p, const upscale_request &request,
                                   fused_output *outputs, fused_output *copies, int32_t *result) {
    upscale_outcome outcome{};
    // Entries for levels that are not requested or get rejected stay zeroed, so callers never see
    // stale planes.
    for (int i = 0; i < 6; ++i) {
        outputs[i] = fused_output{};
        if (copies) copies[i] = fused_output{};
    }
    const fused_log_sink *warn = p.warnings;
    // Counting bits gives the deepest level only because the flags are a contiguous prefix: binary
    // 111 gives 3, so levels 1 to 3 are walked.
    const int levels = level_count(request.flags);
    // Sizes in 64 bits: a huge effective size must be capped, never wrapped.
    const int64_t base_w = request.width;
    const int64_t base_h = request.height;
    // Only the tier decides here; the chroma width rule of accept_step is not applied to
    // upscaling.
    const int32_t fallback = p.tier == kernel_tier::scalar ? 1 : 0;

    for (int level = 1; level <= levels; ++level) {
        const int factor = 1 << level;
        const int64_t w = base_w << level;
        const int64_t h = base_h << level;
        if (w > size_cap || h > size_cap) {
            fused_log(warn, FUSED_LOG_WARNING,
                      "%s: upscale level %dx rejected: output %lldx%lld exceeds size cap %d\n",
                      p.prefix, factor, static_cast<long long>(w), static_cast<long long>(h),
                      static_cast<int>(size_cap));
            *result |= FUSED_RESULT_REJECTED;
            // The loop goes on so that each deeper level is logged too. With width 5000, level 1
            // gives 10000 and fits, while level 2 gives 20000 and is rejected.
            continue;
        }
        // Each level is computed from the one below it; without that level
        // this one would never be written.
        if (level >= 2 && !(outcome.produced & (1u << (level - 2)))) {
            fused_log(warn, FUSED_LOG_WARNING,
                      "%s: upscale level %dx rejected: level %dx below it was not produced\n",
                      p.prefix, factor, factor / 2);
            *result |= FUSED_RESULT_REJECTED;
            continue;
        }
        fused_output *out = &outputs[level - 1];
        if (!allocate_output_planes(out, w, h, p.sample_bytes)) {
            fused_log(warn, FUSED_LOG_WARNING, "%s: upscale level %dx rejected: out-of-memory\n",
                      p.prefix, factor);
            *result |= FUSED_RESULT_REJECTED;
            continue;
        }
        // Must follow the allocation, which clears the whole descriptor first.
        out->scalar_fallback = fallback;
        outcome.produced |= 1u << (level - 1);
        if (!(request.copy_flags & (1u << (level - 1)))) continue;
        fused_output *copy = &copies[level - 1];
        // One byte per sample whatever the pipeline uses, so the copy's strides can differ from
        // those of its level.
        if (!allocate_output_planes(copy, w, h, 1)) {
            fused_log(warn, FUSED_LOG_WARNING,
                      "%s: SDR copy of upscale level %dx rejected: out-of-memory\n", p.prefix,
                      factor);
            *result |= FUSED_RESULT_REJECTED;
            // The level itself stays produced, so the next one can still be built on it.
            continue;
        }
        copy->scalar_fallback = fallback;
        outcome.copies_produced |= 1u << (level - 1);
    }

    if (!request.tail) return outcome;
    // With no levels the tail scales the effective size directly; testing levels first also avoids
    // a negative shift.
    if (levels >= 1 && !(outcome.produced & (1u << (levels - 1)))) {
        fused_log(warn, FUSED_LOG_WARNING,
                  "%s: upscale 1.5x tail rejected: deepest pow2 level %dx was not achieved\n",
                  p.prefix, 1 << levels);
        *result |= FUSED_RESULT_REJECTED;
        return outcome;
    }
    const int64_t bw = base_w << levels;
    const int64_t bh = base_h << levels;
    const int64_t tw = 3 * bw / 2;
    const int64_t th = 3 * bh / 2;
    // Same as tw or th above the cap after the truncating division: bw 10923 gives 32769 and tw
    // 16384, which passes; bw 10924 gives 32772 and tw 16386, which is rejected.
    if (3 * bw > 2 * size_cap + 1 || 3 * bh > 2 * size_cap + 1) {
        fused_log(warn, FUSED_LOG_WARNING,
                  "%s: upscale 1.5x tail rejected: output %lldx%lld exceeds size cap %d\n",
                  p.prefix, static_cast<long long>(tw), static_cast<long long>(th),
                  static_cast<int>(size_cap));
        *result |= FUSED_RESULT_REJECTED;
        return outcome;
    }
    // Chroma planes take half of each dimension. With one level and base width 961, bw is 1922 and
    // tw 2883, so the tail is refused.
    if ((tw & 1) || (th & 1)) {
        fused_log(warn, FUSED_LOG_WARNING,
                  "%s: upscale 1.5x tail rejected: output %lldx%lld has odd dimension\n", p.prefix,
                  static_cast<long long>(tw), static_cast<long long>(th));
        *result |= FUSED_RESULT_REJECTED;
        return outcome;
    }
    fused_output *tail = &outputs[5];
    if (!allocate_output_planes(tail, tw, th, p.sample_bytes)) {
        fused_log(warn, FUSED_LOG_WARNING, "%s: upscale 1.5x tail rejected: out-of-memory\n",
                  p.prefix);
        *result |= FUSED_RESULT_REJECTED;
        return outcome;
    }
    tail->scalar_fallback = fallback;
    outcome.tail_produced = 1;
    if (!request.copy_tail) return outcome;
    fused_output *copy = &copies[5];
    if (!allocate_output_planes(copy, tw, th, 1)) {
        fused_log(warn, FUSED_LOG_WARNING,
                  "%s: SDR copy of upscale 1.5x tail rejected: out-of-memory\n", p.prefix);
        *result |= FUSED_RESULT_REJECTED;
        // tail_produced is already set, so the tail survives without its copy.
        return outcome;
    }
    copy->scalar_fallback = fallback;
    outcome.copy_tail_produced = 1;
    return outcome;
}

void *allocate_upscale_lines(const planner &p, int64_t width, int levels, bool tail,
                             uint64_t *line_samples) {
    *line_samples = 0;
    // The widest row any stage reads: the tail's source, else level N's source.
    const uint64_t w = static_cast<uint64_t>(width);
    // Without a tail, levels must be at least 1 or the shift is negative. Width 1000 with two
    // levels gives 4000 samples with the tail, padded to 4032, and 2000 without it, padded to
    // 2048.
    const uint64_t line = tail ? w << levels : w << (levels - 1);
    const uint64_t padded = round_up(line, 64);
    void *block = alloc_aligned(2 * padded * p.sample_bytes, 64);
    if (!block) {
        fused_log(p.warnings, FUSED_LOG_WARNING, "%s: failed to allocate upscale scratch buffer\n",
                  p.prefix);
        return nullptr;
    }
    *line_samples = padded;
    // The second line starts *line_samples samples in, not bytes. That count is a multiple of 64,
    // so the second line is 64-byte aligned as well.
    return block;
}

}  // namespace tallowmere

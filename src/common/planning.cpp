// Per-step acceptance and the init tier, shared by both pipelines.
#include "common/planning.h"

#include <cstdio>

namespace tallowmere {

// Settles how downscale steps will run: the detected CPU gives one tier for the init, then each
// step is tested against the effective size. accept_step reads the tier from the planner, so it
// must be chosen first. Both functions only OR bits into *result, so flags from earlier calls
// survive.
kernel_tier choose_init_tier(const char *no_simd_note, once_note note, int32_t *result) {
    const kernel_tier tier = choose_tier(*fused_detect_cpu());
    if (tier != kernel_tier::scalar) return tier;
    *result |= FUSED_RESULT_SCALAR_FALLBACK;
    // Straight to standard error: the note is about the process, not a record.
    if (!env_set("TALLOWMERE_FORCE_SCALAR") && first_time(note)) fputs(no_simd_note, stderr);
    return tier;
}

bool accept_step(const planner &p, const fused_scale_step &step, int64_t W, int64_t H,
                 step_shape *shape, int32_t *result) {
    const fused_log_sink *warn = p.warnings;
    const int64_t w = step.num * W / step.den;
    const int64_t h = step.num * H / step.den;
    // Output sizes never exceed the effective size, so they fit in int32.
    const int wi = static_cast<int>(w), hi = static_cast<int>(h);
    // Tested on the undivided products because w and h are already truncated: W 1001 at ratio 1/2
    // gives w 500, which would pass the parity test below.
    if ((step.num * W) % step.den != 0 || (step.num * H) % step.den != 0) {
        fused_log(warn, FUSED_LOG_WARNING,
                  "%s: %s rejected: output dimensions %dx%d not exact (source %dx%d ratio %d/%d)\n",
                  p.prefix, step.name, wi, hi, static_cast<int>(W), static_cast<int>(H),
                  static_cast<int>(step.num), static_cast<int>(step.den));
        return false;
    }
    if ((w & 1) || (h & 1)) {
        fused_log(warn, FUSED_LOG_WARNING, "%s: %s rejected: output luma %dx%d has odd dimension\n",
                  p.prefix, step.name, wi, hi);
        return false;
    }
    if (w < 32 || h < 2) {
        fused_log(warn, FUSED_LOG_WARNING,
                  "%s: %s rejected: output %dx%d is too small (min 32x2)\n", p.prefix, step.name,
                  wi, hi);
        return false;
    }
    const int chroma_width = wi / 2;
    int32_t fallback = p.tier == kernel_tier::scalar ? 1 : 0;
    // Vector tiers need chroma widths in multiples of 32. W 1000 at 1/2 gives luma 500 and chroma
    // 250, remainder 26: rejected under the strict option, otherwise accepted with the fallback
    // set. The strict test comes first, so a rejected step leaves *result and *shape untouched.
    if (p.tier != kernel_tier::scalar && chroma_width % 32 != 0) {
        if (p.options & FUSED_OPT_STRICT_CHROMA) {
            fused_log(warn, FUSED_LOG_WARNING,
                      "%s: %s rejected: chroma output width %d is not a multiple of 32 (source "
                      "%dx%d -> %dx scale luma %d -> chroma %d)\n",
                      p.prefix, step.name, chroma_width, static_cast<int>(W), static_cast<int>(H),
                      static_cast<int>(step.den), wi, chroma_width);
            return false;
        }
        *result |= FUSED_RESULT_SCALAR_FALLBACK;
        fallback = 1;
    }
    *shape = {wi, hi, fallback};
    return true;
}

}  // namespace tallowmere

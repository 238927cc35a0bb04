// Output planning shared by the SDR scaler and the HDR pipeline: crop-to-fit,
// the tier note, per-step acceptance, output plane allocation, the upscale
// chain and its tail, the upscale line buffers and the downscale pool size.
// The pipelines differ only in their message prefix and their sample size
// (`planner`); every rule here is one rule for both.
#pragma once

#include <cstdint>

#include "common/alloc.h"
#include "common/cpu.h"
#include "common/once.h"
#include "tallowmere.h"

namespace tallowmere {

// What one pipeline's planning needs to know about itself.
struct planner {
    const char *prefix;              // message prefix: "tallowmere" or "tallowmere-hdr"
    uint64_t sample_bytes;           // bytes per sample of the kernel's planes: 1 or 2
    const fused_log_sink *warnings;  // receives the level-1 rejections
    kernel_tier tier;
    uint32_t options;  // FUSED_OPT_*
};

// Every bit requested_flags and upscale_flags may hold.
constexpr uint32_t all_downscale_flags = FUSED_FAMILY_POW2 | FUSED_FAMILY_THIRDS;
constexpr uint32_t all_upscale_levels =
    FUSED_UPSCALE_2X | FUSED_UPSCALE_4X | FUSED_UPSCALE_8X | FUSED_UPSCALE_16X | FUSED_UPSCALE_32X;

static constexpr bool is_contiguous_prefix(uint32_t flags) {
    while (flags & 1u) flags >>= 1;
    return flags == 0;
}

static constexpr int level_count(uint32_t upscale_flags) {
    int count = 0;
    for (; upscale_flags; upscale_flags &= upscale_flags - 1) ++count;
    return count;
}

// Width and height multiples that crop-to-fit rounds the source down to, for
// the deepest requested step of the request's family.
struct crop_multiple {
    int32_t width;
    int32_t height;
};
crop_multiple crop_multiple_for(uint32_t requested_flags);

// The effective size: the source size, rounded down to the crop multiples
// unless FUSED_OPT_NO_CROP is set or no downscale step is requested.
struct frame_size {
    int32_t width;
    int32_t height;
};
frame_size crop_to_fit(int32_t width, int32_t height, uint32_t requested_flags, uint32_t options);

// The kernel tier for an init. Without a vector tier the result gets
// FUSED_RESULT_SCALAR_FALLBACK and, unless TALLOWMERE_FORCE_SCALAR asked for
// it, `no_simd_note` goes to standard error once per process (`note` names
// the pipeline's flag).
kernel_tier choose_init_tier(const char *no_simd_note, once_note note, int32_t *result);

// A downscale step that passed the size and chroma rules.
struct step_shape {
    int32_t width;
    int32_t height;
    int32_t scalar_fallback;
};

// The size rules of one requested step on the effective size W x H (exact
// ratio, even sizes, at least 32x2, the chroma width under a vector tier).
// A rejection is logged and returns false; a chroma width that only slows
// the step down sets FUSED_RESULT_SCALAR_FALLBACK.
bool accept_step(const planner &p, const fused_scale_step &step, int64_t W, int64_t H,
                 step_shape *shape, int32_t *result);

// Allocates an output's three planes of `sample_bytes` samples (strides in
// bytes rounded up to 32, planes 32-byte aligned, zero-filled) and fills
// width, height, strides and planes. On failure releases whatever was
// allocated, leaves the descriptor zero and returns false.
bool allocate_output_planes(fused_output *out, int64_t width, int64_t height,
                            uint64_t sample_bytes);
void release_output(fused_output *out);
void copy_plane_set(fused_plane_set *set, const fused_output &out);
void copy_plane_set(fused_plane_set16 *set, const fused_output &out);

// The upscale chain (levels 2x .. 32x of the effective size) and the 1.5x
// tail, in the pipeline's sample size, optionally each with an 8-bit copy.
struct upscale_request {
    int64_t width, height;  // effective size
    uint32_t flags;         // upscale_flags, a contiguous prefix
    bool tail;
    uint32_t copy_flags;  // levels that also get an 8-bit copy
    bool copy_tail;
};
struct upscale_outcome {
    uint32_t produced;  // levels, bit i-1 for level i
    int32_t tail_produced;
    uint32_t copies_produced;
    int32_t copy_tail_produced;
};
// `outputs` and `copies` hold six entries (2x .. 32x, tail); `copies` may be
// null when no copy is requested. Every rejection sets FUSED_RESULT_REJECTED.
upscale_outcome plan_upscale_chain(const planner &p, const upscale_request &request,
                                   fused_output *outputs, fused_output *copies, int32_t *result);

// The upscale line buffers: one 64-byte aligned block of two lines, each of
// the widest row an upscale stage reads, rounded up to 64 samples. Returns
// the block (null, logged, when it cannot be allocated) and the samples from
// the first line to the second in *line_samples.
void *allocate_upscale_lines(const planner &p, int64_t width, int levels, bool tail,
                             uint64_t *line_samples);

// Releases a plan's upscale line block (both lines lie in it) and its
// downscale pool, and clears their fields. Plan: either pipeline's plan.
template <typename Plan>
void release_scratch(Plan *plan) {
    release(plan->up_line0);
    plan->up_line0 = nullptr;
    plan->up_line1 = nullptr;
    release(plan->pool);
    plan->pool = nullptr;
    plan->pool_size = 0;
}

// Downscale scratch pool bytes (rounded up to 64) for the produced steps of a
// family at the given sample size.
uint64_t downscale_pool_bytes(int32_t pow2, uint32_t produced_flags, int64_t width,
                              uint64_t sample_bytes);

}  // namespace tallowmere

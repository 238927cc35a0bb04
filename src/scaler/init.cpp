// fused_scaler_init: validation, crop-to-fit, per-step acceptance, output
// allocation, the plan, its scratch areas and the kernel choice.
#include "common/alloc.h"
#include "common/once.h"
#include "scaler/scaler_internal.h"

namespace tallowmere {
namespace {

// Returns 0 when the request is valid, else the error code after logging it.
int32_t validate(const fused_scaler *s) {
    const fused_log_sink *err = &s->error_sink;
    // Evenness lets the half-size chroma width be exact: the later checks compare against
    // src_width / 2 with no rounding.
    if (s->src_width < 1 || s->src_height < 1 || (s->src_width & 1) || (s->src_height & 1)) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere: src_width=%d src_height=%d must be positive and even\n",
                  s->src_width, s->src_height);
        return FUSED_ERR_SIZE;
    }
    // The stride has to cover a row and be a multiple of 32. A width of 1900 therefore needs at
    // least 1920.
    if (s->src_y_stride < s->src_width || s->src_y_stride % 32 != 0) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere: src_y_stride=%d must be >= src_width=%d and a multiple of 32\n",
                  s->src_y_stride, s->src_width);
        return FUSED_ERR_STRIDE;
    }
    // A width of 1900 has 950 chroma samples per row, so the smallest stride accepted here is 960.
    if (s->src_uv_stride < s->src_width / 2 || s->src_uv_stride % 32 != 0) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere: src_uv_stride=%d must be >= src_width/2=%d and a multiple of 32\n",
                  s->src_uv_stride, s->src_width / 2);
        return FUSED_ERR_STRIDE;
    }
    // With both masks empty, the request is valid only if the 1.5x tail is asked for; the tail
    // then works directly on the source. There are no bits to check in that case, so the mask
    // checks sit in the other branch.
    if (s->requested_flags == 0 && s->upscale_flags == 0) {
        if (!s->upscale_tail_1_5x) {
            fused_log(err, FUSED_LOG_ERROR,
                      "tallowmere: requested_flags and upscale_flags are both zero\n");
            return FUSED_ERR_FLAGS;
        }
    } else {
        if (s->requested_flags & ~all_downscale_flags) {
            fused_log(err, FUSED_LOG_ERROR,
                      "tallowmere: requested_flags 0x%08X contains unknown bits\n",
                      s->requested_flags);
            return FUSED_ERR_FLAGS;
        }
        if (s->upscale_flags & ~all_upscale_levels) {
            fused_log(err, FUSED_LOG_ERROR,
                      "tallowmere: upscale_flags 0x%08X contains unknown bits\n", s->upscale_flags);
            return FUSED_ERR_FLAGS;
        }
        // Each level is computed from the one below it, so 2x with 4x passes while 4x alone is
        // refused.
        if (!is_contiguous_prefix(s->upscale_flags)) {
            fused_log(err, FUSED_LOG_ERROR,
                      "tallowmere: upscale_flags 0x%02X is not a contiguous prefix (must be {}, "
                      "{2x}, {2x,4x}, {2x,4x,8x}, ...)\n",
                      s->upscale_flags);
            return FUSED_ERR_FLAGS;
        }
    }
    // The plan carries a single pow2 switch for all its downscale steps, so one request cannot
    // hold both families.
    if ((s->requested_flags & FUSED_FAMILY_POW2) && (s->requested_flags & FUSED_FAMILY_THIRDS)) {
        fused_log(err, FUSED_LOG_ERROR,
                  "tallowmere: requested_flags 0x%02X mixes thirds and pow2 families\n",
                  s->requested_flags);
        return FUSED_ERR_FLAGS;
    }
    return 0;
}

// Accepts or rejects one requested downscale step and allocates its planes.
void plan_downscale_step(fused_scaler *s, const planner &p, const fused_scale_step &step,
                         uint32_t *produced, uint32_t *rejected, int32_t *result) {
    step_shape shape;
    // A refused step is not an error: its flag is recorded and the caller's loop goes on to the
    // next step.
    if (!accept_step(p, step, s->effective_width, s->effective_height, &shape, result)) {
        *rejected |= step.flag;
        return;
    }
    fused_output *out = &s->outputs[step.index];
    if (!allocate_output_planes(out, shape.width, shape.height, 1)) {
        fused_log(p.warnings, FUSED_LOG_WARNING,
                  "tallowmere: %s rejected: out-of-memory allocating output planes\n", step.name);
        *rejected |= step.flag;
        return;
    }
    // The flag enters produced only once the planes exist, so a requested step ends in exactly one
    // of the two masks and fill_plan copies only allocated plane sets.
    out->scalar_fallback = shape.scalar_fallback;
    *produced |= step.flag;
}

// Reads the produced masks from the scaler, so those must be stored first. The plan must arrive
// zeroed, because slots of steps that were not produced are left unwritten.
void fill_plan(const fused_scaler *s, fused_kernel_plan *plan) {
    plan->width = s->effective_width;
    plan->height = s->effective_height;
    // Cropping changes the width and height but not the distance between rows, so the strides
    // remain those of the uncropped source.
    plan->y_stride = s->src_y_stride;
    plan->uv_stride = s->src_uv_stride;
    // This is also 1 when no downscale step was requested.
    plan->pow2 = (s->requested_flags & FUSED_FAMILY_THIRDS) ? 0 : 1;
    plan->steps_mask = s->produced_flags;
    for (const fused_scale_step &step : fused_scale_steps)
        if (s->produced_flags & step.flag)
            copy_plane_set(&plan->steps[step.index], s->outputs[step.index]);
    // Counts the requested levels, not the produced ones. A level that was not produced keeps a
    // zeroed plane set, and build_plane_stages skips it on its null destination.
    plan->upscale_levels = level_count(s->upscale_flags);
    plan->upscale_tail = s->upscale_tail_produced ? 1 : 0;
    plan->upscale_mask =
        s->upscale_produced_flags | (s->upscale_tail_produced ? FUSED_UPSCALE_TAIL : 0u);
    // Slots 0 to 4 hold the levels and slot 5 the tail, the layout build_plane_stages reads
    // through tail_index.
    for (int i = 0; i < 6; ++i)
        if (plan->upscale_mask & (1u << i))
            copy_plane_set(&plan->upscale[i], s->upscale_outputs[i]);
}

// Needs the mask, level count and tail from fill_plan. If the allocation fails, both line pointers
// stay null, which build_plane_stages tests before it adds a stage.
void allocate_upscale_lines(const planner &p, const fused_scaler *s, fused_kernel_plan *plan) {
    if (plan->upscale_mask == 0) return;
    uint64_t line_samples;
    uint8_t *block = static_cast<uint8_t *>(allocate_upscale_lines(
        p, s->effective_width, plan->upscale_levels, plan->upscale_tail != 0, &line_samples));
    if (!block) return;
    plan->up_line0 = block;
    // Both lines share one allocation that starts at up_line0. Samples are one byte here, so the
    // sample count serves directly as the byte offset.
    plan->up_line1 = block + line_samples;
}

// Sized from the pow2 switch that fill_plan sets. A failure is logged as a warning and does not
// change the result of init.
void allocate_pool(const fused_scaler *s, fused_kernel_plan *plan) {
    if (s->produced_flags == 0) return;
    const uint64_t bytes =
        downscale_pool_bytes(plan->pow2, s->produced_flags, s->effective_width, 1);
    plan->pool = static_cast<uint8_t *>(alloc_aligned(bytes, 64));
    if (!plan->pool) {
        fused_log(&s->warning_sink, FUSED_LOG_WARNING,
                  "tallowmere: failed to allocate downscale scratch pool (%zu bytes)\n",
                  static_cast<size_t>(bytes));
        return;
    }
    // Set only after the allocation succeeded, so a nonzero size implies a pool.
    plan->pool_size = static_cast<size_t>(bytes);
}

}  // namespace
}  // namespace tallowmere

extern "C" FUSED_API int32_t fused_scaler_init(fused_scaler *s) {
    using namespace tallowmere;
    if (!s) return FUSED_ERR_SIZE;
    const int32_t invalid = validate(s);
    if (invalid) return invalid;

    const frame_size effective =
        crop_to_fit(s->src_width, s->src_height, s->requested_flags, s->options);
    if (effective.width < 1 || effective.height < 1) {
        fused_log(&s->error_sink, FUSED_LOG_ERROR,
                  "tallowmere: after crop-to-fit, effective dimensions %dx%d are non-positive\n",
                  effective.width, effective.height);
        return FUSED_ERR_SIZE;
    }
    s->effective_width = effective.width;
    s->effective_height = effective.height;
    // From here on result is a set of bits that the planning helpers may extend through the
    // pointer they are given.
    int32_t result = (effective.width != s->src_width || effective.height != s->src_height)
                         ? FUSED_RESULT_CROPPED
                         : 0;

    const kernel_tier tier = choose_init_tier(
        "tallowmere: no SIMD support detected; using scalar kernel\n", once_note::no_simd, &result);
    const planner p{"tallowmere", 1, &s->warning_sink, tier, s->options};

    // This clears the descriptors without releasing anything, so planes from an earlier init must
    // already have gone through fused_scaler_free.
    for (fused_output &out : s->outputs) out = fused_output{};
    uint32_t produced = 0, rejected = 0;
    for (const fused_scale_step &step : fused_scale_steps)
        if (s->requested_flags & step.flag)
            plan_downscale_step(s, p, step, &produced, &rejected, &result);

    const upscale_request upscale{s->effective_width,
                                  s->effective_height,
                                  s->upscale_flags,
                                  s->upscale_tail_1_5x != 0,
                                  0,
                                  false};
    const upscale_outcome up = plan_upscale_chain(p, upscale, s->upscale_outputs, nullptr, &result);
    s->upscale_produced_flags = up.produced;
    s->upscale_tail_produced = up.tail_produced;

    s->produced_flags = produced;
    s->rejected_flags = rejected;
    // Rejected steps only mark the result; init still succeeds as long as some output remains.
    if (rejected) result |= FUSED_RESULT_REJECTED;

    if (produced == 0 && s->upscale_produced_flags == 0 && !s->upscale_tail_produced) {
        // Releases what was allocated and also zeroes the produced and rejected masks, so the
        // caller is left with the error code and the log. The error sink is not touched and can
        // still be used afterwards.
        fused_scaler_free(s);
        fused_log(&s->error_sink, FUSED_LOG_ERROR,
                  "tallowmere: no valid output steps after validation\n");
        return FUSED_ERR_NO_OUTPUT;
    }

    fused_kernel_plan *plan =
        static_cast<fused_kernel_plan *>(alloc_zeroed(sizeof(fused_kernel_plan)));
    if (!plan) {
        fused_scaler_free(s);
        fused_log(&s->error_sink, FUSED_LOG_ERROR,
                  "tallowmere: out-of-memory allocating internal state\n");
        return FUSED_ERR_NO_OUTPUT;
    }
    // fill_plan has to come first, since both allocations read the fields it writes.
    fill_plan(s, plan);
    allocate_upscale_lines(p, s, plan);
    allocate_pool(s, plan);

    const bool has_upscale = plan->upscale_mask != 0;
    plan->kernel = choose_kernel(produced != 0, plan->pow2 != 0, has_upscale, tier);
    // Attached last, with no return between the plan's allocation and this point, so the scaler
    // never points to a half-filled plan. From here fused_scaler_free releases the plan and its
    // scratch areas.
    s->plan = plan;
    return result;
}

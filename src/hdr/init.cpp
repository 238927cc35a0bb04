// fused_hdr_init: validation, crop-to-fit, per-step acceptance with 16-bit,
// 8-bit and hidden 16-bit planes, the upscale chain with its 8-bit copies,
// the 1:1 output, the tone-map tables, the plan's buffers and the kernel.
#include "common/alloc.h"
#include "common/once.h"
#include "hdr/hdr_internal.h"

namespace tallowmere {
namespace {

// Turns the caller's record into a plan that fused_hdr_run can execute. plan_hdr_step allocates
// the planes of each requested downscale step and gathers the outcome as bits in step_masks; the
// upscale chain reports its own outcome in the same way. From those bits the plan gets its masks,
// and the masks then decide which destinations, scratch buffers and kernel it needs, so the masks
// and sizes must be stored before the helpers that read them run. Output planes belong to the
// record, while hidden planes and scratch belong to the plan, which is attached to the record only
// once nothing can fail any more.
bool interleaved(uint32_t format) {
    return format == FUSED_FMT_SEMIPLANAR_420 || format == FUSED_FMT_SEMIPLANAR_422;
}

// The 4:2:2 layouts store one chroma row per luma row; the pipeline reads
// every second one.
int32_t chroma_stride_as_read(const fused_hdr *h) {
    // Doubling the stride makes one step skip a stored row: with 1920 bytes per row, a 4:2:2
    // source is read at 3840 bytes per step, giving rows 0, 2, 4 and so on.
    const bool one_row_per_luma_row =
        h->src_format == FUSED_FMT_PLANAR_422 || h->src_format == FUSED_FMT_SEMIPLANAR_422;
    return one_row_per_luma_row ? 2 * h->src_uv_stride : h->src_uv_stride;
}

// Moves an allocated 16-bit plane set into a step's hidden planes.
void keep_as_temp(fused_hdr_kernel_plan *plan, int row, const fused_output &planes) {
    // Only the pointers are kept, and the plan now owns them. Sizes and strides are dropped here
    // and derived again from the SDR output's width wherever the planes are used.
    plan->temp[row][0] = reinterpret_cast<uint16_t *>(planes.y);
    plan->temp[row][1] = reinterpret_cast<uint16_t *>(planes.u);
    plan->temp[row][2] = reinterpret_cast<uint16_t *>(planes.v);
}

// Bits are the step flags. A step in sdr_produced but not in hdr_produced is one with hidden
// planes. A requested step that is in neither hdr_flags nor sdr_flags can be accepted and still
// set no bit here, since it has nothing to write.
struct step_masks {
    uint32_t hdr_produced = 0, sdr_produced = 0, rejected = 0;
};

// One requested downscale step: the size rules, then its 16-bit output, its
// 8-bit output and, for an 8-bit output without a 16-bit one, the hidden
// 16-bit planes the kernel writes and the run tone-maps. Any allocation
// failure rejects the whole step and releases its planes.
void plan_hdr_step(fused_hdr *h, fused_hdr_kernel_plan *plan, const planner &p,
                   const fused_scale_step &step, step_masks *masks, int32_t *result) {
    step_shape shape;
    if (!accept_step(p, step, h->effective_width, h->effective_height, &shape, result)) {
        masks->rejected |= step.flag;
        return;
    }
    const int row = static_cast<int>(step.index);
    // validate_hdr has made both masks subsets of requested_flags, so visiting the requested steps
    // alone reaches every output asked for.
    const bool wants_hdr = (h->hdr_flags & step.flag) != 0;
    const bool wants_sdr = (h->sdr_flags & step.flag) != 0;
    fused_output *hdr_out = &h->hdr_outputs[row];
    fused_output *sdr_out = &h->sdr_outputs[row];
    // Only logs and marks the step. Planes already allocated must be released at the point of
    // failure, before this is called.
    const auto reject = [&](const char *what) {
        fused_log(p.warnings, FUSED_LOG_WARNING, "tallowmere-hdr: %s rejected: %s\n", step.name,
                  what);
        masks->rejected |= step.flag;
    };
    if (wants_hdr) {
        if (!allocate_output_planes(hdr_out, shape.width, shape.height, hdr_sample_bytes)) {
            reject("out-of-memory allocating HDR output planes");
            return;
        }
        hdr_out->scalar_fallback = shape.scalar_fallback;
        masks->hdr_produced |= step.flag;
    }
    if (!wants_sdr) return;
    if (!allocate_output_planes(sdr_out, shape.width, shape.height, 1)) {
        // The 16-bit half was already recorded as produced, so its planes and its bit are both
        // undone; otherwise the step would count as produced and rejected at once.
        if (wants_hdr) {
            release_output(hdr_out);
            masks->hdr_produced &= ~step.flag;
        }
        reject("out-of-memory allocating SDR output planes");
        return;
    }
    sdr_out->scalar_fallback = shape.scalar_fallback;
    // With a 16-bit output present, the tone map reads that output and no hidden planes are
    // needed.
    if (!wants_hdr) {
        fused_output temp;
        if (!allocate_output_planes(&temp, shape.width, shape.height, hdr_sample_bytes)) {
            release_output(sdr_out);
            reject("out-of-memory allocating temp 10-bit buffers");
            return;
        }
        keep_as_temp(plan, row, temp);
    }
    masks->sdr_produced |= step.flag;
}

// The kernel's 16-bit destination of each produced step: the 16-bit output,
// or the hidden planes of an SDR-only step.
void fill_steps(const fused_hdr *h, fused_hdr_kernel_plan *plan) {
    for (const fused_scale_step &step : fused_scale_steps) {
        // Needs steps_mask in the plan and hdr_produced_flags in the record to be final, because
        // the second one selects between the two sources of planes.
        if (!(plan->steps_mask & step.flag)) continue;
        const int row = static_cast<int>(step.index);
        fused_plane_set16 &set = plan->steps[row];
        if (h->hdr_produced_flags & step.flag) {
            copy_plane_set(&set, h->hdr_outputs[row]);
            continue;
        }
        const fused_output &sdr = h->sdr_outputs[row];
        set.width = sdr.width;
        set.height = sdr.height;
        // tonemap_steps calls the same two functions with the same width, so the kernel's writes
        // and the later reads agree on the row layout. A change to one side has to be made on
        // both.
        set.y_stride = hdr_luma_stride(sdr.width);
        set.uv_stride = hdr_chroma_stride(sdr.width);
        set.y = plan->temp[row][0];
        set.u = plan->temp[row][1];
        set.v = plan->temp[row][2];
    }
}

void allocate_deinterleave(const fused_hdr *h, fused_hdr_kernel_plan *plan) {
    // Half the luma width of 16-bit chroma samples: the even luma width in bytes.
    const uint64_t stride = round_up(static_cast<uint64_t>(plan->width & ~1), 32);
    // For a 1919x1080 plan the even width is 1918, the stride rounds up to 1920 bytes, and 540
    // chroma rows need 1036800 bytes for each of U and V.
    const uint64_t bytes = stride * static_cast<uint64_t>(plan->height / 2);
    uint16_t *u = static_cast<uint16_t *>(alloc_aligned(bytes, 32));
    // V is tried only after U succeeded, so the single test of v covers both failures and the plan
    // gets either both buffers or neither.
    uint16_t *v = u ? static_cast<uint16_t *>(alloc_aligned(bytes, 32)) : nullptr;
    if (!v) {
        release(u);
        fused_log(&h->warning_sink, FUSED_LOG_WARNING,
                  "tallowmere-hdr: failed to allocate P010 deinterleave buffers\n");
        return;
    }
    plan->deint_u = u;
    plan->deint_v = v;
    plan->deint_stride = static_cast<int32_t>(stride);
}

void allocate_upscale_lines(const planner &p, fused_hdr_kernel_plan *plan) {
    if (plan->upscale_mask == 0) return;
    uint64_t line_samples;
    // This is the five-argument overload, not a recursive call. It returns one block for both
    // lines.
    uint16_t *block = static_cast<uint16_t *>(allocate_upscale_lines(
        p, plan->width, plan->upscale_levels, plan->upscale_tail != 0, &line_samples));
    if (!block) return;
    plan->up_line0 = block;
    // line_samples counts 16-bit samples, not bytes. The second line lies inside the first one's
    // block and is not an allocation of its own.
    plan->up_line1 = block + line_samples;
}

void allocate_pool(const fused_hdr *h, fused_hdr_kernel_plan *plan) {
    if (plan->steps_mask == 0) return;
    const uint64_t bytes =
        downscale_pool_bytes(plan->pow2, plan->steps_mask, plan->width, hdr_sample_bytes);
    plan->pool = static_cast<uint8_t *>(alloc_aligned(bytes, 64));
    if (!plan->pool) {
        fused_log(&h->warning_sink, FUSED_LOG_WARNING,
                  "tallowmere-hdr: failed to allocate downscale scratch pool\n");
        return;
    }
    // Set only on success, so a null pool goes with a size of zero from the zeroed plan.
    plan->pool_size = static_cast<size_t>(bytes);
}

// The two failures after planning: everything is released, the record keeps
// no plan, and init fails with -2.
int32_t fail_after_planning(fused_hdr *h, fused_hdr_kernel_plan *plan, const char *message) {
    // The plan is not attached to the record yet, so it is released here separately, and its
    // buffers go first because the pointers to them are inside it.
    release_plan_buffers(plan);
    release(plan);
    fused_hdr_free(h);
    h->plan = nullptr;
    fused_log(&h->error_sink, FUSED_LOG_ERROR, "%s", message);
    return FUSED_ERR_NO_OUTPUT;
}

}  // namespace

int32_t hdr_luma_stride(int32_t width) {
    // A width of 100 gives 200 bytes, rounded up to 224.
    return static_cast<int32_t>(round_up(static_cast<uint64_t>(width) * hdr_sample_bytes, 32));
}

int32_t hdr_chroma_stride(int32_t width) {
    // The halving drops an odd column: widths 100 and 101 both give 50 samples, 100 bytes, rounded
    // up to 128.
    return static_cast<int32_t>(round_up(static_cast<uint64_t>(width / 2) * hdr_sample_bytes, 32));
}

}  // namespace tallowmere

// On success the return value is 0 or a combination of result bits such as cropped or rejected, so
// a nonzero value alone does not mean failure. The output descriptors are overwritten without
// being released, so planes from an earlier init must be freed beforehand.
extern "C" FUSED_API int32_t fused_hdr_init(fused_hdr *h) {
    using namespace tallowmere;
    if (!h) return FUSED_ERR_SIZE;
    const int32_t invalid = validate_hdr(h);
    if (invalid) return invalid;

    const frame_size effective =
        crop_to_fit(h->src_width, h->src_height, h->requested_flags, h->options);
    if (effective.width < 1 || effective.height < 1) {
        fused_log(&h->error_sink, FUSED_LOG_ERROR,
                  "tallowmere-hdr: after crop-to-fit, effective dimensions %dx%d are "
                  "non-positive\n",
                  effective.width, effective.height);
        return FUSED_ERR_SIZE;
    }
    h->effective_width = effective.width;
    h->effective_height = effective.height;
    int32_t result = (effective.width != h->src_width || effective.height != h->src_height)
                         ? FUSED_RESULT_CROPPED
                         : 0;
    // A record without downscale flags also counts as pow2; for an upscale-only plan
    // choose_hdr_kernel ignores the value.
    const bool pow2 = !(h->requested_flags & FUSED_FAMILY_THIRDS);

    const kernel_tier tier =
        choose_init_tier("tallowmere-hdr: no SIMD support detected; using scalar kernel\n",
                         once_note::hdr_no_simd, &result);
    const planner p{"tallowmere-hdr", hdr_sample_bytes, &h->warning_sink, tier, h->options};

    for (fused_output &out : h->hdr_outputs) out = fused_output{};
    for (fused_output &out : h->sdr_outputs) out = fused_output{};
    // Zeroing leaves every buffer pointer null until its allocation succeeds, and the branches
    // below that skip an allocation rely on this.
    fused_hdr_kernel_plan *plan =
        static_cast<fused_hdr_kernel_plan *>(alloc_zeroed(sizeof(fused_hdr_kernel_plan)));
    if (!plan) {
        fused_log(&h->error_sink, FUSED_LOG_ERROR,
                  "tallowmere-hdr: out-of-memory allocating internal state\n");
        return FUSED_ERR_NO_OUTPUT;
    }

    step_masks masks;
    for (const fused_scale_step &step : fused_scale_steps)
        if (h->requested_flags & step.flag) plan_hdr_step(h, plan, p, step, &masks, &result);

    const upscale_request upscale{h->effective_width,   h->effective_height,
                                  h->upscale_flags,     h->upscale_tail_1_5x != 0,
                                  h->upscale_sdr_flags, h->upscale_sdr_tail_1_5x != 0};
    const upscale_outcome up =
        plan_upscale_chain(p, upscale, h->upscale_outputs, h->upscale_sdr_outputs, &result);

    h->upscale_produced_flags = up.produced;
    h->upscale_tail_produced = up.tail_produced;
    h->upscale_sdr_produced_flags = up.copies_produced;
    h->upscale_sdr_tail_produced = up.copy_tail_produced;
    h->hdr_produced_flags = masks.hdr_produced;
    h->sdr_produced_flags = masks.sdr_produced;
    h->rejected_flags = masks.rejected;
    if (masks.rejected) result |= FUSED_RESULT_REJECTED;
    // Rejected steps alone do not fail init. It fails only when no downscale, upscale or 1:1
    // output remains.
    const uint32_t steps_mask = masks.hdr_produced | masks.sdr_produced;
    if (!steps_mask && !up.produced && !up.tail_produced && !h->tonemap_1x)
        return fail_after_planning(h, plan,
                                   "tallowmere-hdr: no valid output steps after validation\n");

    h->tonemap_1x_output = fused_output{};
    if (h->tonemap_1x) {
        // Uses the source size, not the effective one, so cropping does not affect the 1:1 copy.
        // Unlike a step, which is merely rejected, a failure here ends init.
        if (!allocate_output_planes(&h->tonemap_1x_output, h->src_width, h->src_height, 1))
            return fail_after_planning(
                h, plan, "tallowmere-hdr: out-of-memory allocating 1:1 tonemap output\n");
        h->tonemap_1x_output.scalar_fallback = tier == kernel_tier::scalar ? 1 : 0;
    }

    const uint32_t up_sdr_mask =
        up.copies_produced | (up.copy_tail_produced ? FUSED_UPSCALE_TAIL : 0u);
    // The tables are built only if some 8-bit output will be tone-mapped.
    if (masks.sdr_produced || up_sdr_mask || h->tonemap_1x)
        fused_tonemap_generate_luts(plan, static_cast<int32_t>(h->src_transfer), &h->tonemap,
                                    &h->warning_sink);

    // Width, height, pow2 and steps_mask have to be in place before the allocations below, which
    // size their buffers from them.
    plan->width = h->effective_width;
    plan->height = h->effective_height;
    plan->y_stride = h->src_y_stride;
    plan->uv_stride = chroma_stride_as_read(h);
    plan->pow2 = pow2 ? 1 : 0;
    plan->steps_mask = steps_mask;
    // Strides are in bytes and pitches in 16-bit samples: 3840 bytes become a pitch of 1920. The
    // chroma pitch includes the doubling for 4:2:2.
    plan->y_pitch = plan->y_stride / 2;
    plan->uv_pitch = plan->uv_stride / 2;
    plan->interleaved_uv = interleaved(h->src_format) ? 1 : 0;
    if (plan->interleaved_uv) allocate_deinterleave(h, plan);

    fill_steps(h, plan);
    // The level count comes from the request, while the tail and the mask hold what was produced,
    // so the two can differ.
    plan->upscale_levels = level_count(h->upscale_flags);
    plan->upscale_tail = up.tail_produced;
    plan->upscale_mask = up.produced | (up.tail_produced ? FUSED_UPSCALE_TAIL : 0u);
    for (int i = 0; i < 6; ++i)
        if (plan->upscale_mask & (1u << i))
            copy_plane_set(&plan->upscale[i], h->upscale_outputs[i]);
    allocate_upscale_lines(p, plan);
    allocate_pool(h, plan);

    // scalar_hdr_kernel_for repeats this choice from the stored plan fields, so the
    // misaligned-source fallback stays in the same family.
    plan->kernel = choose_hdr_kernel(steps_mask != 0, pow2, plan->upscale_mask != 0, tier);
    h->plan = plan;
    plan->sdr_steps = masks.sdr_produced;
    plan->tonemap_1x = h->tonemap_1x;
    plan->up_sdr_mask = up_sdr_mask;
    plan->custom_curve = h->tonemap.curve == FUSED_TONEMAP_CUSTOM ? 1 : 0;
    return result;
}

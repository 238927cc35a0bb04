// fused_hdr_run: one kernel call writes every 16-bit plane (with the scalar
// fallback for source planes that are not 32-byte aligned), then the 8-bit
// outputs are tone-mapped from them and the 1:1 copy from the source.
#include <cstdint>

#include "common/once.h"
#include "hdr/hdr_internal.h"

namespace tallowmere {
namespace {

bool misaligned(const void *plane) {
    return (reinterpret_cast<uintptr_t>(plane) & 31u) != 0;
}

const uint16_t *samples(const uint8_t *plane) {
    return reinterpret_cast<const uint16_t *>(plane);
}

// Tone-maps a 16-bit plane set described by an output into an 8-bit output
// of the same size.
void tonemap_output(const fused_hdr_kernel_plan *plan, const fused_output &from,
                    const fused_output &to) {
    fused_tonemap_apply(plan, samples(from.y), from.y_stride, samples(from.u), from.uv_stride,
                        samples(from.v), to.y, to.y_stride, to.u, to.uv_stride, to.v, to.width,
                        to.height);
}

void tonemap_steps(const fused_hdr *h, const fused_hdr_kernel_plan *plan) {
    for (const fused_scale_step &step : fused_scale_steps) {
        if (!(plan->sdr_steps & step.flag)) continue;
        const int row = static_cast<int>(step.index);
        const fused_output &to = h->sdr_outputs[row];
        if (h->hdr_produced_flags & step.flag) {
            tonemap_output(plan, h->hdr_outputs[row], to);
            continue;
        }
        // The hidden planes of an SDR-only step, with the 16-bit strides init gave them.
        fused_tonemap_apply(plan, plan->temp[row][0], hdr_luma_stride(to.width), plan->temp[row][1],
                            hdr_chroma_stride(to.width), plan->temp[row][2], to.y, to.y_stride,
                            to.u, to.uv_stride, to.v, to.width, to.height);
    }
}

void tonemap_upscale_copies(const fused_hdr *h, const fused_hdr_kernel_plan *plan) {
    for (int i = 0; i < 6; ++i)
        if (plan->up_sdr_mask & (1u << i))
            tonemap_output(plan, h->upscale_outputs[i], h->upscale_sdr_outputs[i]);
}

// The whole source at source size; the 4:2:2 layouts read their even chroma
// rows, as the kernels do.
void tonemap_source(const fused_hdr *h, const fused_hdr_kernel_plan *plan, const uint16_t *y,
                    const uint16_t *u, const uint16_t *v) {
    const fused_output &to = h->tonemap_1x_output;
    if (plan->interleaved_uv)
        fused_tonemap_apply_p010(plan, y, h->src_y_stride, u, plan->uv_stride, to.y, to.y_stride,
                                 to.u, to.uv_stride, to.v, h->src_width, h->src_height);
    else
        fused_tonemap_apply(plan, y, h->src_y_stride, u, plan->uv_stride, v, to.y, to.y_stride,
                            to.u, to.uv_stride, to.v, h->src_width, h->src_height);
}

}  // namespace
}  // namespace tallowmere

extern "C" FUSED_API void fused_hdr_run(fused_hdr *h, const uint16_t *y, const uint16_t *u,
                                        const uint16_t *v) {
    using namespace tallowmere;
    if (!h || !h->plan || !h->plan->kernel) return;
    const fused_hdr_kernel_plan *plan = h->plan;
    // A missing plane would be dereferenced by the kernels and the tone map:
    // do nothing instead. Interleaved sources carry no V plane.
    if (!y || !u || (!plan->interleaved_uv && !v)) return;
    const bool planar_v_misaligned = !plan->interleaved_uv && misaligned(v);
    if (misaligned(y) || misaligned(u) || planar_v_misaligned) {
        if (first_time(once_note::hdr_misaligned))
            fused_log(&h->error_sink, FUSED_LOG_ERROR,
                      "tallowmere-hdr: source planes are not 32-byte aligned (Y=%p U=%p V=%p). "
                      "Falling back to scalar kernel. Performance will be significantly reduced.",
                      static_cast<const void *>(y), static_cast<const void *>(u),
                      static_cast<const void *>(v));
        scalar_hdr_kernel_for (*plan)(plan, y, u, v);
    } else {
        plan->kernel(plan, y, u, v);
    }
    tonemap_steps(h, plan);
    tonemap_upscale_copies(h, plan);
    if (plan->tonemap_1x) tonemap_source(h, plan, y, u, v);
}

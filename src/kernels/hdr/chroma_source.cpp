// Chroma sources of the 16-bit kernels: planar planes, the de-interleave of
// the semi-planar layouts, and the neutral fill when its buffers are missing.
#include "kernels/hdr/chroma_source.h"

namespace tallowmere {
namespace hdr {

namespace {
// Midpoint of the 10-bit code range 0 to 1023, the code for no colour difference, stored unshifted
// in the 16-bit sample.
constexpr uint16_t neutral_chroma = 512;
}  // namespace

void split_pairs(const fused_hdr_kernel_plan *plan, const uint16_t *uv, int32_t pairs,
                 int32_t rows) {
    // deint_stride counts bytes, so it is halved to step uint16_t pointers; uv_pitch is applied as
    // it stands, in samples.
    const int32_t buffer_pitch = plan->deint_stride / 2;
    for (int32_t r = 0; r < rows; ++r) {
        const uint16_t *in = uv + static_cast<size_t>(r) * plan->uv_pitch;
        uint16_t *u = plan->deint_u + static_cast<size_t>(r) * buffer_pitch;
        uint16_t *v = plan->deint_v + static_cast<size_t>(r) * buffer_pitch;
        for (int32_t k = 0; k < pairs; ++k) {
            u[k] = in[2 * k];
            v[k] = in[2 * k + 1];
        }
    }
}

chroma_planes deinterleave_uv(const fused_hdr_kernel_plan *plan, const uint16_t *uv,
                              split_pairs_fn split) {
    const chroma_planes out{plan->deint_u, plan->deint_v, plan->deint_stride / 2};
    // Below two columns or rows the halved counts would be 0, so the split is not called and the
    // buffers keep their old contents.
    if (plan->height <= 1 || plan->width <= 1) return out;
    split(plan, uv, plan->width / 2, plan->height / 2);
    return out;
}

void fill_neutral_chroma(const fused_hdr_kernel_plan *plan, uint32_t family_mask) {
    for (int row = 0; row < 8; ++row) {
        // Bit `row` selects steps[row], and it must be set both in the plan and in the family, so
        // another family's outputs stay untouched.
        if (!(plan->steps_mask & family_mask & (1u << row))) continue;
        const fused_plane_set16 &step = plan->steps[row];
        const size_t pitch = static_cast<size_t>(step.uv_stride / 2);
        for (int32_t r = 0; r < step.height / 2; ++r)
            for (int32_t x = 0; x < step.width / 2; ++x) {
                step.u[r * pitch + x] = neutral_chroma;
                step.v[r * pitch + x] = neutral_chroma;
            }
    }
}

bool chroma_source(const fused_hdr_kernel_plan *plan, const uint16_t *u, const uint16_t *v,
                   chroma_planes *planes, split_pairs_fn split) {
    // For an interleaved source `u` is the U,V plane and `v` is not read.
    if (!plan->interleaved_uv) {
        *planes = {u, v, plan->uv_stride / 2};
        return true;
    }
    // Returns before *planes is written, so the caller must not use it after false.
    if (!plan->deint_u || !plan->deint_v) return false;
    *planes = deinterleave_uv(plan, u, split);
    return true;
}

}  // namespace hdr
}  // namespace tallowmere

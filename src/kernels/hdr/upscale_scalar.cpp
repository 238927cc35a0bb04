// Upscale of the 16-bit pipeline, scalar reference: the upscale reference
// pass instantiated for 16-bit samples over the luma plane and the chroma
// planes (de-interleaved first for the semi-planar layouts).
#include "kernels/common/upscale_reference.h"
#include "kernels/hdr/chroma_source.h"
#include "tallowmere.h"

extern "C" FUSED_API void fused_kernel_upscale_hdr_scalar(const fused_hdr_kernel_plan *plan,
                                                          const uint16_t *y, const uint16_t *u,
                                                          const uint16_t *v) {
    using tallowmere::upscale::plane_pass;
    // Unlike the downscale families, an interleaved source without its chroma
    // plane or de-interleave buffers writes no upscale output at all, luma
    // included.
    if (plan->interleaved_uv && (!u || !plan->deint_u || !plan->deint_v)) return;
    tallowmere::hdr::chroma_planes chroma;
    tallowmere::hdr::chroma_source(plan, u, v, &chroma);
    plane_pass(plan, 0, y, plan->y_pitch);
    plane_pass(plan, 1, chroma.u, chroma.pitch);
    plane_pass(plan, 2, chroma.v, chroma.pitch);
}

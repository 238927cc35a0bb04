// fused_hdr_free: releases every plane, buffer and the plan; safe to call
// twice and after a failed init.
#include "common/alloc.h"
#include "hdr/hdr_internal.h"

namespace tallowmere {

void release_plan_buffers(fused_hdr_kernel_plan *plan) {
    for (auto &planes : plan->temp)
        for (uint16_t *&plane : planes) {
            release(plane);
            plane = nullptr;
        }
    release(plan->deint_u);
    release(plan->deint_v);
    plan->deint_u = nullptr;
    plan->deint_v = nullptr;
    plan->deint_stride = 0;
    release_scratch(plan);
}

}  // namespace tallowmere

extern "C" FUSED_API void fused_hdr_free(fused_hdr *h) {
    using namespace tallowmere;
    if (!h) return;
    for (fused_output &out : h->hdr_outputs) release_output(&out);
    for (fused_output &out : h->sdr_outputs) release_output(&out);
    if (fused_hdr_kernel_plan *plan = h->plan) {
        release_plan_buffers(plan);
        release(plan);
    }
    release_output(&h->tonemap_1x_output);
    for (int i = 0; i < 6; ++i) {
        release_output(&h->upscale_outputs[i]);
        release_output(&h->upscale_sdr_outputs[i]);
    }
    h->plan = nullptr;
    h->hdr_produced_flags = 0;
    h->sdr_produced_flags = 0;
    h->rejected_flags = 0;
    h->upscale_produced_flags = 0;
    h->upscale_tail_produced = 0;
    // No flag may claim an 8-bit copy that is gone.
    h->upscale_sdr_produced_flags = 0;
    h->upscale_sdr_tail_produced = 0;
}

// fused_scaler_free: releases every plane, scratch area and the plan; safe to
// call twice and after a failed init.
#include "common/alloc.h"
#include "scaler/scaler_internal.h"

extern "C" FUSED_API void fused_scaler_free(fused_scaler *s) {
    using namespace tallowmere;
    if (!s) return;
    for (fused_output &out : s->outputs) release_output(&out);
    for (fused_output &out : s->upscale_outputs) release_output(&out);
    if (fused_kernel_plan *plan = s->plan) {
        release_scratch(plan);
        release(plan);
    }
    s->produced_flags = 0;
    s->rejected_flags = 0;
    s->plan = nullptr;
    s->upscale_produced_flags = 0;
    s->upscale_tail_produced = 0;
}

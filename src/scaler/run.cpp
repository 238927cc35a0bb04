// fused_scaler_run: one indirect call per frame, with the scalar fallback for
// source planes that are not 32-byte aligned.
#include <cstdint>

#include "common/once.h"
#include "scaler/scaler_internal.h"

extern "C" FUSED_API void fused_scaler_run(fused_scaler *s, const uint8_t *y, const uint8_t *u,
                                           const uint8_t *v) {
    using namespace tallowmere;
    if (!s || !s->plan || !s->plan->kernel) return;
    // A missing plane would be dereferenced by every kernel: do nothing instead.
    if (!y || !u || !v) return;
    const fused_kernel_plan *plan = s->plan;
    const uintptr_t misaligned = (reinterpret_cast<uintptr_t>(y) | reinterpret_cast<uintptr_t>(u) |
                                  reinterpret_cast<uintptr_t>(v)) &
                                 31u;
    if (!misaligned) {
        plan->kernel(plan, y, u, v);
        return;
    }
    if (first_time(once_note::misaligned))
        fused_log(
            &s->error_sink, FUSED_LOG_ERROR,
            "tallowmere: source planes are not 32-byte aligned (Y=%p U=%p V=%p). Falling back "
            "to scalar kernel. Performance will be significantly reduced.",
            static_cast<const void *>(y), static_cast<const void *>(u),
            static_cast<const void *>(v));
    scalar_kernel_for (*plan)(plan, y, u, v);
}

// Size of the downscale scratch pool: the scratch contract of the family's
// kernels for the luma plane, the widest one.
#include "common/alloc.h"
#include "kernels/sdr/pow2_layout.h"
#include "kernels/sdr/thirds_layout.h"
#include "scaler/scaler_internal.h"

namespace tallowmere {

uint64_t downscale_pool_bytes(int32_t pow2, uint32_t produced_flags, int64_t width) {
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t bytes = pow2 ? pow2::scratch_bytes(pow2::depth_of(produced_flags), w, 1)
                                : thirds::scratch_bytes(w, 1);
    return round_up(bytes, 64);
}

}  // namespace tallowmere

// Size of the downscale scratch pool: the scratch contract of the family's
// kernels for the luma plane, the widest one, at the pipeline's sample size.
#include "common/alloc.h"
#include "common/planning.h"
#include "kernels/sdr/pow2_layout.h"
#include "kernels/sdr/thirds_layout.h"

namespace tallowmere {

uint64_t downscale_pool_bytes(int32_t pow2, uint32_t produced_flags, int64_t width,
                              uint64_t sample_bytes) {
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t bytes =
        pow2 ? pow2::scratch_bytes(pow2::depth_of(produced_flags), w, sample_bytes)
             : thirds::scratch_bytes(w, sample_bytes);
    return round_up(bytes, 64);
}

}  // namespace tallowmere

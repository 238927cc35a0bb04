// Size of the downscale scratch pool: what the downscale kernel of the family
// needs for the luma plane, the widest one, at the pipeline's sample size.
#include "common/alloc.h"
#include "common/planning.h"

namespace tallowmere {

uint64_t downscale_pool_bytes(int32_t pow2, uint32_t produced_flags, int64_t width,
                              uint64_t sample_bytes) {
    const uint64_t w = static_cast<uint64_t>(width);
    uint64_t samples, slack;
    if (!pow2) {
        // Regions A..G (6 rows), the 12x accumulator and the 1.5x blend row,
        // T3 and T6, plus 64 bytes of alignment slack per region.
        samples = 8 * w + w / 6 + w / 3 + 1;
        slack = 768;
    } else {
        // 2^D/2 + ... + 1 vertical rows and the line: 2^D rows of the width,
        // and 64 bytes of alignment slack for each of the D + 1 regions.
        int depth = 1;
        if (produced_flags & FUSED_SCALE_16X)
            depth = 4;
        else if (produced_flags & FUSED_SCALE_8X)
            depth = 3;
        else if (produced_flags & FUSED_SCALE_4X)
            depth = 2;
        samples = (uint64_t{1} << depth) * w;
        slack = 64 * static_cast<uint64_t>(depth + 1);
    }
    return round_up(samples * sample_bytes + slack, 64);
}

}  // namespace tallowmere

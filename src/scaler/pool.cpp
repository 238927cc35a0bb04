// Size of the downscale scratch pool: what the downscale kernel of the family
// needs for the luma plane, the widest one.
#include "common/alloc.h"
#include "scaler/scaler_internal.h"

namespace tallowmere {

uint64_t downscale_pool_bytes(int32_t pow2, uint32_t produced_flags, int64_t width) {
    const uint64_t w = static_cast<uint64_t>(width);
    uint64_t bytes;
    if (!pow2) {
        // Regions A..G (6 rows), the 12x accumulator and the 1.5x blend row,
        // T3 and T6, plus 64 bytes of alignment slack per region.
        bytes = 8 * w + w / 6 + w / 3 + 769;
    } else if (produced_flags & FUSED_SCALE_16X) {
        bytes = 16 * w + 320;  // 8+4+2+1 vertical rows and the line
    } else if (produced_flags & FUSED_SCALE_8X) {
        bytes = 8 * w + 256;
    } else if (produced_flags & FUSED_SCALE_4X) {
        bytes = 4 * w + 192;
    } else {
        bytes = 2 * w + 128;
    }
    return round_up(bytes, 64);
}

}  // namespace tallowmere

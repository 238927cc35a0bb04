// Crop-to-fit: the deepest requested step of the family decides how far each
// dimension is rounded down so that every requested step divides it.
#include "common/planning.h"

namespace tallowmere {

crop_multiple crop_multiple_for(uint32_t requested_flags) {
    if (requested_flags & FUSED_FAMILY_THIRDS) {
        if (requested_flags & FUSED_SCALE_12X) return {24, 24};
        if (requested_flags & FUSED_SCALE_6X) return {12, 12};
        if (requested_flags & FUSED_SCALE_3X) return {6, 6};
        // 1.5x alone: three columns make two, but six rows make four.
        return {3, 6};
    }
    if (requested_flags & FUSED_SCALE_16X) return {32, 32};
    if (requested_flags & FUSED_SCALE_8X) return {16, 16};
    if (requested_flags & FUSED_SCALE_4X) return {8, 8};
    return {4, 4};
}

frame_size crop_to_fit(int32_t width, int32_t height, uint32_t requested_flags, uint32_t options) {
    if ((options & FUSED_OPT_NO_CROP) || requested_flags == 0) return {width, height};
    const crop_multiple m = crop_multiple_for(requested_flags);
    return {width / m.width * m.width, height / m.height * m.height};
}

}  // namespace tallowmere

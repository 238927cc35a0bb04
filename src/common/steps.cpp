// The table of the eight downscale steps, in the order every pipeline walks them.
#include "tallowmere.h"

extern "C" {
const fused_scale_step fused_scale_steps[8] = {
    {FUSED_SCALE_1_5X, 0, 2, 3, "FUSED_SCALE_1_5X"}, {FUSED_SCALE_2X, 1, 1, 2, "FUSED_SCALE_2X"},
    {FUSED_SCALE_3X, 2, 1, 3, "FUSED_SCALE_3X"},     {FUSED_SCALE_4X, 3, 1, 4, "FUSED_SCALE_4X"},
    {FUSED_SCALE_6X, 4, 1, 6, "FUSED_SCALE_6X"},     {FUSED_SCALE_8X, 5, 1, 8, "FUSED_SCALE_8X"},
    {FUSED_SCALE_12X, 6, 1, 12, "FUSED_SCALE_12X"},  {FUSED_SCALE_16X, 7, 1, 16, "FUSED_SCALE_16X"},
};
}

// The 16-bit pow2 ladder's geometry (see hdr_pow2_bench.h).
#include "hdr_pow2_bench.h"

#include "tallowmere.h"

namespace bench {

hdr_ladder hdr_pow2_ladder(int width, int height) {
    constexpr int crop = 32;
    hdr_ladder l{
        "pow2", FUSED_FAMILY_POW2, width, height, width / crop * crop, height / crop * crop, {}};
    const struct {
        uint32_t flag;
        const char *name;
        int shift;
    } steps[] = {{FUSED_SCALE_2X, "2x", 1},
                 {FUSED_SCALE_4X, "4x", 2},
                 {FUSED_SCALE_8X, "8x", 3},
                 {FUSED_SCALE_16X, "16x", 4}};
    // Each level shifts the cropped size, not the one passed in: 1920x1080 crops to 1920x1056, so
    // 16x is 120x66. A multiple of 32 leaves even the 16x level with even sides, as 4:2:0 chroma
    // wants.
    for (const auto &s : steps)
        l.steps.push_back(
            {s.flag, s.name, l.effective_width >> s.shift, l.effective_height >> s.shift});
    return l;
}

}  // namespace bench

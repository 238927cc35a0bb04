// The 16-bit thirds ladder's geometry (see hdr_thirds_bench.h).
#include "hdr_thirds_bench.h"

#include "tallowmere.h"

namespace bench {

hdr_ladder hdr_thirds_ladder(int width, int height) {
    constexpr int crop = 24;
    hdr_ladder l{"thirds", FUSED_FAMILY_THIRDS, width,
                 height,   width / crop * crop, height / crop * crop,
                 {}};
    const struct {
        uint32_t flag;
        const char *name;
        int numerator, denominator;
    } steps[] = {{FUSED_SCALE_1_5X, "1.5x", 2, 3},
                 {FUSED_SCALE_3X, "3x", 1, 3},
                 {FUSED_SCALE_6X, "6x", 1, 6},
                 {FUSED_SCALE_12X, "12x", 1, 12}};
    // The multiplication comes before the integer division, since 2 / 3 alone would truncate to
    // zero. 1920x1080 is already a multiple of 24 and gives 1280x720 at 1.5x and 160x90 at 12x;
    // the crop leaves both sides of each level even.
    for (const auto &s : steps)
        l.steps.push_back({s.flag, s.name, l.effective_width * s.numerator / s.denominator,
                           l.effective_height * s.numerator / s.denominator});
    return l;
}

}  // namespace bench

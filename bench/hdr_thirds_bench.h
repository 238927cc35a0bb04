// The 16-bit thirds ladder: 1.5x, 3x, 6x and 12x of a 10-bit frame,
// benchmarked by the bodies in hdr_ladder_bench.h.
#pragma once

#include "hdr_ladder_bench.h"

namespace bench {

// The ladder init gives a width x height frame: the source cropped to a
// multiple of 24 (12x's modulus), then two thirds, a third, a sixth and a
// twelfth of that.
hdr_ladder hdr_thirds_ladder(int width, int height);

}  // namespace bench

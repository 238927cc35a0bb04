// The 16-bit pow2 ladder: 2x, 4x, 8x and 16x of a 10-bit frame, benchmarked
// by the bodies in hdr_ladder_bench.h.
#pragma once

#include "hdr_ladder_bench.h"

namespace bench {

// The ladder init gives a width x height frame: the source cropped to a
// multiple of 32 (16x's modulus), then halved once per step.
hdr_ladder hdr_pow2_ladder(int width, int height);

}  // namespace bench

// A plain model of the 16-bit pow2 downscale, straight from its per-sample
// definition: an F x F block (F = 2^(level+1)) collapsed vertically by
// rounded pair means level+1 times, then horizontally the same way. No strips,
// no scratch, no shared intermediate rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tallowmere.h"

namespace tmtest {

// Sample at column x, row r of a plane.
using sample_at = std::function<uint32_t(int x, int r)>;

// The level's output of a w x h plane: (w >> (level + 1)) x (h >> (level + 1))
// samples, row-major. Level 0 is 2x, 3 is 16x.
std::vector<uint16_t> pow2_model(const sample_at &sample, int w, int h, int level);

// The same for the 16-bit thirds downscale, for a plane whose height is a
// whole number of six-row strips (an even number with 12x) and whose width
// is a multiple of the level's: level 0 is 1.5x, 1 is 3x, 2 is 6x, 3 is 12x.
// The per-sample model of support/thirds_model.h, whole planes at a time.
std::vector<uint16_t> thirds_model(const sample_at &sample, int w, int h, int level);

// The samples of one 16-bit plane of an output (`chroma` selects U (1) or V
// (2)), row-major without padding.
std::vector<uint16_t> plane16(const fused_output &out, int plane);
std::vector<uint8_t> plane8(const fused_output &out, int plane);

}  // namespace tmtest

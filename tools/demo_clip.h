// The demo's built-in synthetic clip: moving gradients, a zone plate, a
// moving checkerboard, colour bars and bitmap text at three sizes, so that
// every output of a ladder shows smooth areas, hard edges and fine detail.
#pragma once

#include <cstdint>

#include "frame_buffer.h"

namespace tmcli {

constexpr int32_t demo_width = 512;  // a multiple of 32: every pow2 step fits
constexpr int32_t demo_height = 288;
constexpr const char demo_frame_rate[] = "24:1";

// Draws frame `index` of the clip into `frame` (allocated at the demo size
// or larger; only the top-left demo_width x demo_height is drawn).
void render_demo_frame(const aligned_frame &frame, int32_t index);

// The HDR demo's frame `index`: 10-bit PQ codes in 16-bit samples, limited
// range, planar 4:2:0. A horizontal ramp from black to `peak_nits` scrolls
// across the top half; eight colour bars at the peak (white, yellow, cyan,
// green, magenta, red, blue, black) move across the bottom half.
void render_demo_hdr_frame(const aligned_frame &frame, int32_t index, int32_t peak_nits);

}  // namespace tmcli

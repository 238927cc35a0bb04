// Drawing the HDR demo clip: 10-bit PQ in limited range, BT.2020 colours.
#include <cmath>

#include "demo_clip.h"

namespace tmcli {
namespace {

// The ST 2084 code value (0..1) of a luminance in cd/m2.
double pq_signal(double nits) {
    const double m1 = 0.1593017578125, m2 = 78.84375;
    const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    // Luminance is taken relative to 10000 cd/m2. At that level y is 1 and both c1 + c2 and 1 + c3
    // are 19.6875, so the signal is exactly 1.
    const double y = std::pow(nits / 10000.0, m1);
    return std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2);
}

// Signal 0 gives code 64 and signal 1 gives 940. The demo's peak of 1000 cd/m2 has a signal of
// about 0.752 and lands on 723.
uint16_t limited_luma(double signal) {
    return static_cast<uint16_t>(64 + std::lround(876.0 * signal));
}

// Expects a difference from -0.5 to 0.5, which maps to 64 to 960 with neutral at 512.
uint16_t limited_chroma(double difference) {
    return static_cast<uint16_t>(512 + std::lround(896.0 * difference));
}

struct bar_colour {
    uint16_t y, u, v;
};

// White, yellow, cyan, green, magenta, red, blue and black at `signal`.
void make_bars(double signal, bar_colour bars[8]) {
    static const int rgb[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                  {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int i = 0; i < 8; ++i) {
        const double r = rgb[i][0] * signal, g = rgb[i][1] * signal, b = rgb[i][2] * signal;
        // The weights sum to 1, so white has y equal to the signal and both differences at zero.
        // The divisors are 2 * (1 - 0.0593) and 2 * (1 - 0.2627), which keep the differences
        // within half a unit.
        const double y = 0.2627 * r + 0.6780 * g + 0.0593 * b;
        bars[i] = {limited_luma(y), limited_chroma((b - y) / 1.8814),
                   limited_chroma((r - y) / 1.4746)};
    }
}

uint16_t *row_of(uint8_t *plane, int32_t stride, int32_t row) {
    // The stride counts bytes, so it is added before the cast to 16-bit samples.
    return reinterpret_cast<uint16_t *>(plane +
                                        static_cast<size_t>(row) * static_cast<size_t>(stride));
}

}  // namespace

void render_demo_hdr_frame(const aligned_frame &frame, int32_t index, int32_t peak_nits) {
    const int32_t width = demo_width < frame.width ? demo_width : frame.width;
    const int32_t height = demo_height < frame.height ? demo_height : frame.height;
    const double peak = pq_signal(peak_nits);
    const int32_t black = 64, top = limited_luma(peak);
    bar_colour bars[8];
    make_bars(peak, bars);
    const int32_t ramp_rows = height / 2;  // the ramp above, the bars below
    const int32_t bar_width = width / 8;
    // The ramp scrolls left by 4 samples a frame, the bars right by 2.
    for (int32_t y = 0; y < height; ++y) {
        uint16_t *luma = row_of(frame.y, frame.y_stride, y);
        for (int32_t x = 0; x < width; ++x) {
            if (y < ramp_rows) {
                const int32_t at = (x + 4 * index) % width;
                // The division by width - 1 makes the last position reach the peak exactly: with
                // top at 723, position 0 gives 64, 256 gives 394 and 511 gives 723.
                luma[x] = static_cast<uint16_t>(black + at * (top - black) / (width - 1));
            } else {
                // Adding width keeps the left operand from going negative. In frame 1, x = 0
                // becomes 510 and falls in bar 7, while x = 2 becomes 0 and starts bar 0. The
                // final % 8 wraps the leftover columns when width is not a multiple of 8.
                luma[x] = bars[((x + width - (2 * index) % width) % width) / bar_width % 8].y;
            }
        }
    }
    for (int32_t y = 0; y < height / 2; ++y) {
        uint16_t *u = row_of(frame.u, frame.uv_stride, y);
        uint16_t *v = row_of(frame.v, frame.uv_stride, y);
        for (int32_t x = 0; x < width / 2; ++x) {
            // Chroma row y covers luma rows 2y and 2y + 1, so the doubled row is compared with the
            // luma boundary; 512 leaves the ramp grey.
            if (2 * y < ramp_rows) {
                u[x] = v[x] = 512;
            } else {
                const bar_colour &bar =
                    bars[((2 * x + width - (2 * index) % width) % width) / bar_width % 8];
                u[x] = bar.u;
                v[x] = bar.v;
            }
        }
    }
}

}  // namespace tmcli

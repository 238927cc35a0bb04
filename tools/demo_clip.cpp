// Drawing the demo clip. Integer arithmetic except the zone plate; samples
// stay in the limited range 16..235 (luma) and 16..240 (chroma).
#include "demo_clip.h"

#include <cmath>
#include <cstdio>

namespace tmcli {
namespace {

// Paints each frame from its index alone, with no state carried over, so frames can be drawn in
// any order. A full background goes down first and the shapes and text are painted over it, later
// ones covering earlier ones. Every write passes through a canvas that clips to the drawing area,
// which lets shapes and text run off an edge without checks of their own. Positions are in luma
// samples and are halved for the two chroma planes.
constexpr int glyph_width = 5;
constexpr int glyph_height = 7;

struct glyph {
    char c;
    uint8_t rows[glyph_height];  // five bits per row, leftmost column in bit 4
};

constexpr glyph font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
};

const glyph *find_glyph(char c) {
    for (const glyph &g : font)
        if (g.c == c) return &g;
    return nullptr;  // a space, or a character the font lacks
}

// Refers to the frame without owning it, so the frame must outlive the canvas. The methods are
// const because they change only the samples the frame points to.
struct canvas {
    const aligned_frame &frame;
    int32_t width, height;

    void put_luma(int32_t x, int32_t y, uint8_t value) const {
        if (x >= 0 && y >= 0 && x < width && y < height)
            frame.y[static_cast<size_t>(y) * frame.y_stride + x] = value;
    }
    // Takes chroma coordinates, half the luma ones, and sets both planes together.
    void put_chroma(int32_t x, int32_t y, uint8_t u, uint8_t v) const {
        if (x >= 0 && y >= 0 && x < width / 2 && y < height / 2) {
            frame.u[static_cast<size_t>(y) * frame.uv_stride + x] = u;
            frame.v[static_cast<size_t>(y) * frame.uv_stride + x] = v;
        }
    }
};

// 0..255..0 over a period of 512.
int32_t triangle(int32_t phase) {
    // The mask also wraps negative phases, which the background passes in: -10 becomes 502 and
    // yields 9.
    phase &= 511;
    return phase < 256 ? phase : 511 - phase;
}

void draw_background(const canvas &c, int32_t t) {
    // Scaling by 219/255 maps the wave onto 16..235. Adding 6 to the phase per frame slides the
    // stripes 6 samples to the left.
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            c.put_luma(x, y, static_cast<uint8_t>(16 + triangle(x + 2 * y + 6 * t) * 219 / 255));
    // Halving the wave keeps chroma within 64..191. U varies only across and V only down, and they
    // drift in opposite directions.
    for (int32_t y = 0; y < c.height / 2; ++y)
        for (int32_t x = 0; x < c.width / 2; ++x)
            c.put_chroma(x, y, static_cast<uint8_t>(64 + triangle(2 * x + 3 * t) / 2),
                         static_cast<uint8_t>(64 + triangle(3 * y - 2 * t) / 2));
}

// A zone plate: rings whose frequency rises towards the edge of the disc,
// drifting outwards; the classic test of a scaler's aliasing.
void draw_zone_plate(const canvas &c, int32_t cx, int32_t cy, int32_t radius, int32_t t) {
    // Chosen so that the phase k * r2 grows by pi per sample at the rim, one cycle every two
    // samples, the finest detail the grid can hold.
    const double k = 3.14159265358979 / (2.0 * radius);
    for (int32_t y = -radius; y < radius; ++y)
        for (int32_t x = -radius; x < radius; ++x) {
            const int32_t r2 = x * x + y * y;
            if (r2 >= radius * radius) continue;
            // Swings between 17 and 235, so the cast cannot leave the luma range. Subtracting 0.4
            // * t is what moves the rings outwards.
            const double value = 126.0 + 109.0 * std::cos(k * r2 - 0.4 * t);
            c.put_luma(cx + x, cy + y, static_cast<uint8_t>(value));
        }
    // Clears the background's colour under the disc. The factor 4 tests the same circle in
    // half-size coordinates.
    for (int32_t y = -radius / 2; y < radius / 2; ++y)
        for (int32_t x = -radius / 2; x < radius / 2; ++x)
            if (4 * (x * x + y * y) < radius * radius)
                c.put_chroma(cx / 2 + x, cy / 2 + y, 128, 128);
}

// A checkerboard of 8-sample cells bouncing left and right.
void draw_checkerboard(const canvas &c, int32_t t) {
    const int32_t travel = 200, size = 64;
    // Runs 0..399 in steps of 5, so one trip there and back takes 80 frames. The second half is
    // mirrored below: t = 50 gives 250, then 150, and a left edge of 166.
    const int32_t step = (t * 5) % (2 * travel);
    const int32_t left = 16 + (step < travel ? step : 2 * travel - step);
    const int32_t top = 150;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            c.put_luma(left + x, top + y, ((x / 8 + y / 8) & 1) ? 235 : 16);
    for (int32_t y = 0; y < size / 2; ++y)
        for (int32_t x = 0; x < size / 2; ++x) c.put_chroma(left / 2 + x, top / 2 + y, 128, 128);
}

// Six saturated bars: chroma edges that move with nothing in the luma.
void draw_colour_bars(const canvas &c) {
    // Each entry holds Y, U and V in that order.
    static const uint8_t bars[6][3] = {{145, 54, 34}, {41, 240, 110},  {170, 166, 16},
                                       {81, 90, 240}, {106, 202, 222}, {210, 16, 146}};
    const int32_t left = 16, top = 64, bar_width = 24, bar_height = 48;
    for (int32_t bar = 0; bar < 6; ++bar)
        for (int32_t y = 0; y < bar_height; ++y)
            for (int32_t x = 0; x < bar_width; ++x) {
                const int32_t px = left + bar * bar_width + x, py = top + y;
                c.put_luma(px, py, bars[bar][0]);
                // Writes chroma once per 2x2 luma block. The bars start on even positions and have
                // even sizes, so their colour edges meet their luma edges.
                if (!(px & 1) && !(py & 1))
                    c.put_chroma(px / 2, py / 2, bars[bar][1], bars[bar][2]);
            }
}

void draw_text(const canvas &c, const char *text, int32_t left, int32_t top, int32_t scale,
               uint8_t ink) {
    for (int32_t i = 0; text[i]; ++i) {
        const glyph *g = find_glyph(text[i]);
        // Advances by position in the text, one blank column included, so a character without a
        // glyph still leaves a full-width gap.
        const int32_t origin = left + i * (glyph_width + 1) * scale;
        if (!g) continue;
        // Each font bit becomes a square of scale x scale samples. At scale 3, col 7 falls in font
        // column 2 and tests bit 2. Clear bits leave the picture underneath showing.
        for (int32_t row = 0; row < glyph_height * scale; ++row)
            for (int32_t col = 0; col < glyph_width * scale; ++col)
                if ((g->rows[row / scale] >> (glyph_width - 1 - col / scale)) & 1)
                    c.put_luma(origin + col, top + row, ink);
    }
}

}  // namespace

void render_demo_frame(const aligned_frame &frame, int32_t index) {
    // Limits drawing to the demo size or the frame, whichever is smaller; samples beyond it are
    // left untouched.
    const canvas c{frame, demo_width < frame.width ? demo_width : frame.width,
                   demo_height < frame.height ? demo_height : frame.height};
    // Has to come first: it overwrites the whole drawing area, including whatever an earlier frame
    // left in the buffer.
    draw_background(c, index);
    draw_zone_plate(c, 400, 110, 72, index);
    draw_checkerboard(c, index);
    draw_colour_bars(c);

    // The title scrolls in from the right; the counter sits at three sizes.
    const int32_t title_width = 10 * (glyph_width + 1) * 3;
    // Starts just past the right edge and wraps once the title has moved its own width, 180
    // samples, beyond the left one. In an area 640 wide the cycle is 820 / 4 = 205 frames.
    draw_text(c, "TALLOWMERE", c.width - (index * 4) % (c.width + title_width), 20, 3, 235);
    char counter[16];
    // The remainder holds the number to four digits, so the text keeps its width and fits the
    // buffer; index 12345 shows as 2345.
    snprintf(counter, sizeof counter, "FRAME %04d", static_cast<int>(index % 10000));
    draw_text(c, counter, 16, 224, 3, 235);
    draw_text(c, counter, 16, 252, 2, 16);
    draw_text(c, counter, 16, 272, 1, 235);
}

}  // namespace tmcli

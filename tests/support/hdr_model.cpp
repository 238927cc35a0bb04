/*
 * Computes reference downscales one sample at a time and reads output planes back. Both models
 * fetch the source through a caller's callback and return rows packed without padding. plane16 and
 * plane8 give an output plane the same packed form, so the two can be compared element by element.
 */
#include "support/hdr_model.h"

#include <cstring>

#include "support/thirds_model.h"

namespace tmtest {

std::vector<uint16_t> pow2_model(const sample_at &sample, int w, int h, int level) {
    // Level 0 halves, level 1 quarters, and so on. Sizes truncate, so leftover columns and rows
    // are not read: width 70 at level 2 gives 8 columns from the first 64.
    const int factor = 2 << level;
    const int ow = w / factor, oh = h / factor;
    std::vector<uint16_t> out(static_cast<size_t>(ow) * oh);
    std::vector<uint32_t> column(factor), row(factor);
    for (int oy = 0; oy < oh; ++oy)
        for (int ox = 0; ox < ow; ++ox) {
            for (int c = 0; c < factor; ++c) {
                for (int r = 0; r < factor; ++r)
                    column[r] = sample(ox * factor + c, oy * factor + r);
                // Every halving rounds up, so the vertical pass must come first. Columns {0, 1}
                // and {2, 1} give 1 and 2, then 2; averaging the rows first would give 1 and 1,
                // then 1. Working in place is possible because index i never passes the pair being
                // read.
                for (int n = factor; n > 1; n /= 2)
                    for (int i = 0; i < n / 2; ++i)
                        column[i] = (column[2 * i] + column[2 * i + 1] + 1) >> 1;
                row[c] = column[0];
            }
            for (int n = factor; n > 1; n /= 2)
                for (int i = 0; i < n / 2; ++i) row[i] = (row[2 * i] + row[2 * i + 1] + 1) >> 1;
            out[static_cast<size_t>(oy) * ow + ox] = static_cast<uint16_t>(row[0]);
        }
    return out;
}

std::vector<uint16_t> thirds_model(const sample_at &sample, int w, int h, int level) {
    static const int rows_per_strip[] = {4, 2, 1};
    const int ow = level == 0 ? 2 * w / 3 : level == 1 ? w / 3 : level == 2 ? w / 6 : w / 12;
    const int strips = h / 6;
    // Rows come from strips of six, and level 3 needs two strips per row, so it must not index the
    // table. Height 48 has 8 strips and gives 32, 16, 8 or 4 rows.
    const int oh = level == 3 ? strips / 2 : strips * rows_per_strip[level];
    std::vector<uint16_t> plane(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            plane[static_cast<size_t>(r) * w + x] = static_cast<uint16_t>(sample(x, r));
    // The model takes a stored plane rather than a callback, and its arguments are row then
    // column, the reverse of sample.
    const thirds_levels::plane_view<uint16_t> view{plane.data(), w, h, w};
    std::vector<uint16_t> out(static_cast<size_t>(ow) * oh);
    for (int r = 0; r < oh; ++r)
        for (int k = 0; k < ow; ++k)
            out[static_cast<size_t>(r) * ow + k] =
                static_cast<uint16_t>(thirds_levels::model(level, view, r, k));
    return out;
}

template <typename S>
static std::vector<S> plane_samples(const fused_output &out, int plane) {
    const int w = plane ? out.width / 2 : out.width;
    const int h = plane ? out.height / 2 : out.height;
    const int stride = plane ? out.uv_stride : out.y_stride;
    const uint8_t *base = plane == 0 ? out.y : plane == 1 ? out.u : out.v;
    std::vector<S> samples(static_cast<size_t>(w) * h);
    // The stride is in bytes while w counts samples, so only the copy length is scaled by the
    // sample size.
    for (int r = 0; r < h; ++r)
        memcpy(&samples[static_cast<size_t>(r) * w], base + static_cast<size_t>(r) * stride,
               w * sizeof(S));
    return samples;
}

// The caller must know that the output holds 16-bit samples; nothing here checks it.
std::vector<uint16_t> plane16(const fused_output &out, int plane) {
    return plane_samples<uint16_t>(out, plane);
}

std::vector<uint8_t> plane8(const fused_output &out, int plane) {
    return plane_samples<uint8_t>(out, plane);
}

}  // namespace tmtest

#include "support/hdr_model.h"

#include <cstring>

namespace tmtest {

std::vector<uint16_t> pow2_model(const sample_at &sample, int w, int h, int level) {
    const int factor = 2 << level;
    const int ow = w / factor, oh = h / factor;
    std::vector<uint16_t> out(static_cast<size_t>(ow) * oh);
    std::vector<uint32_t> column(factor), row(factor);
    for (int oy = 0; oy < oh; ++oy)
        for (int ox = 0; ox < ow; ++ox) {
            for (int c = 0; c < factor; ++c) {
                for (int r = 0; r < factor; ++r)
                    column[r] = sample(ox * factor + c, oy * factor + r);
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

static uint32_t avg2(uint32_t a, uint32_t b) {
    return (a + b + 1) >> 1;
}
static uint32_t b23(uint32_t a, uint32_t b) {
    return (171 * a + 85 * b + 128) >> 8;
}
static uint32_t h3(uint32_t a, uint32_t b, uint32_t c) {
    return static_cast<uint32_t>((a + b + c) * 21846u) >> 16;
}

std::vector<uint16_t> thirds_model(const sample_at &sample, int w, int h, int level) {
    static const int rows_per_strip[] = {4, 2, 1};
    const int ow = level == 0 ? 2 * w / 3 : level == 1 ? w / 3 : level == 2 ? w / 6 : w / 12;
    const int strips = h / 6;
    const int oh = level == 3 ? strips / 2 : strips * rows_per_strip[level];
    std::vector<uint16_t> out(static_cast<size_t>(ow) * oh);
    // Vertical rows of strip s at column x: A, B, C, E, F, G.
    const auto vertical = [&](int s, int x, uint32_t v[6]) {
        uint32_t r[6];
        for (int i = 0; i < 6; ++i) r[i] = sample(x, 6 * s + i);
        v[0] = avg2(r[0], r[1]);
        v[1] = avg2(r[2], r[3]);
        v[2] = avg2(r[4], r[5]);
        v[3] = avg2(v[0], v[1]);
        v[4] = avg2(v[1], v[2]);
        v[5] = avg2(v[3], v[4]);
    };
    std::vector<uint32_t> row(w);
    for (int s = 0; s < strips; ++s) {
        if (level == 3 && s % 2 == 0) continue;
        std::vector<std::vector<uint32_t>> rows;
        if (level == 0) rows.assign(4, std::vector<uint32_t>(w));
        if (level == 1) rows.assign(2, std::vector<uint32_t>(w));
        for (int x = 0; x < w; ++x) {
            uint32_t v[6];
            vertical(s, x, v);
            if (level == 0) {
                rows[0][x] = v[0];
                rows[1][x] = b23(v[0], v[1]);
                rows[2][x] = b23(v[1], v[2]);
                rows[3][x] = v[2];
            } else if (level == 1) {
                rows[0][x] = v[3];
                rows[1][x] = v[4];
            } else if (level == 2) {
                row[x] = v[5];
            } else {
                uint32_t even[6];
                vertical(s - 1, x, even);
                row[x] = avg2(v[5], even[5]);
            }
        }
        if (level == 0) {
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < ow / 2; ++k) {
                    const uint32_t *in = &rows[i][3 * k];
                    out[static_cast<size_t>(4 * s + i) * ow + 2 * k] = b23(in[0], in[1]);
                    out[static_cast<size_t>(4 * s + i) * ow + 2 * k + 1] = b23(in[2], in[1]);
                }
        } else if (level == 1) {
            for (int i = 0; i < 2; ++i)
                for (int k = 0; k < ow; ++k)
                    out[static_cast<size_t>(2 * s + i) * ow + k] =
                        h3(rows[i][3 * k], rows[i][3 * k + 1], rows[i][3 * k + 2]);
        } else {
            std::vector<uint32_t> t(w / 3);
            for (int k = 0; k < w / 3; ++k) t[k] = h3(row[3 * k], row[3 * k + 1], row[3 * k + 2]);
            size_t n = t.size();
            for (int halvings = level - 1; halvings > 0; --halvings, n /= 2)
                for (size_t k = 0; k < n / 2; ++k) t[k] = avg2(t[2 * k], t[2 * k + 1]);
            const int out_row = level == 2 ? s : (s - 1) / 2;
            for (int k = 0; k < ow; ++k) out[static_cast<size_t>(out_row) * ow + k] = t[k];
        }
    }
    return out;
}

template <typename S>
static std::vector<S> plane_samples(const fused_output &out, int plane) {
    const int w = plane ? out.width / 2 : out.width;
    const int h = plane ? out.height / 2 : out.height;
    const int stride = plane ? out.uv_stride : out.y_stride;
    const uint8_t *base = plane == 0 ? out.y : plane == 1 ? out.u : out.v;
    std::vector<S> samples(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        memcpy(&samples[static_cast<size_t>(r) * w], base + static_cast<size_t>(r) * stride,
               w * sizeof(S));
    return samples;
}

std::vector<uint16_t> plane16(const fused_output &out, int plane) {
    return plane_samples<uint16_t>(out, plane);
}

std::vector<uint8_t> plane8(const fused_output &out, int plane) {
    return plane_samples<uint8_t>(out, plane);
}

}  // namespace tmtest

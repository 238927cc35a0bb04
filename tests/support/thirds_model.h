// A plain model of the thirds downscale for either sample type, straight from
// the per-sample formulas: one function per level, no strips, no scratch, no
// shared intermediate rows. Reads past the last row or column of a plane
// return that row or column, which is how the kernels' edge step completes a
// plane.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmtest {
namespace thirds_levels {

inline int avg2(int p, int q) {
    return (p + q + 1) >> 1;
}
inline int b23(int p, int q) {
    return (171 * p + 85 * q + 128) >> 8;
}
// The truncated mean of three: the sum over 3 for 8-bit samples; for 16-bit
// samples (sum * 21846) >> 16, which is the same below sums of 32768, held
// at 65535 where it would reach 65536.
template <typename S>
int mean3(int a, int b, int c) {
    const int64_t sum = int64_t{a} + b + c;
    if (sizeof(S) == 1) return static_cast<int>(sum / 3);
    const int64_t third = (sum * 21846) >> 16;
    return static_cast<int>(third < 65535 ? third : 65535);
}

// One source plane; `stride` counts samples.
template <typename S>
struct plane_view {
    const S *data;
    int w, h, stride;
    int at(int y, int x) const {
        if (y >= h) y = h - 1;
        if (x >= w) x = w - 1;
        return data[static_cast<size_t>(y) * stride + x];
    }
    // The vertical rows of strip t at column x.
    int a(int t, int x) const { return avg2(at(6 * t, x), at(6 * t + 1, x)); }
    int b(int t, int x) const { return avg2(at(6 * t + 2, x), at(6 * t + 3, x)); }
    int c(int t, int x) const { return avg2(at(6 * t + 4, x), at(6 * t + 5, x)); }
    int e(int t, int x) const { return avg2(a(t, x), b(t, x)); }
    int f(int t, int x) const { return avg2(b(t, x), c(t, x)); }
    int g(int t, int x) const { return avg2(e(t, x), f(t, x)); }
};

// Destination sample (row r, column k) of a level: 0 is 1.5x, 1 is 3x, 2 is
// 6x, 3 is 12x.
template <typename S>
int model_1_5x(const plane_view<S> &p, int r, int k) {
    const int t = r / 4, i = r % 4;
    auto v = [&](int x) {
        switch (i) {
            case 0:
                return p.a(t, x);
            case 1:
                return b23(p.a(t, x), p.b(t, x));
            case 2:
                return b23(p.b(t, x), p.c(t, x));
            default:
                return p.c(t, x);
        }
    };
    const int g = k / 2;
    return k % 2 == 0 ? b23(v(3 * g), v(3 * g + 1)) : b23(v(3 * g + 2), v(3 * g + 1));
}
template <typename S>
int model_3x(const plane_view<S> &p, int r, int k) {
    const int t = r / 2;
    auto v = [&](int x) { return r % 2 == 0 ? p.e(t, x) : p.f(t, x); };
    return mean3<S>(v(3 * k), v(3 * k + 1), v(3 * k + 2));
}
template <typename S>
int model_6x(const plane_view<S> &p, int r, int k) {
    auto t3 = [&](int i) { return mean3<S>(p.g(r, 3 * i), p.g(r, 3 * i + 1), p.g(r, 3 * i + 2)); };
    return avg2(t3(2 * k), t3(2 * k + 1));
}
template <typename S>
int model_12x(const plane_view<S> &p, int r, int k) {
    auto d = [&](int x) { return avg2(p.g(2 * r, x), p.g(2 * r + 1, x)); };
    auto t3 = [&](int i) { return mean3<S>(d(3 * i), d(3 * i + 1), d(3 * i + 2)); };
    auto t6 = [&](int j) { return avg2(t3(2 * j), t3(2 * j + 1)); };
    return avg2(t6(2 * k), t6(2 * k + 1));
}
template <typename S>
int model(int level, const plane_view<S> &p, int r, int k) {
    switch (level) {
        case 0:
            return model_1_5x(p, r, k);
        case 1:
            return model_3x(p, r, k);
        case 2:
            return model_6x(p, r, k);
        default:
            return model_12x(p, r, k);
    }
}

}  // namespace thirds_levels
}  // namespace tmtest

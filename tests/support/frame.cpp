/*
 * Builds 8-bit test sources and the scaler records that describe them. One vector holds all three
 * planes and the frame's pointers lead into it, so resizing the storage would leave them dangling.
 * A test constructs a frame, fills it, then calls make_scaler, which copies sizes and strides but
 * not the plane pointers.
 */
#include "support/frame.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace tmtest {

uint32_t test_seed() {
    const char *env = getenv("TALLOWMERE_TEST_SEED");
    // Base 0 accepts decimal, 0x hex or 0-prefixed octal; an empty value counts as unset.
    if (env && *env) return static_cast<uint32_t>(strtoul(env, nullptr, 0));
    return 20261218u;
}

bool light_run() {
    const char *env = getenv("TALLOWMERE_TEST_LIGHT");
    return env && *env;
}

static int32_t round32(int32_t v) {
    return (v + 31) / 32 * 32;
}

frame::frame(int32_t w, int32_t h, int32_t ys, int32_t uvs)
    : width(w), height(h), y_stride(ys ? ys : round32(w)), uv_stride(uvs ? uvs : round32(w / 2)) {
    const size_t y_bytes = static_cast<size_t>(y_stride) * h;
    const size_t uv_bytes = static_cast<size_t>(uv_stride) * (h / 2);
    const size_t y_padded = (y_bytes + 63) / 64 * 64;
    const size_t uv_padded = (uv_bytes + 63) / 64 * 64;
    // The extra 64 bytes cover the shift of up to 63 that aligns the base. Each plane's size is a
    // multiple of 64, so u and v land on 64-byte boundaries too.
    storage.assign(y_padded + 2 * uv_padded + 64, 0);
    uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    uint8_t *aligned = storage.data() + ((64 - (base & 63)) & 63);
    y = aligned;
    u = aligned + y_padded;
    v = u + uv_padded;
}

void frame::fill_random(uint32_t seed) {
    std::mt19937 rng(seed);
    // Covers row padding and the slack around the planes as well as visible samples.
    for (uint8_t &b : storage) b = static_cast<uint8_t>(rng() >> 24);
}

void frame::fill(uint8_t value) {
    memset(storage.data(), value, storage.size());
}

fused_scaler make_scaler(const frame &f, uint32_t requested_flags, uint32_t upscale_flags,
                         int32_t tail) {
    fused_scaler s;
    memset(&s, 0, sizeof s);
    s.src_width = f.width;
    s.src_height = f.height;
    s.src_y_stride = f.y_stride;
    s.src_uv_stride = f.uv_stride;
    s.requested_flags = requested_flags;
    s.upscale_flags = upscale_flags;
    s.upscale_tail_1_5x = tail;
    s.error_sink.mode = FUSED_LOG_SILENT;
    s.warning_sink.mode = FUSED_LOG_SILENT;
    return s;
}

void fill_output(const fused_output &out, uint8_t value) {
    if (out.y) memset(out.y, value, static_cast<size_t>(out.y_stride) * out.height);
    if (out.u) memset(out.u, value, static_cast<size_t>(out.uv_stride) * (out.height / 2));
    if (out.v) memset(out.v, value, static_cast<size_t>(out.uv_stride) * (out.height / 2));
}

}  // namespace tmtest

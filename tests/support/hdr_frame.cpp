/*
 * Builds 16-bit sources, HDR records for them, and flat lists of the planes a record or plan
 * refers to. Strides are in bytes while the storage and plane pointers count 16-bit samples, so
 * row steps divide the stride by 2. The lists hold pointers into the caller's record or plan,
 * which must outlive them.
 */
#include "support/hdr_frame.h"

#include <cstring>
#include <random>

namespace tmtest {

static int32_t round32(int32_t v) {
    return (v + 31) / 32 * 32;
}

hdr_frame::hdr_frame(int32_t w, int32_t h, uint32_t fmt, int32_t ys, int32_t uvs)
    : width(w), height(h), format(fmt) {
    y_stride = ys ? ys : round32(2 * w);
    // An interleaved U/V pair takes 4 bytes per chroma column: width 50 needs 100 bytes, rounded
    // to 128, against 50 rounded to 64 for a planar row.
    uv_stride = uvs ? uvs : round32((interleaved() ? 4 : 2) * (w / 2));
    const size_t y_samples = static_cast<size_t>(y_stride / 2) * h;
    const size_t uv_samples = static_cast<size_t>(uv_stride / 2) * chroma_rows();
    const size_t y_padded = (y_samples + 31) / 32 * 32;
    const size_t uv_padded = (uv_samples + 31) / 32 * 32;
    // Room for two chroma planes is reserved in every layout; the last 32 samples are the 64 bytes
    // of alignment slack.
    storage.assign(y_padded + 2 * uv_padded + 32, 0);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    // The byte distance to the next 64-byte boundary is halved because the pointer advances in
    // samples.
    y = storage.data() + ((64 - (base & 63)) & 63) / 2;
    u = y + y_padded;
    v = interleaved() ? nullptr : u + uv_padded;
}

void hdr_frame::fill_random(uint32_t seed, uint16_t mask) {
    std::mt19937 rng(seed);
    for (uint16_t &s : storage) s = static_cast<uint16_t>(rng() & mask);
}

uint16_t &hdr_frame::chroma(int c, int x, int r) {
    const size_t row = static_cast<size_t>(r) * (uv_stride / 2);
    if (interleaved()) return u[row + 2 * x + c];
    return (c ? v : u)[row + x];
}

fused_hdr make_hdr(const hdr_frame &f, uint32_t requested, uint32_t hdr_flags, uint32_t sdr_flags) {
    fused_hdr h;
    memset(&h, 0, sizeof h);
    h.src_width = f.width;
    h.src_height = f.height;
    h.src_y_stride = f.y_stride;
    h.src_uv_stride = f.uv_stride;
    h.src_format = f.format;
    h.requested_flags = requested;
    h.hdr_flags = hdr_flags;
    h.sdr_flags = sdr_flags;
    h.error_sink.mode = FUSED_LOG_SILENT;
    h.warning_sink.mode = FUSED_LOG_SILENT;
    return h;
}

std::vector<hdr_output_ref> hdr_outputs(const fused_hdr &h) {
    // The order of these pushes fixes the slot constants in the header. Outputs without planes are
    // listed too, which keeps the positions constant.
    std::vector<hdr_output_ref> all;
    for (const fused_output &out : h.hdr_outputs) all.push_back({&out, 2});
    for (const fused_output &out : h.sdr_outputs) all.push_back({&out, 1});
    all.push_back({&h.tonemap_1x_output, 1});
    for (const fused_output &out : h.upscale_outputs) all.push_back({&out, 2});
    for (const fused_output &out : h.upscale_sdr_outputs) all.push_back({&out, 1});
    return all;
}

std::vector<const fused_plane_set16 *> kernel_plane_sets(const fused_hdr_kernel_plan &plan) {
    // Unselected sets are skipped, so a position here is not a step index: steps_mask 0x05 gives
    // steps[0], then steps[2].
    std::vector<const fused_plane_set16 *> sets;
    for (int i = 0; i < 8; ++i)
        if (plan.steps_mask & (1u << i)) sets.push_back(&plan.steps[i]);
    for (int i = 0; i < 6; ++i)
        if (plan.upscale_mask & (1u << i)) sets.push_back(&plan.upscale[i]);
    return sets;
}

}  // namespace tmtest

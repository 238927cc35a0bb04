// HDR test sources: 16-bit planes with 32-byte aligned rows in any of the four
// source layouts, and zero-filled HDR records with silent sinks.
#pragma once

#include <cstdint>
#include <vector>

#include "tallowmere.h"

namespace tmtest {

// A 16-bit source frame. Strides are in bytes, as the record takes them (0
// picks the layout's minimum rounded up to 32). The chroma plane(s) hold the
// rows the layout stores: height/2 for 4:2:0, height for 4:2:2.
struct hdr_frame {
    int32_t width = 0, height = 0;
    uint32_t format = FUSED_FMT_PLANAR_420;
    int32_t y_stride = 0, uv_stride = 0;
    std::vector<uint16_t> storage;
    uint16_t *y = nullptr, *u = nullptr, *v = nullptr;  // v null for the semi-planar layouts

    hdr_frame(int32_t w, int32_t h, uint32_t format = FUSED_FMT_PLANAR_420, int32_t y_stride = 0,
              int32_t uv_stride = 0);
    hdr_frame(const hdr_frame &) = delete;
    hdr_frame &operator=(const hdr_frame &) = delete;

    bool interleaved() const { return format == 1 || format == 3; }
    int32_t chroma_rows() const { return format >= 2 ? height : height / 2; }
    // Random 16-bit samples masked with `mask` (0x3FF for 10-bit codes).
    void fill_random(uint32_t seed, uint16_t mask = 0x3FF);

    // Sample access in the stored layout; chroma row r is a stored row.
    uint16_t &luma(int x, int r) { return y[static_cast<size_t>(r) * (y_stride / 2) + x]; }
    // Chroma sample c (0 = U, 1 = V) at chroma column x of stored row r.
    uint16_t &chroma(int c, int x, int r);
};

// One output descriptor of an HDR record with the size of its samples.
struct hdr_output_ref {
    const fused_output *out;
    int sample_bytes;  // 2 for 16-bit planes, 1 for 8-bit ones
};

// Every output descriptor of a record in a fixed order: the eight 16-bit
// steps, the eight 8-bit steps, the 1:1 copy, the six 16-bit upscale outputs
// and their six 8-bit copies.
std::vector<hdr_output_ref> hdr_outputs(const fused_hdr &h);
constexpr int sdr_output_slot = 8, tonemap_1x_slot = 16, upscale_output_slot = 17,
              upscale_sdr_output_slot = 23;

// The plane sets a plan's kernel writes: its steps (16-bit outputs or hidden
// planes), then its upscale outputs.
std::vector<const fused_plane_set16 *> kernel_plane_sets(const fused_hdr_kernel_plan &plan);

// A zero-filled HDR record for a frame, with silent sinks.
fused_hdr make_hdr(const hdr_frame &f, uint32_t requested, uint32_t hdr_flags, uint32_t sdr_flags);

}  // namespace tmtest

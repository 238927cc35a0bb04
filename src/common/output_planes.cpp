// Allocation and release of one output's planes, for 8-bit and 16-bit samples.
#include <cstring>

#include "common/alloc.h"
#include "common/planning.h"

namespace tallowmere {

bool allocate_output_planes(fused_output *out, int64_t width, int64_t height,
                            uint64_t sample_bytes) {
    *out = fused_output{};
    const uint64_t y_stride = round_up(static_cast<uint64_t>(width) * sample_bytes, 32);
    const uint64_t uv_stride = round_up(static_cast<uint64_t>(width / 2) * sample_bytes, 32);
    const uint64_t y_bytes = y_stride * static_cast<uint64_t>(height);
    const uint64_t uv_bytes = uv_stride * static_cast<uint64_t>(height / 2);
    uint8_t *y = static_cast<uint8_t *>(alloc_aligned(y_bytes, 32));
    if (!y) return false;
    uint8_t *u = static_cast<uint8_t *>(alloc_aligned(uv_bytes, 32));
    if (!u) {
        release(y);
        return false;
    }
    uint8_t *v = static_cast<uint8_t *>(alloc_aligned(uv_bytes, 32));
    if (!v) {
        release(u);
        release(y);
        return false;
    }
    // Zero-filled so that a caller writing whole strided rows (padding
    // included) never writes heap garbage; run leaves the padding alone.
    memset(y, 0, y_bytes);
    memset(u, 0, uv_bytes);
    memset(v, 0, uv_bytes);
    // Every output is at most 16384 samples wide or no wider than the source,
    // whose byte stride is an int32, so the sizes and strides fit in int32.
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->y_stride = static_cast<int32_t>(y_stride);
    out->uv_stride = static_cast<int32_t>(uv_stride);
    out->y = y;
    out->u = u;
    out->v = v;
    return true;
}

void release_output(fused_output *out) {
    release(out->y);
    release(out->u);
    release(out->v);
    *out = fused_output{};
}

void copy_plane_set(fused_plane_set *set, const fused_output &out) {
    set->width = out.width;
    set->height = out.height;
    set->y_stride = out.y_stride;
    set->uv_stride = out.uv_stride;
    set->y = out.y;
    set->u = out.u;
    set->v = out.v;
}

void copy_plane_set(fused_plane_set16 *set, const fused_output &out) {
    set->width = out.width;
    set->height = out.height;
    set->y_stride = out.y_stride;
    set->uv_stride = out.uv_stride;
    // The HDR planes are allocated 32-byte aligned for 16-bit samples.
    set->y = reinterpret_cast<uint16_t *>(out.y);
    set->u = reinterpret_cast<uint16_t *>(out.u);
    set->v = reinterpret_cast<uint16_t *>(out.v);
}

}  // namespace tallowmere

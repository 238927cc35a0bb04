// The scalar members of the tone-map apply family: the reference the vector
// members reproduce byte for byte. Rows go in pairs and columns in pairs; a
// trailing odd row or column is left untouched, and a picture narrower or
// shorter than 2 gets nothing.
#include <cstdint>

#include "tallowmere.h"
#include "tonemap/block.h"

namespace {

using tonemap_block::picture;

void apply_picture(const fused_tonemap_luts &luts, const picture &p) {
    if (p.width < 2 || p.height < 2) return;
    for (int32_t i = 0; i < p.height / 2; ++i)
        tonemap_block::map_blocks(luts, tonemap_block::picture_rows(p, i), 0, p.width / 2);
}

}  // namespace

extern "C" FUSED_API void fused_tonemap_apply_scalar(const fused_hdr_kernel_plan *plan,
                                                     const uint16_t *src_y, int32_t src_y_stride,
                                                     const uint16_t *src_u, int32_t src_uv_stride,
                                                     const uint16_t *src_v, uint8_t *dst_y,
                                                     int32_t dst_y_stride, uint8_t *dst_u,
                                                     int32_t dst_uv_stride, uint8_t *dst_v,
                                                     int32_t width, int32_t height) {
    if (!plan) return;
    apply_picture(plan->luts, tonemap_block::planar_picture(
                                  src_y, src_y_stride, src_u, src_uv_stride, src_v, dst_y,
                                  dst_y_stride, dst_u, dst_uv_stride, dst_v, width, height));
}

extern "C" FUSED_API void fused_tonemap_apply_p010_scalar(
    const fused_hdr_kernel_plan *plan, const uint16_t *src_y, int32_t src_y_stride,
    const uint16_t *src_uv, int32_t src_uv_stride, uint8_t *dst_y, int32_t dst_y_stride,
    uint8_t *dst_u, int32_t dst_uv_stride, uint8_t *dst_v, int32_t width, int32_t height) {
    if (!plan) return;
    apply_picture(plan->luts, tonemap_block::interleaved_picture(
                                  src_y, src_y_stride, src_uv, src_uv_stride, dst_y, dst_y_stride,
                                  dst_u, dst_uv_stride, dst_v, width, height));
}

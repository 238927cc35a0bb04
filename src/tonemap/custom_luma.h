// The vector loop of the custom-table mode's luma, in the AVX2 file; the
// dispatching entries call it when the processor has AVX2. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

// dst[x] = table[src[x] & 0x3FF] for every sample of every row; pitch in
// 16-bit samples, stride in bytes.
extern "C" void fused_tonemap_custom_luma_avx2(const uint8_t *table, const uint16_t *src_y,
                                               ptrdiff_t src_pitch, uint8_t *dst_y,
                                               ptrdiff_t dst_stride, int32_t width, int32_t height);

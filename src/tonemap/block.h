// The tone map of one 2x2 block, and of a run of blocks along a row pair:
// the definition of every apply member. The scalar members are made of it;
// the vector members use it for the columns their vector loop leaves.
//
// Included by per-tier files, so everything here is in an anonymous
// namespace (each including file gets its own copy, compiled with its own
// flags, and the linker never picks one for another).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tallowmere.h"

namespace {
namespace tonemap_block {

// Sample values are the low 10 bits of each 16-bit unit.
constexpr uint16_t code_mask = 0x3FF;

// Sample `index` of a plane row. Planes may start at any address, odd ones
// included, so samples are read bytewise (one plain load on x86).
inline uint16_t sample_at(const uint16_t *row, ptrdiff_t index) {
    uint16_t value;
    memcpy(&value, reinterpret_cast<const unsigned char *>(row) + 2 * index, sizeof value);
    return value;
}

// The chroma contributions of one block to R', G' and B', in 10-bit code
// units. With the tables' coefficients (|Q| < 2048) each part lies within
// -1024..1023 and dg, the sum of two, within -2048..2046.
struct contributions {
    int32_t dr, dg, db;
};

inline contributions block_contributions(const fused_tonemap_luts &luts, uint16_t u_sample,
                                         uint16_t v_sample) {
    const int u = u_sample & code_mask, v = v_sample & code_mask;
    return {luts.v_to_r[v], luts.v_to_g[v] + luts.u_to_g[u], luts.u_to_b[u]};
}

// y + contribution (-2048..3069) limited to a table index, 0..1023.
inline int32_t curve_index(int32_t value) {
    if (value > 1023) value = 1023;
    if (value < 0) value = 0;
    return value;
}

// The fixed-point factors of the pixel arithmetic, shared by every tier.
namespace q8 {
// BT.2020 luma weights in Q8 (they sum to 256).
constexpr int32_t luma_from_r = 67, luma_from_g = 174, luma_from_b = 15;
// Rows of the BT.2020-to-BT.709 colour-primary conversion in Q8 for B' and R'
// (each sums to 256).
constexpr int32_t b709_from_b = 287, b709_from_g = -26, b709_from_r = -5;
constexpr int32_t r709_from_r = 425, r709_from_g = -150, r709_from_b = -19;

// Two signed 16-bit factors packed as the low and high word of a 32-bit lane,
// the form a 16-bit multiply-add takes.
constexpr int32_t word_pair(int32_t low, int32_t high) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 |
                                static_cast<uint16_t>(low));
}
}  // namespace q8
using namespace q8;

struct mapped_pixel {
    int32_t r, g, b;  // 8-bit output codes, 0..255
    int32_t luma;     // 0..255: the weights sum to 256, so the sum is at most 65408
};

inline mapped_pixel map_pixel(const fused_tonemap_luts &luts, uint16_t y_sample,
                              const contributions &c) {
    const int32_t y = y_sample & code_mask;
    mapped_pixel p;
    p.r = luts.curve_lut[curve_index(y + c.dr)];
    p.g = luts.curve_lut[curve_index(y + c.dg)];
    p.b = luts.curve_lut[curve_index(y + c.db)];
    p.luma = (luma_from_r * p.r + luma_from_g * p.g + luma_from_b * p.b + 128) >> 8;
    return p;
}

inline int32_t limit(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

// Cb and Cr of a block, from its top-left pixel alone. b' and r' are rows of
// the BT.2020-to-BT.709 primary conversion in Q8 (-43095..108503 before the
// shift, limited to 0..255); b' - Y lies within -255..255 and the tables'
// scales are at most 166, so Cb and Cr lie within -38..293 before their
// limits. Every intermediate fits easily in 32 bits.
inline void block_chroma(const fused_tonemap_luts &luts, const mapped_pixel &p, uint8_t *cb,
                         uint8_t *cr) {
    const int32_t b709 =
        limit((b709_from_b * p.b + b709_from_g * p.g + b709_from_r * p.r + 128) >> 8, 0, 255);
    const int32_t r709 =
        limit((r709_from_r * p.r + r709_from_g * p.g + r709_from_b * p.b + 128) >> 8, 0, 255);
    const int32_t cb_value = (((b709 - p.luma) * luts.cb_scale + 128) >> 8) + 128;
    const int32_t cr_value = (((r709 - p.luma) * luts.cr_scale + 128) >> 8) + 128;
    *cb = static_cast<uint8_t>(limit(cb_value, luts.chroma_min, luts.chroma_max));
    *cr = static_cast<uint8_t>(limit(cr_value, luts.chroma_min, luts.chroma_max));
}

// One row pair of a picture, as the apply members see it. Chroma sample j of
// the row is u[j * chroma_step] and v[j * chroma_step]: step 1 for separate
// U and V rows, step 2 for interleaved U,V pairs (v = u + 1).
struct row_pair {
    const uint16_t *y0, *y1;
    const uint16_t *u, *v;
    ptrdiff_t chroma_step;
    uint8_t *dst_y0, *dst_y1;
    uint8_t *dst_u, *dst_v;
};

// Blocks first_block .. end_block - 1 of a row pair: luma columns 2j and
// 2j + 1 of both rows, chroma column j.
inline void map_blocks(const fused_tonemap_luts &luts, const row_pair &rows, int32_t first_block,
                       int32_t end_block) {
    for (int32_t j = first_block; j < end_block; ++j) {
        const ptrdiff_t x = 2 * static_cast<ptrdiff_t>(j);
        const ptrdiff_t chroma = j * rows.chroma_step;
        const contributions c =
            block_contributions(luts, sample_at(rows.u, chroma), sample_at(rows.v, chroma));
        const mapped_pixel top_left = map_pixel(luts, sample_at(rows.y0, x), c);
        rows.dst_y0[x] = static_cast<uint8_t>(top_left.luma);
        rows.dst_y0[x + 1] =
            static_cast<uint8_t>(map_pixel(luts, sample_at(rows.y0, x + 1), c).luma);
        rows.dst_y1[x] = static_cast<uint8_t>(map_pixel(luts, sample_at(rows.y1, x), c).luma);
        rows.dst_y1[x + 1] =
            static_cast<uint8_t>(map_pixel(luts, sample_at(rows.y1, x + 1), c).luma);
        block_chroma(luts, top_left, &rows.dst_u[j], &rows.dst_v[j]);
    }
}

// The planes of one apply call. Source pitches are in 16-bit samples (the
// byte strides halved), destination strides in bytes; all may be negative.
struct picture {
    const uint16_t *src_y, *src_u, *src_v;
    ptrdiff_t src_y_pitch, src_uv_pitch, chroma_step;
    uint8_t *dst_y, *dst_u, *dst_v;
    ptrdiff_t dst_y_stride, dst_uv_stride;
    int32_t width, height;
};

inline picture make_picture(const uint16_t *src_y, int32_t src_y_stride, const uint16_t *src_u,
                            const uint16_t *src_v, int32_t src_uv_stride, ptrdiff_t chroma_step,
                            uint8_t *dst_y, int32_t dst_y_stride, uint8_t *dst_u,
                            int32_t dst_uv_stride, uint8_t *dst_v, int32_t width, int32_t height) {
    return {src_y, src_u, src_v, src_y_stride / 2, src_uv_stride / 2, chroma_step,
            dst_y, dst_u, dst_v, dst_y_stride,     dst_uv_stride,     width,
            height};
}

// The picture of a planar member's arguments.
inline picture planar_picture(const uint16_t *src_y, int32_t src_y_stride, const uint16_t *src_u,
                              int32_t src_uv_stride, const uint16_t *src_v, uint8_t *dst_y,
                              int32_t dst_y_stride, uint8_t *dst_u, int32_t dst_uv_stride,
                              uint8_t *dst_v, int32_t width, int32_t height) {
    return make_picture(src_y, src_y_stride, src_u, src_v, src_uv_stride, 1, dst_y, dst_y_stride,
                        dst_u, dst_uv_stride, dst_v, width, height);
}

// The picture of an interleaved member's arguments: V follows U in each pair.
inline picture interleaved_picture(const uint16_t *src_y, int32_t src_y_stride,
                                   const uint16_t *src_uv, int32_t src_uv_stride, uint8_t *dst_y,
                                   int32_t dst_y_stride, uint8_t *dst_u, int32_t dst_uv_stride,
                                   uint8_t *dst_v, int32_t width, int32_t height) {
    return make_picture(src_y, src_y_stride, src_uv, src_uv ? src_uv + 1 : nullptr, src_uv_stride,
                        2, dst_y, dst_y_stride, dst_u, dst_uv_stride, dst_v, width, height);
}

// Row pair i of a picture (luma rows 2i and 2i + 1, chroma row i).
inline row_pair picture_rows(const picture &p, int32_t i) {
    const ptrdiff_t top = 2 * static_cast<ptrdiff_t>(i);
    row_pair rows;
    rows.y0 = p.src_y + top * p.src_y_pitch;
    rows.y1 = rows.y0 + p.src_y_pitch;
    rows.u = p.src_u + i * p.src_uv_pitch;
    rows.v = p.src_v + i * p.src_uv_pitch;
    rows.chroma_step = p.chroma_step;
    rows.dst_y0 = p.dst_y + top * p.dst_y_stride;
    rows.dst_y1 = rows.dst_y0 + p.dst_y_stride;
    rows.dst_u = p.dst_u + i * p.dst_uv_stride;
    rows.dst_v = p.dst_v + i * p.dst_uv_stride;
    return rows;
}

}  // namespace tonemap_block
}  // namespace

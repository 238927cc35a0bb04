// Hand-made 16-bit kernel plans for the 16-bit tier-equality tests: a W x H
// source in one of the four layouts, every source, destination and
// de-interleave plane in a guarded mapping touching its guard at one side,
// and the comparison of a vector entry's destinations with the scalar
// entry's, every byte up to the guard (padding and unwritten rows included).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/guard_page.h"
#include "tallowmere.h"

namespace tmsimd {

constexpr uint8_t hand_made_marker = 0xA5;

struct hdr_hand_made {
    fused_hdr_kernel_plan plan{};
    std::vector<std::unique_ptr<tmtest::guarded_plane>> sources;  // y, then u (and v)
    std::vector<std::unique_ptr<tmtest::guarded_plane>>
        outputs;  // destinations, then de-interleave
    std::unique_ptr<uint8_t, decltype(&free)> pool{nullptr, &free};
    const uint16_t *y = nullptr, *u = nullptr, *v = nullptr;
    tmtest::guard_side guard;
    int32_t stride_padding;  // added to every smallest stride; a multiple of 32

    // The plan's geometry and the source planes; `pow2` as the plan's field.
    hdr_hand_made(int32_t w, int32_t h, uint32_t format, tmtest::guard_side side, int32_t padding,
                  int32_t pow2);
    // Step `row` of the plan (its `flag` joins the steps mask): width x
    // height destinations, each with one row more than the level fills, which
    // shows that nothing is written below.
    void add_step(int row, uint32_t flag, int32_t width, int32_t height);
    // The de-interleave buffers of a semi-planar layout, after the
    // destinations, and a pool of `pool_bytes` (none when 0).
    void finish(size_t pool_bytes);

    void mark_outputs();
    std::vector<std::vector<uint8_t>> snapshot() const;
};

// "" or where the two snapshots first differ: plane index, x and row in
// 16-bit samples, both values.
std::string first_mismatch(const hdr_hand_made &m,
                           const std::vector<std::vector<uint8_t>> &expected,
                           const std::vector<std::vector<uint8_t>> &actual);

// Runs `scalar` and `entry` over marker-filled destinations and compares.
std::string compare_once(hdr_hand_made &m, fused_hdr_kernel_fn scalar, fused_hdr_kernel_fn entry);

// Runs `scalar` and `entry` on a plan that init built, over marker-filled
// destinations, and whether every destination byte of the plan's steps (row
// padding included) is the same.
bool init_plan_outputs_equal(const fused_hdr_kernel_plan &plan, const uint16_t *y,
                             const uint16_t *u, const uint16_t *v, fused_hdr_kernel_fn scalar,
                             fused_hdr_kernel_fn entry);

}  // namespace tmsimd

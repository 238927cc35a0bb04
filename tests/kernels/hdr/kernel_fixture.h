// An initialised HDR record whose plan a test hands to one 16-bit kernel
// entry directly, with every requested step as a 16-bit output.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/hdr_frame.h"
#include "support/hdr_model.h"
#include "tallowmere.h"

namespace tmtest {

struct kernel_fixture {
    hdr_frame frame;
    fused_hdr h;
    fused_hdr_kernel_fn entry;

    kernel_fixture(fused_hdr_kernel_fn kernel, int w, int hgt, uint32_t steps,
                   uint32_t format = FUSED_FMT_PLANAR_420)
        : frame(w, hgt, format), entry(kernel) {
        h = make_hdr(frame, steps, steps, 0);
        EXPECT_GE(fused_hdr_init(&h), 0);
    }
    ~kernel_fixture() { fused_hdr_free(&h); }
    kernel_fixture(const kernel_fixture &) = delete;
    kernel_fixture &operator=(const kernel_fixture &) = delete;

    void run() { entry(h.plan, frame.y, frame.u, frame.v); }
    // Plane p (0 Y, 1 U, 2 V) of the 16-bit output of step `row`.
    std::vector<uint16_t> plane(int row, int p) const { return plane16(h.hdr_outputs[row], p); }
};

}  // namespace tmtest

// Test frames: seeded random 4:2:0 sources with 32-byte aligned planes.
#pragma once

#include <cstdint>
#include <vector>

#include "tallowmere.h"

namespace tmtest {

// The seed for random inputs: TALLOWMERE_TEST_SEED when set, else a fixed one.
uint32_t test_seed();

// TALLOWMERE_TEST_LIGHT set non-empty (the valgrind run sets it): the
// heaviest sweeps keep every case but drop the repeats that only vary input
// values, so memory checkers finish in minutes.
bool light_run();

// A source frame whose planes are 32-byte aligned, with strides as given
// (0 picks the width rounded up to 32).
struct frame {
    int32_t width = 0, height = 0;
    int32_t y_stride = 0, uv_stride = 0;
    std::vector<uint8_t> storage;
    uint8_t *y = nullptr, *u = nullptr, *v = nullptr;

    frame(int32_t w, int32_t h, int32_t y_stride = 0, int32_t uv_stride = 0);
    frame(const frame &) = delete;
    frame &operator=(const frame &) = delete;
    void fill_random(uint32_t seed);
    void fill(uint8_t value);
    uint8_t *plane(int index) const { return index == 0 ? y : index == 1 ? u : v; }
    int32_t plane_width(int index) const { return index == 0 ? width : width / 2; }
    int32_t plane_height(int index) const { return index == 0 ? height : height / 2; }
    int32_t plane_stride(int index) const { return index == 0 ? y_stride : uv_stride; }
};

// A zero-filled scaler for a frame's size and strides, with silent sinks.
fused_scaler make_scaler(const frame &f, uint32_t requested_flags, uint32_t upscale_flags = 0,
                         int32_t tail = 0);

// Fills every plane of an output, padding included, with `value`.
void fill_output(const fused_output &out, uint8_t value);

}  // namespace tmtest

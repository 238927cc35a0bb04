// The source planes of one run as the caller's numpy arrays hold them, and
// the staging copy that gives the library 32-byte aligned rows at the
// scaler's strides.
#ifndef TALLOWMERE_PYTHON_SOURCE_PLANES_H
#define TALLOWMERE_PYTHON_SOURCE_PLANES_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace tallowmere_python {

// One plane in the caller's memory, with any byte strides numpy allows
// (negative, zero, columns not adjacent). Row r starts at row(r).
struct plane_source {
    const uint8_t *row0 = nullptr;
    ptrdiff_t row_step = 0;
    ptrdiff_t col_step = 1;
    // Chroma of an i420 array whose rows are not packed: each array row holds
    // two chroma rows side by side, so chroma row r is half-row first_half + r
    // counted from row0 (pair_step bytes per array row, half_step per half).
    // pair_step 0 means the uniform layout above.
    ptrdiff_t pair_step = 0;
    ptrdiff_t half_step = 0;
    int64_t first_half = 0;
    int32_t width = 0;  // in samples
    int32_t height = 0;
    int32_t sample_bytes = 1;  // 1 for 8-bit planes, 2 for 16-bit ones

    const uint8_t *row(int32_t r) const {
        if (pair_step == 0) return row0 + r * row_step;
        const int64_t half = first_half + r;
        return row0 + (half / 2) * pair_step + (half % 2) * half_step;
    }
    // The library can read the plane in place: packed samples, the scaler's
    // stride and a 32-byte aligned start.
    bool usable_in_place(ptrdiff_t stride) const {
        return pair_step == 0 && col_step == sample_bytes && row_step == stride &&
               reinterpret_cast<uintptr_t>(row0) % 32 == 0;
    }
};

struct frame_source {
    plane_source planes[3];  // Y, U, V
};

// Checks the arguments of run against a width x height source and describes
// their planes. Raises TypeError for a wrong type or dtype, ValueError for a
// wrong shape. The arrays stay owned by the caller (and alive for the call).
frame_source read_frame_source(pybind11::handle y, pybind11::handle u, pybind11::handle v,
                               int32_t width, int32_t height);

// The 10-bit pipeline's planes: y of (height, width) uint16 samples; for
// the planar layouts u and v of chroma_rows x (width/2), for the interleaved
// ones u alone of chroma_rows x width (U,V pairs) with v None.
frame_source read_hdr_source(pybind11::handle y, pybind11::handle u, pybind11::handle v,
                             int32_t width, int32_t height, int32_t chroma_rows, bool interleaved);

// Copies a plane's width x height samples into dst (rows dst_stride apart).
void copy_plane(const plane_source &src, uint8_t *dst, ptrdiff_t dst_stride);

}  // namespace tallowmere_python

#endif

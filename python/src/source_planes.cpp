// Reading run's arguments: y, u and v arrays, or one i420 array in PyAV's
// yuv420p layout (the Y rows, then the U plane and the V plane packed at
// width/2 samples per row, (height * 3 / 2, width) in all).
#include "source_planes.h"

#include <cstring>
#include <string>

namespace py = pybind11;

namespace tallowmere_python {
namespace {

std::string shape_text(int64_t rows, int64_t cols) {
    return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

// The argument as a 2-D array of the sample type and the given shape, or a
// TypeError or ValueError naming it.
template <typename Sample>
py::array checked_array(py::handle object, const char *name, int64_t rows, int64_t cols) {
    const char *dtype = sizeof(Sample) == 1 ? "uint8" : "uint16";
    if (!py::isinstance<py::array>(object)) {
        throw py::type_error(std::string(name) + " must be a numpy array of dtype " + dtype +
                             ", got " +
                             py::str(object.get_type().attr("__name__")).cast<std::string>());
    }
    py::array array = py::reinterpret_borrow<py::array>(object);
    // Tests the dtype without converting. A conversion would create a temporary array, and the
    // plane pointers taken from it would dangle once it was freed.
    if (!py::isinstance<py::array_t<Sample>>(array)) {
        throw py::type_error(std::string(name) + " must have dtype " + dtype + ", got " +
                             py::str(array.dtype()).cast<std::string>());
    }
    // The dimension count is tested first because asking for shape(1) of a 1-D array would raise
    // an index error instead of the ValueError built here.
    if (array.ndim() != 2 || array.shape(0) != rows || array.shape(1) != cols) {
        throw py::value_error(std::string(name) + " must have shape " + shape_text(rows, cols) +
                              ", got " + py::str(array.attr("shape")).cast<std::string>());
    }
    return array;
}

// Keeps only a pointer and byte strides, with no reference to the array. Leaving pair_step at 0
// selects the evenly spaced layout in row().
plane_source uniform_plane(const py::array &array, int32_t width, int32_t height) {
    plane_source plane;
    plane.sample_bytes = static_cast<int32_t>(array.itemsize());
    plane.row0 = static_cast<const uint8_t *>(array.data());
    plane.row_step = array.strides(0);
    plane.col_step = array.strides(1);
    plane.width = width;
    plane.height = height;
    return plane;
}

// Chroma plane of an i420 array: half-rows of width/2 samples counted from
// array row `height`, the plane's first row being half-row first_half.
plane_source i420_chroma(const py::array &array, int32_t width, int32_t height,
                         int64_t first_half) {
    plane_source plane;
    // Skips the luma rows by the array's own stride, so padded or reversed arrays work as well.
    const uint8_t *base = static_cast<const uint8_t *>(array.data()) + height * array.strides(0);
    plane.col_step = array.strides(1);
    plane.half_step = (width / 2) * plane.col_step;
    plane.pair_step = array.strides(0);
    plane.width = width / 2;
    plane.height = height / 2;
    // For a contiguous 8x4 frame, pair_step is 8 and half_step 4, so the rows are packed and V,
    // with first_half 2, starts 8 bytes after base. If the array's rows were 16 bytes apart, V's
    // row 1 would be half-row 3, at 1 * 16 + 1 * 4 = 20.
    if (plane.pair_step == 2 * plane.half_step) {
        // Packed rows: the half-rows are evenly spaced, a plain plane.
        plane.row0 = base + first_half * plane.half_step;
        plane.row_step = plane.half_step;
        // Zeroing pair_step makes row() use row_step, and lets usable_in_place accept the plane.
        plane.pair_step = 0;
        plane.half_step = 0;
    } else {
        plane.row0 = base;
        plane.first_half = first_half;
    }
    return plane;
}

}  // namespace

frame_source read_frame_source(py::handle y, py::handle u, py::handle v, int32_t width,
                               int32_t height) {
    frame_source frame;
    if (u.is_none() && v.is_none()) {
        // Height is widened before multiplying by 3, which could overflow 32 bits. A height of 4
        // asks for 6 rows: 4 of luma and 2 that hold both chroma planes.
        py::array i420 =
            checked_array<uint8_t>(y, "the i420 frame", int64_t{height} * 3 / 2, width);
        frame.planes[0] = uniform_plane(i420, width, height);
        frame.planes[1] = i420_chroma(i420, width, height, 0);
        // U fills the first height / 2 half-rows, so V starts right after them. When height / 2 is
        // odd, as with height 6, V begins in the middle of an array row.
        frame.planes[2] = i420_chroma(i420, width, height, height / 2);
        return frame;
    }
    if (u.is_none() || v.is_none()) {
        throw py::type_error("run takes three planes (y, u, v) or one i420 array, not two");
    }
    // The checked array is a temporary handle; the samples stay valid because the caller still
    // holds its own reference.
    frame.planes[0] = uniform_plane(checked_array<uint8_t>(y, "y", height, width), width, height);
    frame.planes[1] =
        uniform_plane(checked_array<uint8_t>(u, "u", height / 2, width / 2), width / 2, height / 2);
    frame.planes[2] =
        uniform_plane(checked_array<uint8_t>(v, "v", height / 2, width / 2), width / 2, height / 2);
    return frame;
}

frame_source read_hdr_source(py::handle y, py::handle u, py::handle v, int32_t width,
                             int32_t height, int32_t chroma_rows, bool interleaved) {
    frame_source frame;
    frame.planes[0] = uniform_plane(checked_array<uint16_t>(y, "y", height, width), width, height);
    if (interleaved) {
        if (!v.is_none())
            throw py::type_error(
                "an interleaved source takes y and its U,V plane as u; v must be None");
        // Each row has width / 2 pairs of U and V, hence width samples.
        frame.planes[1] =
            uniform_plane(checked_array<uint16_t>(u, "u", chroma_rows, width), width, chroma_rows);
        // Slot 2 repeats the interleaved plane, so no slot is left with a null row0.
        frame.planes[2] = frame.planes[1];
        return frame;
    }
    if (u.is_none() || v.is_none()) throw py::type_error("a planar source takes y, u and v");
    frame.planes[1] = uniform_plane(checked_array<uint16_t>(u, "u", chroma_rows, width / 2),
                                    width / 2, chroma_rows);
    frame.planes[2] = uniform_plane(checked_array<uint16_t>(v, "v", chroma_rows, width / 2),
                                    width / 2, chroma_rows);
    return frame;
}

// Writes only the samples, leaving the padding at the end of each destination row as it was. Rows
// are located through src.row(), so both chroma layouts and negative steps are handled alike.
void copy_plane(const plane_source &src, uint8_t *dst, ptrdiff_t dst_stride) {
    const size_t sample = static_cast<size_t>(src.sample_bytes);
    for (int32_t r = 0; r < src.height; ++r) {
        const uint8_t *in = src.row(r);
        uint8_t *out = dst + r * dst_stride;
        if (src.col_step == src.sample_bytes) {
            std::memcpy(out, in, static_cast<size_t>(src.width) * sample);
        } else {
            // Gathers samples that are not adjacent, such as those of a column-sliced array. Using
            // memcpy for each one avoids any alignment demand on 16-bit samples.
            for (int32_t c = 0; c < src.width; ++c)
                std::memcpy(out + c * sample, in + c * src.col_step, sample);
        }
    }
}

}  // namespace tallowmere_python

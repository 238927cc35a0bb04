// What the engines of both pipelines share: argument parsing, output names,
// the staging frame, and result planes as copies or read-only views.
#ifndef TALLOWMERE_PYTHON_ENGINE_COMMON_H
#define TALLOWMERE_PYTHON_ENGINE_COMMON_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tallowmere_python {

constexpr int step_count = 8;
constexpr int upscale_level_count = 5;
constexpr int tail_index = 5;  // in the records' upscale output arrays

// Names of the downscale steps, in the order of fused_scale_steps, and of
// the upscale levels.
extern const char *const step_names[step_count];
extern const char *const upscale_names[upscale_level_count];

// The tail is named by its factor over the source, as the command-line tool
// names its file: up1.5x alone, up3x on the 2x level, up6x on 4x, ...
std::string tail_name(int32_t levels);

int64_t round_up(int64_t value, int64_t multiple);

// The Python integer as an int32, or TypeError (not an integer) / ValueError
// (out of range) naming the argument.
int32_t int32_argument(pybind11::handle value, const char *name);

// An upscale level count 0..5, or ValueError naming the argument.
int32_t level_count_argument(pybind11::handle value, const char *name);

// None, one step name or a list of them, as FUSED_SCALE_* flags; TypeError or
// ValueError naming the argument.
uint32_t parse_steps(pybind11::handle steps, const char *name);

// The aligned frame that sources the library cannot read in place are copied
// into: three planes, 64-byte aligned, zero-filled once (row padding is never
// copied into). Made at the first run that needs it, then reused.
struct staging_frame {
    uint8_t *frame = nullptr;
    size_t offsets[3] = {0, 0, 0};

    staging_frame() = default;
    staging_frame(const staging_frame &) = delete;
    staging_frame &operator=(const staging_frame &) = delete;
    ~staging_frame();
    void allocate(size_t plane0_bytes, size_t plane1_bytes, size_t plane2_bytes);  // bad_alloc
    uint8_t *plane(int index) const { return frame + offsets[index]; }
};

// Copies height rows of row_bytes from a strided plane into a packed one.
void copy_out(const uint8_t *src, int32_t src_stride, uint8_t *dst, size_t row_bytes,
              int32_t height);

template <typename Sample>
pybind11::array_t<Sample> new_plane(int32_t width, int32_t height) {
    return pybind11::array_t<Sample>(
        {static_cast<pybind11::ssize_t>(height), static_cast<pybind11::ssize_t>(width)});
}

// A read-only view of one output plane (stride in bytes) whose base, owner,
// keeps the planes alive.
template <typename Sample>
pybind11::array plane_view(const uint8_t *plane, int32_t stride, int32_t width, int32_t height,
                           const pybind11::object &owner) {
    namespace py = pybind11;
    py::array view(py::dtype::of<Sample>(),
                   {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)},
                   {static_cast<py::ssize_t>(stride), static_cast<py::ssize_t>(sizeof(Sample))},
                   reinterpret_cast<const Sample *>(plane), owner);
    // The flag numpy's `flags.writeable = False` clears, without the two
    // attribute lookups per plane.
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}

}  // namespace tallowmere_python

#endif

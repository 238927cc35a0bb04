// Shared pieces of the Python engines.
#include "engine_common.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "tallowmere.h"

namespace py = pybind11;

namespace tallowmere_python {

// Entry i must name the step at fused_scale_steps[i]: parse_steps finds an index here and takes
// the flag from that table, so reordering one alone would select the wrong step.
const char *const step_names[step_count] = {"1.5x", "2x", "3x", "4x", "6x", "8x", "12x", "16x"};
const char *const upscale_names[upscale_level_count] = {"up2x", "up4x", "up8x", "up16x", "up32x"};

// The factor is 1.5 times 2 to the power of levels, kept in integers as 3 << (levels - 1). Three
// levels give 3 << 2, so "up12x"; zero is handled apart because the shift count would be negative.
std::string tail_name(int32_t levels) {
    return levels == 0 ? "up1.5x" : "up" + std::to_string(3 << (levels - 1)) + "x";
}

// Expects a value of zero or more and a positive multiple, which need not be a power of two. 100
// to a multiple of 64 is 163 / 64 = 2, then 128; an exact multiple stays as it is.
int64_t round_up(int64_t value, int64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

int32_t int32_argument(py::handle value, const char *name) {
    // bool passes the index check as a subclass of int, so it is refused first. Floats have no
    // __index__ and are refused too, while numpy integers are accepted.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an integer, got " +
                             py::str(value.get_type().attr("__name__")).cast<std::string>());
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    // A number too big for long long sets overflow instead of raising, so both tests are needed to
    // cover every size.
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || number < INT32_MIN || number > INT32_MAX)
        throw py::value_error(std::string(name) + " " + py::str(index).cast<std::string>() +
                              " is out of range");
    return static_cast<int32_t>(number);
}

int32_t level_count_argument(py::handle value, const char *name) {
    const int32_t levels = int32_argument(value, name);
    if (levels < 0 || levels > upscale_level_count)
        throw py::value_error(std::string(name) +
                              " must be 0 to 5 (the number of 2x upscale levels), got " +
                              std::to_string(levels));
    return levels;
}

uint32_t parse_steps(py::handle steps, const char *name) {
    if (steps.is_none()) return 0;
    const std::string usage =
        std::string(name) + " must be a list of step names such as [\"2x\", \"4x\"]";
    py::list items;
    // A string is itself iterable: without this case "2x" would be split into "2" and "x".
    if (py::isinstance<py::str>(steps)) {
        items.append(steps);
    } else {
        try {
            items = py::list(py::reinterpret_borrow<py::object>(steps));
        } catch (py::error_already_set &) {
            throw py::type_error(usage);
        }
    }
    uint32_t flags = 0;
    for (py::handle item : items) {
        if (!py::isinstance<py::str>(item))
            throw py::type_error(usage + ", got " + py::repr(item).cast<std::string>() + " in it");
        const std::string step = item.cast<std::string>();
        int index = 0;
        while (index < step_count && step != step_names[index]) ++index;
        if (index == step_count)
            throw py::value_error("unknown downscale step \"" + step +
                                  "\" (one of 1.5x, 2x, 3x, 4x, 6x, 8x, 12x, 16x)");
        // Repeated names set the same bit again, and an empty list gives 0, the same as None.
        flags |= fused_scale_steps[index].flag;
    }
    return flags;
}

staging_frame::~staging_frame() {
    std::free(frame);
}

// Planes of 100, 50 and 50 bytes start at 0, 128 and 192. The frame is set last, so a failed
// allocation leaves it null and a later run tries again. An earlier frame is not freed here, so
// call this only while it is null.
void staging_frame::allocate(size_t plane0_bytes, size_t plane1_bytes, size_t plane2_bytes) {
    offsets[0] = 0;
    offsets[1] = static_cast<size_t>(round_up(static_cast<int64_t>(plane0_bytes), 64));
    offsets[2] = offsets[1] + static_cast<size_t>(round_up(static_cast<int64_t>(plane1_bytes), 64));
    const size_t bytes = offsets[2] + plane2_bytes;
    void *memory = nullptr;
    if (posix_memalign(&memory, 64, bytes) != 0) throw std::bad_alloc();
    std::memset(memory, 0, bytes);
    frame = static_cast<uint8_t *>(memory);
}

void copy_out(const uint8_t *src, int32_t src_stride, uint8_t *dst, size_t row_bytes,
              int32_t height) {
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(dst + static_cast<size_t>(row) * row_bytes,
                    src + static_cast<size_t>(row) * src_stride, row_bytes);
}

}  // namespace tallowmere_python

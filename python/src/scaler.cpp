// tallowmere.Scaler: one fused_scaler record, the staging frame for sources
// the library cannot read in place, and the results of each run as numpy
// arrays (copies, or read-only views of the output planes).
#include "scaler.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine_base.h"
#include "engine_common.h"
#include "messages.h"
#include "source_planes.h"
#include "tallowmere.h"

namespace py = pybind11;

namespace tallowmere_python {
namespace {

using sdr_state = engine_state<fused_scaler, fused_scaler_free>;

// `planes` points into the record's own output arrays, so an entry is valid only while the state
// that holds the record is alive.
struct output_entry {
    std::string name;
    const fused_output *planes;  // in the state's record
};

// The constructor initialises one record and fixes the list of outputs; each run then works on
// that same record. The order of entries_ is the contract between the two: run lays out its copies
// by index into it.
class Scaler : public engine_base<sdr_state> {
  public:
    Scaler(py::handle width, py::handle height, py::handle down, py::handle up, bool tail,
           bool crop, bool strict_chroma)
        : engine_base("Scaler") {
        width_ = int32_argument(width, "width");
        height_ = int32_argument(height, "height");
        const int32_t levels = level_count_argument(up, "up");
        const uint32_t down_flags = parse_steps(down, "down");

        // Strides of the staging frame and of every source passed in place.
        const int64_t y_stride = round_up(width_ > 0 ? width_ : 0, 32);
        const int64_t uv_stride = round_up(width_ > 0 ? width_ / 2 : 0, 32);
        // The strides are computed in 64 bits because rounding up can leave the int32 range: a
        // width of 2147483647 becomes 2147483648 and is refused here, before the narrowing casts
        // below. A negative width counts as 0 for the strides only; the record still gets it
        // unchanged.
        if (y_stride > INT32_MAX)
            throw py::value_error("width " + std::to_string(width_) + " is too large");

        auto state = std::make_shared<sdr_state>();
        fused_scaler &record = state->record;
        record.src_width = width_;
        record.src_height = height_;
        record.src_y_stride = static_cast<int32_t>(y_stride);
        record.src_uv_stride = static_cast<int32_t>(uv_stride);
        record.requested_flags = down_flags;
        // One bit per requested level, from the lowest up: 2 levels give (1 << 2) - 1 = 3, and 0
        // levels give an empty mask.
        record.upscale_flags = (1u << levels) - 1u;
        record.upscale_tail_1_5x = tail ? 1 : 0;
        record.options =
            (crop ? 0u : FUSED_OPT_NO_CROP) | (strict_chroma ? FUSED_OPT_STRICT_CHROMA : 0u);
        // Both sinks keep the address of state->log, so the log may not move while the record can
        // still report. Holding the state on the heap through a shared_ptr keeps that address
        // fixed when ownership passes to state_.
        record.error_sink = state->log.sink();
        record.warning_sink = state->log.sink();

        int32_t result;
        {
            py::gil_scoped_release release;
            result = fused_scaler_init(&record);
        }
        // Copied before the log is cleared, because the warnings are issued only at the end of a
        // successful construction.
        warnings_ = state->log.warnings;
        if (result < 0) {
            // The warnings go out before the error. If a warning filter turns one into an
            // exception, that exception leaves the constructor in place of the library's error.
            issue_warnings(warnings_);
            raise_library_error(state->log, result);
        }
        state->log.clear();

        // A step whose flag is in neither mask appears in neither list.
        for (int i = 0; i < step_count; ++i) {
            if (record.produced_flags & fused_scale_steps[i].flag)
                entries_.push_back({step_names[i], &record.outputs[i]});
            if (record.rejected_flags & fused_scale_steps[i].flag)
                rejected_.push_back(step_names[i]);
        }
        for (int level = 0; level < upscale_level_count; ++level) {
            // Only requested levels can count as rejected. With 3 levels asked for and produced
            // flags of 3 (binary 011), levels 0 and 1 become entries and level 2 goes to
            // rejected_; anything above that is left out silently.
            if (record.upscale_produced_flags & (1u << level))
                entries_.push_back({upscale_names[level], &record.upscale_outputs[level]});
            else if (level < levels)
                rejected_.push_back(upscale_names[level]);
        }
        // The tail's name depends on how many levels were requested, but its planes sit at the
        // fixed slot tail_index.
        if (record.upscale_tail_produced)
            entries_.push_back({tail_name(levels), &record.upscale_outputs[tail_index]});
        else if (tail)
            rejected_.push_back(tail_name(levels));

        py::object output_type = python_types().attr("Output");
        planes_type_ = python_types().attr("Planes");
        for (const output_entry &entry : entries_) {
            outputs_.append(output_type(entry.name, entry.planes->width, entry.planes->height));
            output_names_.push_back(entry.name);
        }
        const char *tier = fused_scaler_tier(&record);
        tier_ = tier ? tier : "scalar";
        effective_ = {record.effective_width, record.effective_height};
        state_ = std::move(state);
        // Left to the end because it can throw; in that case the construction fails as a whole and
        // Python gets no object.
        issue_warnings(warnings_);
    }

    py::dict run(py::handle y, py::handle u, py::handle v, bool copy) {
        // This local reference keeps the record and its staging frame alive for the whole call,
        // including the part that runs without the GIL.
        std::shared_ptr<sdr_state> state = running_state();
        const frame_source source = read_frame_source(y, u, v, width_, height_);
        fused_scaler &record = state->record;
        const ptrdiff_t strides[3] = {record.src_y_stride, record.src_uv_stride,
                                      record.src_uv_stride};
        bool staged[3];
        // Decided plane by plane. A tightly packed luma array 1000 wide has rows 1000 bytes apart
        // while the scaler's stride is 1024, so it is staged, whereas a suitable chroma plane can
        // still be read in place.
        for (int p = 0; p < 3; ++p) staged[p] = !source.planes[p].usable_in_place(strides[p]);
        // Allocated on the first run that needs it and kept in the state for later ones. Room is
        // made for all three planes even if only one is staged now, since another run may stage
        // the others.
        if ((staged[0] || staged[1] || staged[2]) && !state->staging.frame) {
            const size_t chroma = static_cast<size_t>(record.src_uv_stride) * (height_ / 2);
            state->staging.allocate(static_cast<size_t>(record.src_y_stride) * height_, chroma,
                                    chroma);
        }

        // The results of a copying run, allocated while the GIL is held.
        std::vector<py::array_t<uint8_t>> copies;
        // Three arrays per entry in Y, U, V order, so entry i owns copies 3i to 3i + 2; the
        // copying loop and the result dict both rely on this.
        if (copy) {
            for (const output_entry &entry : entries_) {
                copies.push_back(new_plane<uint8_t>(entry.planes->width, entry.planes->height));
                copies.push_back(
                    new_plane<uint8_t>(entry.planes->width / 2, entry.planes->height / 2));
                copies.push_back(
                    new_plane<uint8_t>(entry.planes->width / 2, entry.planes->height / 2));
            }
        }
        std::vector<uint8_t *> copy_planes;
        // Raw pointers are taken now so that the section without the GIL touches no Python object.
        for (py::array_t<uint8_t> &plane : copies) copy_planes.push_back(plane.mutable_data());

        std::vector<std::string> messages;
        {
            py::gil_scoped_release release;
            // Taken after the GIL is released, so a thread waiting here does not stall the
            // interpreter. Being declared second, the lock is also dropped before the GIL is
            // reacquired, so no thread waits for the GIL while holding it.
            std::lock_guard<std::mutex> lock(state->run_mutex);
            const uint8_t *planes[3];
            for (int p = 0; p < 3; ++p) {
                if (staged[p]) {
                    uint8_t *staging = state->staging.plane(p);
                    copy_plane(source.planes[p], staging, strides[p]);
                    planes[p] = staging;
                } else {
                    planes[p] = source.planes[p].row0;
                }
            }
            fused_scaler_run(&record, planes[0], planes[1], planes[2]);
            // Copied under the lock, before another run can use the same record. Without copying,
            // copy_planes is empty and the loop does nothing.
            for (size_t i = 0; i < copy_planes.size() / 3; ++i) {
                const fused_output &out = *entries_[i].planes;
                copy_out(out.y, out.y_stride, copy_planes[3 * i], out.width, out.height);
                copy_out(out.u, out.uv_stride, copy_planes[3 * i + 1], out.width / 2,
                         out.height / 2);
                copy_out(out.v, out.uv_stride, copy_planes[3 * i + 2], out.width / 2,
                         out.height / 2);
            }
            // Also taken under the lock, so they belong to this run alone. Errors come first; the
            // clear then leaves the log empty for the next run.
            messages = std::move(state->log.errors);
            messages.insert(messages.end(), state->log.warnings.begin(), state->log.warnings.end());
            state->log.clear();
        }

        py::dict results;
        if (copy) {
            for (size_t i = 0; i < entries_.size(); ++i)
                results[py::str(entries_[i].name)] =
                    planes_type_(copies[3 * i], copies[3 * i + 1], copies[3 * i + 2]);
        } else {
            // The views point at the record's planes themselves, so they need an owner tied to the
            // state to keep that memory alive after the call.
            const py::object owner = view_owner(state);
            for (const output_entry &entry : entries_) {
                const fused_output &out = *entry.planes;
                results[py::str(entry.name)] = planes_type_(
                    plane_view<uint8_t>(out.y, out.y_stride, out.width, out.height, owner),
                    plane_view<uint8_t>(out.u, out.uv_stride, out.width / 2, out.height / 2, owner),
                    plane_view<uint8_t>(out.v, out.uv_stride, out.width / 2, out.height / 2,
                                        owner));
            }
        }
        // A library error during a run surfaces as a warning too. If a filter makes it raise, the
        // finished results are discarded.
        issue_warnings(messages);
        return results;
    }

  private:
    std::vector<output_entry> entries_;
};

}  // namespace

void register_scaler(py::module_ &module) {
    // The engine of tallowmere.Scaler (python/tallowmere/_scaler.py), which
    // holds one and documents the interface. Kept private: an instance made by
    // __new__ alone would have no constructed Scaler behind it.
    bind_engine<Scaler>(module, "_Scaler")
        .def(py::init<py::handle, py::handle, py::handle, py::handle, bool, bool, bool>());
}

}  // namespace tallowmere_python

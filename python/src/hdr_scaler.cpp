// tallowmere.HdrScaler: one fused_hdr record for 10-bit sources in 16-bit
// samples; each output has a 16-bit version, an 8-bit tone-mapped one or
// both, given to Python as copies or read-only views.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine_base.h"
#include "engine_common.h"
#include "messages.h"
#include "scaler.h"
#include "source_planes.h"
#include "tallowmere.h"

namespace py = pybind11;

namespace tallowmere_python {
namespace {

using hdr_state = engine_state<fused_hdr, fused_hdr_free>;

// One named output: its 16-bit planes, its 8-bit planes, either may be absent.
struct hdr_entry {
    std::string name;
    // Both point into the record held by the shared state, so they are valid only while that state
    // lives. A null pointer means the output has no version of that depth.
    const fused_output *hdr;
    const fused_output *sdr;
    // Used for the size, which is read from the 16-bit version when there is one. At least one
    // pointer must be set; the constructor adds no entry without one.
    const fused_output &any() const { return hdr ? *hdr : *sdr; }
};

// Matched as a prefix of the library's message. If the two texts drift apart, the summary is
// reported as a warning instead of a note.
const char *const tonemap_summary = "tallowmere: tone map LUTs generated";

struct named_value {
    const char *name;
    uint32_t value;
};

// Looks the string up by exact, case-sensitive match. The names gathered on the way are used only
// when nothing matches, by which time the list is complete. The count must equal the table's
// length: callers pass it as a literal, so a new table row needs a new count there.
uint32_t choice(py::handle value, const char *argument, const named_value *table, int count) {
    if (!py::isinstance<py::str>(value))
        throw py::type_error(std::string(argument) + " must be a string");
    const std::string text = value.cast<std::string>();
    std::string names;
    for (int i = 0; i < count; ++i) {
        if (text == table[i].name) return table[i].value;
        names += std::string(i ? ", " : "") + table[i].name;
    }
    throw py::value_error(std::string("unknown ") + argument + " \"" + text + "\" (one of " +
                          names + ")");
}

// A format added here must also be sorted by is_interleaved and is_422, which decide the number of
// source planes, the chroma stride and the chroma row count.
const named_value formats[] = {{"yuv420p10", FUSED_FMT_PLANAR_420},
                               {"p010", FUSED_FMT_SEMIPLANAR_420},
                               {"yuv422p10", FUSED_FMT_PLANAR_422},
                               {"p210", FUSED_FMT_SEMIPLANAR_422}};
const named_value transfers[] = {{"pq", FUSED_TRANSFER_PQ}, {"hlg", FUSED_TRANSFER_HLG}};
const named_value ranges[] = {{"limited", FUSED_RANGE_LIMITED}, {"full", FUSED_RANGE_FULL}};
// The custom curve has no name here: the constructor selects it when the argument is an array
// rather than a string.
const named_value curves[] = {{"hable", FUSED_TONEMAP_HABLE},
                              {"reinhard", FUSED_TONEMAP_REINHARD},
                              {"bt2390", FUSED_TONEMAP_BT2390}};

// up_sdr: a count of first levels (as up counts them), or one level name or
// a list of them ("2x" ... "32x", named by factor as the steps are), as the
// bits of upscale_sdr_flags. A level that up does not make is left to init,
// which refuses it as it refuses any other flag outside its set.
uint32_t sdr_level_flags(py::handle value, const char *name) {
    // Position i stands for bit i, the same bit that the upscale flags use for that level: "8x" is
    // at index 2 and gives 4.
    static const char *const level_names[upscale_level_count] = {"2x", "4x", "8x", "16x", "32x"};
    const std::string usage = std::string(name) +
                              " must be a number of levels 0 to 5 or a list of upscale levels "
                              "such as [\"2x\", \"4x\"]";
    const std::string type_name = py::str(value.get_type().attr("__name__")).cast<std::string>();
    // A bool is an int to Python, but True here is no clearer as one level
    // than as every level.
    if (PyBool_Check(value.ptr())) throw py::type_error(usage + ", got " + type_name);
    // A count of n sets the lowest n bits: 3 gives (1 << 3) - 1 = 7, the levels 2x, 4x and 8x, and
    // 0 gives none.
    if (PyIndex_Check(value.ptr())) return (1u << level_count_argument(value, name)) - 1u;
    py::list items;
    // Wrapped whole, because turning a string into a list would split it into characters.
    if (py::isinstance<py::str>(value)) {
        items.append(value);
    } else {
        // Whatever error the conversion raises, such as for an object that cannot be iterated, is
        // replaced by a TypeError that names the argument.
        try {
            items = py::list(py::reinterpret_borrow<py::object>(value));
        } catch (py::error_already_set &) {
            throw py::type_error(usage + ", got " + type_name);
        }
    }
    uint32_t flags = 0;
    for (py::handle item : items) {
        if (!py::isinstance<py::str>(item))
            throw py::type_error(usage + ", got " + py::repr(item).cast<std::string>() + " in it");
        const std::string level = item.cast<std::string>();
        int index = 0;
        while (index < upscale_level_count && level != level_names[index]) ++index;
        if (index == upscale_level_count)
            throw py::value_error("unknown upscale level \"" + level +
                                  "\" (one of 2x, 4x, 8x, 16x, 32x)");
        flags |= 1u << index;
    }
    return flags;
}

// Interleaved sources have two planes, with U and V sharing the second; the others have three.
bool is_interleaved(uint32_t format) {
    return format == FUSED_FMT_SEMIPLANAR_420 || format == FUSED_FMT_SEMIPLANAR_422;
}
// 4:2:2 chroma keeps the full number of rows, while 4:2:0 has half as many.
bool is_422(uint32_t format) {
    return format == FUSED_FMT_PLANAR_422 || format == FUSED_FMT_SEMIPLANAR_422;
}

// One plane to copy after a run, in raw pointers so that it can be done without the GIL. The
// source belongs to the record and the destination to a numpy array, and both must outlive the
// job.
struct plane_copy {
    const uint8_t *src;
    int32_t stride;
    uint8_t *dst;
    size_t row_bytes;
    int32_t rows;
};

// The constructor turns the Python arguments into a record, lets the library initialise it, and
// lists in entries_ what was really produced. Each run feeds one frame to that record and walks
// the same list to build its result, so the order of entries_ is the order of outputs, of the
// copies and of the returned dict. The record's planes are reused from run to run; a caller who
// needs a frame to stay unchanged asks for copies.
class HdrScaler : public engine_base<hdr_state> {
  public:
    HdrScaler(py::handle width, py::handle height, py::handle format, py::handle transfer,
              py::handle down, py::handle hdr, py::handle sdr, py::handle up, py::handle up_sdr,
              bool tail, bool tail_sdr, bool tonemap_1x, py::handle curve, py::handle peak,
              py::handle target, py::handle src_range, py::handle dst_range, bool crop,
              bool strict_chroma)
        : engine_base("HdrScaler") {
        // The size is checked here only for being an int32. Zero and negative values go on to the
        // library in the record.
        width_ = int32_argument(width, "width");
        height_ = int32_argument(height, "height");
        format_ = choice(format, "format", formats, 4);
        const uint32_t transfer_value = choice(transfer, "transfer", transfers, 2);
        const uint32_t hdr_flags = parse_steps(hdr, "hdr");
        const uint32_t sdr_flags = parse_steps(sdr, "sdr");
        // Without down, the steps are those that get some output.
        const uint32_t down_flags =
            down.is_none() ? (hdr_flags | sdr_flags) : parse_steps(down, "down");
        const int32_t levels = level_count_argument(up, "up");
        const uint32_t sdr_level_mask = sdr_level_flags(up_sdr, "up_sdr");

        auto state = std::make_shared<hdr_state>();
        fused_hdr &record = state->record;
        // Keeps the caller's table alive and contiguous until init has copied it.
        py::array_t<uint8_t> custom_table;
        // A string names a built-in curve; anything else must be a table.
        if (py::isinstance<py::str>(curve)) {
            record.tonemap.curve = choice(curve, "curve", curves, 3);
        } else {
            // The type is checked before the conversion below, which would otherwise cast other
            // number types to uint8 without a word.
            if (!py::isinstance<py::array_t<uint8_t>>(curve))
                throw py::type_error(
                    "curve must be \"hable\", \"reinhard\", \"bt2390\" or a uint8 array of 1024 "
                    "entries");
            py::array table = py::reinterpret_borrow<py::array>(curve);
            if (table.ndim() != 1 || table.shape(0) != 1024)
                throw py::value_error("a custom curve must have shape (1024,), got " +
                                      py::str(table.attr("shape")).cast<std::string>());
            // Gives a contiguous array, making a copy when the caller's table is strided, since
            // the library gets only a bare pointer to the 1024 entries.
            custom_table =
                py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(table);
            if (!custom_table) throw py::error_already_set();
            record.tonemap.curve = FUSED_TONEMAP_CUSTOM;
            record.tonemap.custom_lut = custom_table.data();
        }
        record.tonemap.peak_nits = int32_argument(peak, "peak");
        record.tonemap.target_nits = int32_argument(target, "target");
        record.tonemap.src_range = choice(src_range, "src_range", ranges, 2);
        record.tonemap.dst_range = choice(dst_range, "dst_range", ranges, 2);

        // Samples in a chroma row: an interleaved row holds U and V side by side, so it is as long
        // as a luma row.
        const int32_t uv_width = is_interleaved(format_) ? width_ : width_ / 2;
        chroma_rows_ = is_422(format_) ? height_ : height_ / 2;
        // Strides are in bytes, two per sample, rounded up to 32. A width of 1366 gives 2732, then
        // 2752; its planar chroma, 683 samples, gives 1366, then 1376. The arithmetic is in 64
        // bits because twice an int32 width can overflow, and a width of zero or less gives stride
        // 0.
        const int64_t y_stride = round_up(width_ > 0 ? int64_t{width_} * 2 : 0, 32);
        const int64_t uv_stride = round_up(uv_width > 0 ? int64_t{uv_width} * 2 : 0, 32);
        // The chroma stride is never larger than the luma stride, so this one test covers both
        // narrowing casts below.
        if (y_stride > INT32_MAX)
            throw py::value_error("width " + std::to_string(width_) + " is too large");

        record.src_width = width_;
        record.src_height = height_;
        record.src_y_stride = static_cast<int32_t>(y_stride);
        record.src_uv_stride = static_cast<int32_t>(uv_stride);
        record.src_format = format_;
        record.src_transfer = transfer_value;
        // Kept apart from the two output masks: a caller's down list may hold steps that get
        // neither a 16-bit nor an 8-bit output.
        record.requested_flags = down_flags;
        record.hdr_flags = hdr_flags;
        record.sdr_flags = sdr_flags;
        // The crop option is inverted: the library's bit is set when cropping is turned off.
        record.options =
            (crop ? 0u : FUSED_OPT_NO_CROP) | (strict_chroma ? FUSED_OPT_STRICT_CHROMA : 0u);
        record.tonemap_1x = tonemap_1x ? 1 : 0;
        // One bit per level from 2x upwards, so levels cannot have gaps: 2 gives binary 11, for 2x
        // and 4x.
        record.upscale_flags = (1u << levels) - 1u;
        record.upscale_tail_1_5x = tail ? 1 : 0;
        record.upscale_sdr_flags = sdr_level_mask;
        record.upscale_sdr_tail_1_5x = tail_sdr ? 1 : 0;
        // Errors and warnings go to the state's own log, which lives as long as the record that
        // reports to it.
        record.error_sink = state->log.sink();
        record.warning_sink = state->log.sink();

        int32_t result;
        {
            // Other Python threads may run during setup, so nothing in this block may touch a
            // Python object. The custom table stays alive through custom_table.
            py::gil_scoped_release release;
            result = fused_hdr_init(&record);
        }
        record.tonemap.custom_lut = nullptr;  // copied by init; the table may go now
        // The tone map's summary comes at the warning level but is a note
        // about every successful setup, not a warning: kept apart.
        for (const std::string &message : state->log.warnings)
            (message.rfind(tonemap_summary, 0) == 0 ? notes_ : warnings_).push_back(message);
        // Warnings are issued before the error is raised, so that hints about the cause are not
        // lost. The local state is still the only owner, and the exception frees the record.
        if (result < 0) {
            issue_warnings(warnings_);
            raise_library_error(state->log, result);
        }
        // Empties the log so that the first run does not report the messages of init again.
        state->log.clear();

        // The source-size output exists only in 8 bits; a null luma pointer means that it was not
        // made.
        if (record.tonemap_1x_output.y)
            entries_.push_back({"1x", nullptr, &record.tonemap_1x_output});
        // Follows the produced flags, not the requested ones, so entries_ never points at an
        // output that the library left out. A step with both versions makes one entry with two
        // pointers.
        for (int i = 0; i < step_count; ++i) {
            const uint32_t flag = fused_scale_steps[i].flag;
            const bool has_hdr = record.hdr_produced_flags & flag;
            const bool has_sdr = record.sdr_produced_flags & flag;
            if (has_hdr || has_sdr)
                entries_.push_back({step_names[i], has_hdr ? &record.hdr_outputs[i] : nullptr,
                                    has_sdr ? &record.sdr_outputs[i] : nullptr});
            if (record.rejected_flags & flag) rejected_.push_back(step_names[i]);
        }
        // A level that was asked for but not produced is listed as rejected; levels at or above
        // the requested count are skipped. With up = 3 and only 2x and 4x produced, "up8x" is
        // rejected and "up16x" is not mentioned.
        for (int level = 0; level < upscale_level_count; ++level) {
            if (record.upscale_produced_flags & (1u << level))
                entries_.push_back({upscale_names[level], &record.upscale_outputs[level],
                                    (record.upscale_sdr_produced_flags & (1u << level))
                                        ? &record.upscale_sdr_outputs[level]
                                        : nullptr});
            else if (level < levels)
                rejected_.push_back(upscale_names[level]);
        }
        // The tail sits behind the five levels in the output arrays, at tail_index, and its name
        // depends on the level count: two levels give "up6x".
        if (record.upscale_tail_produced)
            entries_.push_back({tail_name(levels), &record.upscale_outputs[tail_index],
                                record.upscale_sdr_tail_produced
                                    ? &record.upscale_sdr_outputs[tail_index]
                                    : nullptr});
        else if (tail)
            rejected_.push_back(tail_name(levels));

        py::object output_type = python_types().attr("HdrOutput");
        // Descriptions are copied into Python objects now, so outputs and repr still work after
        // close() has dropped the state.
        for (const hdr_entry &entry : entries_) {
            outputs_.append(output_type(entry.name, entry.any().width, entry.any().height,
                                        entry.hdr != nullptr, entry.sdr != nullptr));
            output_names_.push_back(entry.name);
        }
        planes_type_ = python_types().attr("Planes");
        result_type_ = python_types().attr("HdrPlanes");
        const char *tier = fused_hdr_tier(&record);
        tier_ = tier ? tier : "scalar";
        effective_ = {record.effective_width, record.effective_height};
        // Moving the pointer does not move the record, so the addresses stored in entries_ remain
        // valid.
        state_ = std::move(state);
        issue_warnings(warnings_);
    }

    // Reads the source, prepares staging and result arrays under the GIL, does the heavy work
    // without it, then wraps the planes for Python. The local state pointer keeps the record, and
    // with it the targets of entries_, alive if another thread calls close() meanwhile.
    py::dict run(py::handle y, py::handle u, py::handle v, bool copy) {
        std::shared_ptr<hdr_state> state = running_state();
        const bool interleaved = is_interleaved(format_);
        const frame_source source =
            read_hdr_source(y, u, v, width_, height_, chroma_rows_, interleaved);
        fused_hdr &record = state->record;
        const int planes_in = interleaved ? 2 : 3;
        // The strides that init was given. An interleaved source uses only the first two.
        const ptrdiff_t strides[3] = {record.src_y_stride, record.src_uv_stride,
                                      record.src_uv_stride};
        bool staged[3] = {false, false, false};
        bool any_staged = false;
        for (int p = 0; p < planes_in; ++p) {
            // Decided plane by plane: one unsuitable plane is staged while the others are still
            // read from the caller's memory.
            staged[p] = !source.planes[p].usable_in_place(strides[p]);
            any_staged = any_staged || staged[p];
        }
        // Tested and allocated with the GIL held, so two threads cannot both find the frame
        // missing. The size covers all planes, even if only one is staged now, because a later run
        // may stage others. For p010 at 1920x1080 that is 3840 * 1080 bytes of luma and 3840 * 540
        // of chroma.
        if (any_staged && !state->staging.frame) {
            const size_t chroma = static_cast<size_t>(record.src_uv_stride) * chroma_rows_;
            state->staging.allocate(static_cast<size_t>(record.src_y_stride) * height_, chroma,
                                    interleaved ? 0 : chroma);
        }

        // Copies: allocated with the GIL held, filled without it.
        std::vector<py::array> copies;
        std::vector<plane_copy> jobs;
        if (copy) {
            // The 16-bit version comes before the 8-bit one, and the loop that builds the results
            // must take them in the same order.
            for (const hdr_entry &entry : entries_) {
                if (entry.hdr) add_copies<uint16_t>(*entry.hdr, &copies, &jobs);
                if (entry.sdr) add_copies<uint8_t>(*entry.sdr, &copies, &jobs);
            }
        }

        std::vector<std::string> messages;
        {
            py::gil_scoped_release release;
            // Taken after the GIL is released: a thread waiting here with the GIL would stop the
            // running one from getting it back. On leaving, the lock goes first and the GIL is
            // taken again after it, for the same reason.
            std::lock_guard<std::mutex> lock(state->run_mutex);
            const uint8_t *planes[3] = {nullptr, nullptr, nullptr};
            for (int p = 0; p < planes_in; ++p) {
                if (staged[p]) {
                    // Done under the lock because the staging frame is shared by all runs of this
                    // engine.
                    copy_plane(source.planes[p], state->staging.plane(p), strides[p]);
                    planes[p] = state->staging.plane(p);
                } else {
                    planes[p] = source.planes[p].row0;
                }
            }
            // For interleaved sources the third pointer is null.
            fused_hdr_run(&record, reinterpret_cast<const uint16_t *>(planes[0]),
                          reinterpret_cast<const uint16_t *>(planes[1]),
                          reinterpret_cast<const uint16_t *>(planes[2]));
            // Still under the lock: once it is released, another run may overwrite the record's
            // planes.
            for (const plane_copy &job : jobs)
                copy_out(job.src, job.stride, job.dst, job.row_bytes, job.rows);
            // Taken before the lock is released, so that each run reports its own messages. Errors
            // come first, and both kinds are issued as Python warnings at the end.
            messages = std::move(state->log.errors);
            messages.insert(messages.end(), state->log.warnings.begin(), state->log.warnings.end());
            state->log.clear();
        }

        // One owner serves all views of this run; the state is released when the last of them is
        // gone. With copies the owner stays empty and is not used.
        const py::object owner = copy ? py::object() : view_owner(state);
        py::dict results;
        // Index of the next unused array in copies. With a 1x entry in 8 bits only and a 2x entry
        // in both, 1x takes 0 to 2, 2x takes 3 to 5 for 16 bits and 6 to 8 for 8 bits.
        size_t next_copy = 0;
        for (const hdr_entry &entry : entries_) {
            py::object hdr_planes = py::none(), sdr_planes = py::none();
            if (entry.hdr)
                hdr_planes = copy ? copied_planes(copies, &next_copy)
                                  : viewed_planes<uint16_t>(*entry.hdr, owner);
            if (entry.sdr)
                sdr_planes = copy ? copied_planes(copies, &next_copy)
                                  : viewed_planes<uint8_t>(*entry.sdr, owner);
            results[py::str(entry.name)] = result_type_(hdr_planes, sdr_planes);
        }
        issue_warnings(messages);
        return results;
    }

    const std::vector<std::string> &notes() const { return notes_; }

  private:
    // Adds three arrays and three matching jobs for one output. Sample sets the bytes per row: a
    // 1280-wide output has luma rows of 2560 bytes as uint16_t and 1280 as uint8_t. Chroma is half
    // size in both directions, whatever the source format. The plane addresses are noted before
    // the run, so they must be the ones that the run writes to.
    template <typename Sample>
    void add_copies(const fused_output &out, std::vector<py::array> *copies,
                    std::vector<plane_copy> *jobs) {
        const int32_t widths[3] = {out.width, out.width / 2, out.width / 2};
        const int32_t heights[3] = {out.height, out.height / 2, out.height / 2};
        const uint8_t *planes[3] = {out.y, out.u, out.v};
        const int32_t strides[3] = {out.y_stride, out.uv_stride, out.uv_stride};
        for (int p = 0; p < 3; ++p) {
            py::array_t<Sample> plane = new_plane<Sample>(widths[p], heights[p]);
            jobs->push_back({planes[p], strides[p],
                             reinterpret_cast<uint8_t *>(plane.mutable_data()),
                             static_cast<size_t>(widths[p]) * sizeof(Sample), heights[p]});
            // The array object is handed over, not its contents copied, so the address stored in
            // the job stays valid.
            copies->push_back(std::move(plane));
        }
    }

    // Takes the next three arrays as Y, U and V and moves the index past them; calls must follow
    // the order of add_copies.
    py::object copied_planes(const std::vector<py::array> &copies, size_t *next) const {
        py::object planes = planes_type_(copies[*next], copies[*next + 1], copies[*next + 2]);
        *next += 3;
        return planes;
    }

    // Wraps the record's own planes without copying. Sample must match the depth of the output,
    // since the planes are stored as plain bytes.
    template <typename Sample>
    py::object viewed_planes(const fused_output &out, const py::object &owner) const {
        return planes_type_(
            plane_view<Sample>(out.y, out.y_stride, out.width, out.height, owner),
            plane_view<Sample>(out.u, out.uv_stride, out.width / 2, out.height / 2, owner),
            plane_view<Sample>(out.v, out.uv_stride, out.width / 2, out.height / 2, owner));
    }

    uint32_t format_ = 0;
    // Rows in a source chroma plane, used to read the source and to size staging; output chroma
    // does not depend on it.
    int32_t chroma_rows_ = 0;
    // Holds pointers into the record, so follow them only while holding the state: after close()
    // they may dangle, and run gets past running_state() only when the state is there.
    std::vector<hdr_entry> entries_;
    py::object result_type_;
    std::vector<std::string> notes_;
};

}  // namespace

// The constructor is bound without argument names, so its nineteen values are passed by position,
// in exactly the order that the class declares.
void register_hdr_scaler(py::module_ &module) {
    // The engine of tallowmere.HdrScaler (python/tallowmere/_scaler.py); private
    // for the same reason as _Scaler.
    bind_engine<HdrScaler>(module, "_HdrScaler")
        .def(py::init<py::handle, py::handle, py::handle, py::handle, py::handle, py::handle,
                      py::handle, py::handle, py::handle, bool, bool, bool, py::handle, py::handle,
                      py::handle, py::handle, py::handle, bool, bool>())
        .def_property_readonly("notes", &HdrScaler::notes);
}

}  // namespace tallowmere_python

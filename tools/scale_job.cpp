// The scale job: configure the scaler from the request and the stream
// header, then read, scale and write one frame at a time.
#include "scale_job.h"

#include <cstdio>
#include <memory>

#include "exit_codes.h"
#include "frame_buffer.h"
#include "output_file.h"

namespace tmcli {
namespace {

constexpr int32_t init_cropped = 4;
constexpr int upscale_entries = 6;  // 2x .. 32x, then the tail
constexpr int tail_entry = 5;
// A FIFO whose reader lags may hold this much before the job waits for it.
constexpr size_t fifo_queue_limit = 64u << 20;
// An output frame this large earns a note of what every output writes.
constexpr uint64_t large_frame_bytes = 32u << 20;

// Frees the scaler however the job ends.
struct scaler_guard {
    fused_scaler *scaler;
    ~scaler_guard() { fused_scaler_free(scaler); }
};

struct open_output {
    const fused_output *planes;
    job_output info;
    std::unique_ptr<output_file> file;
};

std::string size_text(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The tail's factor relative to the source: 1.5 times its base level's.
std::string tail_label(int32_t up_levels) {
    const int32_t tenths = 15 << up_levels;
    std::string label = std::to_string(tenths / 10);
    if (tenths % 10) label += "." + std::to_string(tenths % 10);
    return label + "x";
}

std::string upscale_name(int entry, int32_t up_levels) {
    if (entry == tail_entry) return "up-" + tail_label(up_levels);
    return "up-" + std::to_string(2 << entry) + "x";
}

// Every produced output, in the order the record lists them.
std::vector<open_output> produced_outputs(const fused_scaler &s, int32_t up_levels) {
    std::vector<open_output> outputs;
    auto add = [&](const fused_output &planes, const std::string &name) {
        open_output out;
        out.planes = &planes;
        out.info.name = name + ".y4m";
        out.info.width = planes.width;
        out.info.height = planes.height;
        out.info.scalar_fallback = planes.scalar_fallback != 0;
        outputs.push_back(std::move(out));
    };
    for (const fused_scale_step &step : fused_scale_steps)
        if (s.produced_flags & step.flag) add(s.outputs[step.index], "down-" + step_label(step));
    for (int entry = 0; entry < upscale_entries; ++entry) {
        const bool produced = entry == tail_entry ? s.upscale_tail_produced != 0
                                                  : (s.upscale_produced_flags >> entry) & 1u;
        if (produced) add(s.upscale_outputs[entry], upscale_name(entry, up_levels));
    }
    return outputs;
}

// "8x and 16x", "2x, 4x and 8x".
std::string step_list(uint32_t flags) {
    std::vector<std::string> labels;
    for (const fused_scale_step &step : fused_scale_steps)
        if (flags & step.flag) labels.push_back(step_label(step));
    std::string text;
    for (size_t i = 0; i < labels.size(); ++i)
        text += (i == 0 ? "" : i + 1 == labels.size() ? " and " : ", ") + labels[i];
    return text;
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The FRAME parameters without their interlacing token, for outputs that
// are tagged progressive.
std::string without_interlace(const std::string &parameters) {
    std::string kept;
    size_t pos = 0;
    while (pos < parameters.size()) {
        const size_t end = parameters.find(' ', pos + 1);
        const std::string token =
            parameters.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (token.size() < 2 || token[1] != 'I') kept += token;
        pos = end == std::string::npos ? parameters.size() : end;
    }
    return kept;
}

// Configures `s` for `flags` downscale steps (the rest from the request);
// the library's messages land in `messages`.
int32_t init_scaler(fused_scaler *s, const scale_request &request, uint32_t flags, int32_t width,
                    int32_t height, int32_t y_stride, int32_t uv_stride, console *con,
                    console::captured *messages) {
    fused_scaler_free(s);
    *s = fused_scaler{};
    s->src_width = width;
    s->src_height = height;
    s->src_y_stride = y_stride;
    s->src_uv_stride = uv_stride;
    s->requested_flags = flags;
    s->options = (request.no_crop ? FUSED_OPT_NO_CROP : 0u) |
                 (request.strict_chroma ? FUSED_OPT_STRICT_CHROMA : 0u);
    s->error_sink = con->error_sink();
    s->warning_sink = con->warning_sink();
    s->upscale_flags = (1u << request.up_levels) - 1u;
    s->upscale_tail_1_5x = request.tail ? 1 : 0;
    messages->clear();
    con->capture(messages);
    const int32_t result = fused_scaler_init(s);
    con->capture(nullptr);
    return result;
}

}  // namespace

int run_scale_job(const scale_options &options, y4m_reader *reader, const y4m_header &header,
                  console *con, job_summary *summary) {
    const scale_request &request = options.request;
    const std::string &dir = options.output_dir;
    const double start = now_seconds();
    summary->source_width = header.width;
    summary->source_height = header.height;

    // The library scales even sizes only: an odd source loses its last
    // column or row here, before crop-to-fit.
    const int32_t width = header.width & ~1, height = header.height & ~1;
    if (width != header.width || height != header.height) {
        const std::string dropped = width != header.width && height != header.height
                                        ? "the right column and the bottom row"
                                    : width != header.width ? "the right column"
                                                            : "the bottom row";
        con->note("the source is " + size_text(header.width, header.height) +
                  ", an odd size: dropping " + dropped + " (scaling " + size_text(width, height) +
                  ")");
    }

    aligned_frame frame;
    if (!frame.allocate(header.width, header.height)) {
        con->error("out of memory allocating a " + size_text(header.width, header.height) +
                   " frame");
        return exit_bad_input;
    }

    fused_scaler s = {};
    scaler_guard guard{&s};
    con->set_tail_name(upscale_name(tail_entry, request.up_levels));
    console::captured messages, first_messages;
    const int32_t first_result = init_scaler(&s, request, request.down_flags, width, height,
                                             frame.y_stride, frame.uv_stride, con, &messages);
    int32_t init_result = first_result;
    const uint32_t dropped = s.rejected_flags;
    const bool upscales = request.up_levels > 0 || request.tail;
    // A step that cannot be made must not shape the crop of those that can:
    // plan again with only the produced steps. That plan is kept when it
    // makes every one of them and every upscale output of the first (else
    // the first plan stands).
    if (first_result >= 0 && (first_result & init_cropped) && dropped &&
        (s.produced_flags || upscales)) {
        first_messages.swap(messages);
        const uint32_t kept = s.produced_flags;
        const uint32_t kept_up = s.upscale_produced_flags;
        const int32_t kept_tail = s.upscale_tail_produced;
        init_result = init_scaler(&s, request, kept, width, height, frame.y_stride, frame.uv_stride,
                                  con, &messages);
        // The larger size must not cost an upscale output either (size cap).
        if (init_result >= 0 && s.produced_flags == kept &&
            (s.upscale_produced_flags & kept_up) == kept_up &&
            s.upscale_tail_produced >= kept_tail) {
            // The first plan's reasons for the dropped steps, then the new plan's.
            console::captured reasons;
            for (const auto &message : first_messages)
                for (const fused_scale_step &step : fused_scale_steps)
                    if ((dropped & step.flag) &&
                        message.second.compare(0, step_label(step).size() + 1,
                                               step_label(step) + " ") == 0)
                        reasons.push_back(message);
            messages.insert(messages.begin(), reasons.begin(), reasons.end());
            for (const auto &message : messages) con->print_library(message.first, message.second);
            con->note("planned again without " + step_list(dropped) +
                      ", so that crop-to-fit serves only the outputs that are made");
        } else {
            init_result = init_scaler(&s, request, request.down_flags, width, height,
                                      frame.y_stride, frame.uv_stride, con, &messages);
            for (const auto &message : messages) con->print_library(message.first, message.second);
        }
    } else {
        for (const auto &message : messages) con->print_library(message.first, message.second);
    }
    if (init_result < 0) return exit_refused;
    summary->tier = fused_scaler_tier(&s);

    summary->effective_width = s.effective_width;
    summary->effective_height = s.effective_height;
    if (init_result & init_cropped)
        con->note("crop-to-fit: scaling the top-left " +
                  size_text(s.effective_width, s.effective_height) + " of the " +
                  size_text(width, height) +
                  " source so that every step divides it (--no-crop keeps the size)");
    y4m_header output_header = header;
    const bool interlaced =
        header.interlace == "t" || header.interlace == "b" || header.interlace == "m";
    if (interlaced) {
        con->note(
            "the input is interlaced: frames are scaled as whole pictures, and the outputs are "
            "tagged progressive");
        output_header.interlace = "p";
    }

    std::vector<open_output> outputs = produced_outputs(s, request.up_levels);
    // Where each output goes: standard output for the --stdout one, DIR for
    // the others.
    bool stdout_found = options.stdout_name.empty();
    std::string names, others;
    for (const open_output &out : outputs) {
        const std::string name = out.info.name.substr(0, out.info.name.size() - 4);
        names += (names.empty() ? "" : ", ") + name;
        if (name == options.stdout_name)
            stdout_found = true;
        else
            others += (others.empty() ? "" : ", ") + name;
    }
    if (!stdout_found) {
        con->error("--stdout: no output is named '" + options.stdout_name + "' (this job makes " +
                   names + ")");
        return exit_bad_input;
    }
    if (dir.empty() && !others.empty()) {
        con->error("the outputs other than " + options.stdout_name + " (" + others +
                   ") need an output folder: -o DIR");
        return exit_bad_input;
    }

    uint64_t frame_bytes_total = 0, largest = 0;
    std::string sizes;
    for (const open_output &out : outputs) {
        const uint64_t bytes = y4m_frame_bytes(out.info.width, out.info.height);
        frame_bytes_total += bytes;
        if (bytes > largest) largest = bytes;
        sizes += (sizes.empty() ? "" : ", ") + out.info.name.substr(0, out.info.name.size() - 4) +
                 " " + std::to_string(bytes) + " bytes";
    }
    if (largest >= large_frame_bytes) {
        std::string text = "large outputs: each frame writes " + sizes + " (" +
                           megabytes(frame_bytes_total) + " per frame in all";
        if (reader->expected_frames() > 0)
            text += ", " + megabytes(frame_bytes_total * reader->expected_frames()) + " for " +
                    std::to_string(reader->expected_frames()) + " frames";
        con->note(text + ")");
    }

    std::string error;
    if (!others.empty() && !prepare_output_dir(dir, &error)) {
        con->error(error);
        return exit_bad_input;
    }
    std::vector<output_file *> files;
    for (open_output &out : outputs) {
        out.file.reset(new output_file);
        const std::string name = out.info.name.substr(0, out.info.name.size() - 4);
        out.info.path = name == options.stdout_name ? "standard output" : dir + "/" + out.info.name;
        const std::string line = format_y4m_header(output_header, out.info.width, out.info.height);
        const bool opened = name == options.stdout_name
                                ? out.file->open_stdout("standard output", &error)
                                : out.file->open(dir, out.info.name, &error);
        if (!opened || !out.file->write(line.data(), line.size(), &error)) {
            con->error(error);
            return exit_bad_input;
        }
        files.push_back(out.file.get());
    }

    read_status status;
    while ((status = reader->read_frame(frame, &error)) == read_status::frame) {
        const double run_start = now_seconds();
        fused_scaler_run(&s, frame.y, frame.u, frame.v);
        summary->run_seconds += now_seconds() - run_start;
        const std::string parameters =
            interlaced ? without_interlace(reader->frame_parameters()) : reader->frame_parameters();
        for (open_output &out : outputs)
            if (!out.file->write_frame(*out.planes, parameters, &error)) {
                con->error(error);
                return exit_bad_input;
            }
        if (!output_file::drain(files, fifo_queue_limit, &error)) {
            con->error(error);
            return exit_bad_input;
        }
        con->progress(reader->frames_read(), reader->expected_frames(), now_seconds() - start,
                      summary->tier);
    }
    con->end_progress();
    int result = exit_success;
    if (status == read_status::truncated && options.keep_partial && reader->frames_read() > 0) {
        const std::string last = std::to_string(reader->frames_read());
        con->warning(error + "; --keep-partial: the outputs keep the " + last +
                     " complete frames, the last good frame is frame " + last);
        result = exit_bad_input;
    } else if (status != read_status::end) {
        con->error(error);
        return exit_bad_input;
    }
    if (reader->frames_read() == 0) {
        con->error("the input has no frames");
        return exit_bad_input;
    }
    // Every output is completed before any is renamed into place; FIFO
    // readers are served together, as one may wait for another.
    if (!output_file::drain(files, 0, &error)) {
        con->error(error);
        return exit_bad_input;
    }
    for (open_output &out : outputs)
        if (!out.file->finish(&error)) {
            con->error(error);
            return exit_bad_input;
        }
    for (open_output &out : outputs) {
        if (!out.file->publish(&error)) {
            con->error(error);
            return exit_bad_input;
        }
        summary->outputs.push_back(out.info);
    }
    summary->frames = reader->frames_read();
    summary->seconds = now_seconds() - start;
    return result;
}

std::string format_summary(const job_summary &summary, const std::string &dir) {
    std::string text = std::to_string(summary.frames) + " frames " +
                       size_text(summary.source_width, summary.source_height) + " ->";
    bool in_dir = false;
    for (size_t i = 0; i < summary.outputs.size(); ++i) {
        const job_output &out = summary.outputs[i];
        std::string name = out.name.substr(0, out.name.size() - 4);  // without ".y4m"
        const bool to_stdout = out.path == "standard output";
        in_dir = in_dir || !to_stdout;
        text += (i ? ", " : " ") + name + " " + size_text(out.width, out.height) +
                (to_stdout ? " (standard output)" : "");
    }
    const bool cropped = summary.effective_width != summary.source_width ||
                         summary.effective_height != summary.source_height;
    const std::string crop =
        cropped ? "cropped to " + size_text(summary.effective_width, summary.effective_height)
                : "not cropped";
    char figures[128];
    const double frames = static_cast<double>(summary.frames);
    snprintf(figures, sizeof figures, "; %.2f s, %.1f fps, scaler %.2f ms/frame, %s)",
             summary.seconds, summary.seconds > 0 ? frames / summary.seconds : 0.0,
             frames > 0 ? summary.run_seconds * 1000.0 / frames : 0.0, summary.tier);
    return text + (in_dir ? " in " + dir : "") + " (" + crop + figures;
}

}  // namespace tmcli

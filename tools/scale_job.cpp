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

std::string upscale_name(int entry) {
    if (entry == tail_entry) return "tail-1.5x.y4m";
    return "up-" + std::to_string(2 << entry) + "x.y4m";
}

// Every produced output, in the order the record lists them.
std::vector<open_output> produced_outputs(const fused_scaler &s, const std::string &dir) {
    std::vector<open_output> outputs;
    auto add = [&](const fused_output &planes, const std::string &name) {
        open_output out;
        out.planes = &planes;
        out.info.name = name;
        out.info.path = dir + "/" + name;
        out.info.width = planes.width;
        out.info.height = planes.height;
        out.info.scalar_fallback = planes.scalar_fallback != 0;
        outputs.push_back(std::move(out));
    };
    for (const fused_scale_step &step : fused_scale_steps)
        if (s.produced_flags & step.flag)
            add(s.outputs[step.index], "down-" + step_label(step) + ".y4m");
    for (int entry = 0; entry < upscale_entries; ++entry) {
        const bool produced = entry == tail_entry ? s.upscale_tail_produced != 0
                                                  : (s.upscale_produced_flags >> entry) & 1u;
        if (produced) add(s.upscale_outputs[entry], upscale_name(entry));
    }
    return outputs;
}

std::string size_text(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

int run_scale_job(const scale_request &request, y4m_reader *reader, const y4m_header &header,
                  const std::string &dir, console *con, job_summary *summary) {
    const double start = now_seconds();
    summary->source_width = header.width;
    summary->source_height = header.height;

    fused_scaler s = {};
    s.src_width = header.width;
    s.src_height = header.height;
    s.src_y_stride = aligned_stride(header.width);
    s.src_uv_stride = aligned_stride((header.width + 1) / 2);
    s.requested_flags = request.down_flags;
    s.options = (request.no_crop ? FUSED_OPT_NO_CROP : 0u) |
                (request.strict_chroma ? FUSED_OPT_STRICT_CHROMA : 0u);
    s.error_sink = con->error_sink();
    s.warning_sink = con->warning_sink();
    s.upscale_flags = (1u << request.up_levels) - 1u;
    s.upscale_tail_1_5x = request.tail ? 1 : 0;
    const int32_t init_result = fused_scaler_init(&s);
    scaler_guard guard{&s};
    if (init_result < 0) return exit_refused;
    summary->tier = fused_scaler_tier(&s);

    summary->effective_width = s.effective_width;
    summary->effective_height = s.effective_height;
    if (init_result & init_cropped)
        con->note("crop-to-fit: scaling the top-left " +
                  size_text(s.effective_width, s.effective_height) + " of the " +
                  size_text(header.width, header.height) +
                  " source so that every step divides it (--no-crop keeps the size)");
    if (header.interlace == "t" || header.interlace == "b" || header.interlace == "m")
        con->note("the input is interlaced: frames are scaled as whole pictures");

    std::string error;
    if (!prepare_output_dir(dir, &error)) {
        con->error(error);
        return exit_bad_input;
    }
    std::vector<open_output> outputs = produced_outputs(s, dir);
    for (open_output &out : outputs) {
        out.file.reset(new output_file);
        const std::string line = format_y4m_header(header, out.info.width, out.info.height);
        if (!out.file->open(dir, out.info.name, &error) ||
            !out.file->write(line.data(), line.size(), &error)) {
            con->error(error);
            return exit_bad_input;
        }
    }

    aligned_frame frame;
    if (!frame.allocate(header.width, header.height)) {
        con->error("out of memory allocating a " + size_text(header.width, header.height) +
                   " frame");
        return exit_bad_input;
    }
    read_status status;
    while ((status = reader->read_frame(frame, &error)) == read_status::frame) {
        const double run_start = now_seconds();
        fused_scaler_run(&s, frame.y, frame.u, frame.v);
        summary->run_seconds += now_seconds() - run_start;
        for (open_output &out : outputs)
            if (!out.file->write_frame(*out.planes, reader->frame_parameters(), &error)) {
                con->error(error);
                return exit_bad_input;
            }
        con->progress(reader->frames_read(), reader->expected_frames(), now_seconds() - start,
                      summary->tier);
    }
    con->end_progress();
    if (status == read_status::error) {
        con->error(error);
        return exit_bad_input;
    }
    if (reader->frames_read() == 0) {
        con->error("the input has no frames");
        return exit_bad_input;
    }
    // Every output is completed before any is renamed into place.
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
    return exit_success;
}

std::string format_summary(const job_summary &summary, const std::string &dir) {
    std::string text = std::to_string(summary.frames) + " frames " +
                       size_text(summary.source_width, summary.source_height) + " ->";
    for (size_t i = 0; i < summary.outputs.size(); ++i) {
        const job_output &out = summary.outputs[i];
        std::string name = out.name.substr(0, out.name.size() - 4);  // without ".y4m"
        text += (i ? ", " : " ") + name + " " + size_text(out.width, out.height);
    }
    char figures[128];
    const double frames = static_cast<double>(summary.frames);
    snprintf(figures, sizeof figures, " (%.2f s, %.1f fps, scaler %.2f ms/frame, %s)",
             summary.seconds, summary.seconds > 0 ? frames / summary.seconds : 0.0,
             frames > 0 ? summary.run_seconds * 1000.0 / frames : 0.0, summary.tier);
    return text + " in " + dir + figures;
}

}  // namespace tmcli

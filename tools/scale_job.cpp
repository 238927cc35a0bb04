// The scale job: configure the scaler from the request and the stream
// header, then read, scale and write one frame at a time.
#include "scale_job.h"

#include <cstdio>

#include "exit_codes.h"
#include "frame_buffer.h"
#include "job_io.h"

namespace tmcli {
namespace {

// Frees the scaler however the job ends.
struct scaler_guard {
    fused_scaler *scaler;
    ~scaler_guard() { fused_scaler_free(scaler); }
};

// Configures `s` for `flags` downscale steps (the rest from the request).
int32_t init_scaler(fused_scaler *s, const scale_request &request, uint32_t flags, int32_t width,
                    int32_t height, const aligned_frame &frame, console *con) {
    // Releases what an earlier call set up before the struct is overwritten, so the same scaler
    // can be configured again with other flags.
    fused_scaler_free(s);
    *s = fused_scaler{};
    s->src_width = width;
    s->src_height = height;
    // The strides belong to the buffer, which is allocated for the header's size, while width and
    // height come from even_size and may differ from it.
    s->src_y_stride = frame.y_stride;
    s->src_uv_stride = frame.uv_stride;
    s->requested_flags = flags;
    s->options = (request.no_crop ? FUSED_OPT_NO_CROP : 0u) |
                 (request.strict_chroma ? FUSED_OPT_STRICT_CHROMA : 0u);
    s->error_sink = con->error_sink();
    s->warning_sink = con->warning_sink();
    // Sets one bit per level from the lowest up: 3 levels give (1 << 3) - 1 = 7, and 0 levels give
    // no bit at all.
    s->upscale_flags = (1u << request.up_levels) - 1u;
    s->upscale_tail_1_5x = request.tail ? 1 : 0;
    return fused_scaler_init(s);
}

}  // namespace

int run_scale_job(const scale_options &options, y4m_reader *reader, const y4m_header &header,
                  console *con, job_summary *summary) {
    const scale_request &request = options.request;
    const double start = now_seconds();
    summary->source_width = header.width;
    summary->source_height = header.height;
    int32_t width = 0, height = 0;
    even_size(header.width, header.height, &width, &height, con);

    aligned_frame frame;
    if (!frame.allocate(header.width, header.height)) {
        con->error("out of memory allocating a " + size_text(header.width, header.height) +
                   " frame");
        return exit_bad_input;
    }

    fused_scaler s = {};
    // Declared before the first early return that follows a configuration, so refusals and failed
    // opens free the scaler too.
    scaler_guard guard{&s};
    con->set_tail_name(upscale_name(tail_entry, request.up_levels));
    const auto init = [&](uint32_t steps) {
        return init_scaler(&s, request, steps, width, height, frame, con);
    };
    // Planning comes before any output is opened, so a refused request creates none. It also
    // leaves `s` configured, and the loops below read the produced flags from it.
    if (plan_record(&s, init, request, width, height, con, summary) < 0) return exit_refused;
    bool interlaced = false;
    const y4m_header out_header = output_header(header, con, &interlaced);

    // Every produced output, in the order the record lists them.
    std::vector<open_output> outputs;
    for (const fused_scale_step &step : fused_scale_steps)
        if (s.produced_flags & step.flag)
            add_output(&outputs, s.outputs[step.index], "down-" + step_label(step), out_header);
    for (int entry = 0; entry < upscale_entries; ++entry) {
        // The tail entry has a field of its own; the others are tested by bit. With flags 5
        // (binary 101), entries 0 and 2 are produced and entry 1 is not.
        const bool produced = entry == tail_entry ? s.upscale_tail_produced != 0
                                                  : (s.upscale_produced_flags >> entry) & 1u;
        if (produced)
            add_output(&outputs, s.upscale_outputs[entry], upscale_name(entry, request.up_levels),
                       out_header);
    }
    const int opened = open_outputs(options, *reader, &outputs, con);
    if (opened != exit_success) return opened;
    // The lambda reads the planes of the same `frame` that is passed for reading, so each run
    // scales whatever was read into it last.
    return stream_frames(
        options, reader, frame, interlaced,
        [&] { fused_scaler_run(&s, frame.y, frame.u, frame.v); }, &outputs, con, summary, start);
}

std::string format_summary(const job_summary &summary, const std::string &dir) {
    std::string text = std::to_string(summary.frames) + " frames " +
                       size_text(summary.source_width, summary.source_height) + " ->";
    bool in_dir = false;
    for (size_t i = 0; i < summary.outputs.size(); ++i) {
        const job_output &out = summary.outputs[i];
        // "down-2x.y4m" has 11 characters, so the first 7 are kept: "down-2x". A name of fewer
        // than 4 characters would make the count wrap to a huge value, and substr would then keep
        // it whole.
        std::string name = out.name.substr(0, out.name.size() - 4);  // without ".y4m"
        const bool to_stdout = out.path == "standard output";
        // One output outside standard output is enough for the folder to be named, once, at the
        // end of the line.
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
    // Both divisions are guarded, so an empty stream or a zero time prints 0. For 120 frames in
    // 1.2 s with 0.6 s inside the scaler this gives 100.0 fps and 5.00 ms/frame. The closing
    // parenthesis matches the one opened before `crop` in the return below.
    snprintf(figures, sizeof figures, "; %.2f s, %.1f fps, scaler %.2f ms/frame, %s)",
             summary.seconds, summary.seconds > 0 ? frames / summary.seconds : 0.0,
             frames > 0 ? summary.run_seconds * 1000.0 / frames : 0.0, summary.tier);
    return text + (in_dir ? " in " + dir : "") + " (" + crop + figures;
}

}  // namespace tmcli

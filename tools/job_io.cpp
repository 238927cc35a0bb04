// The parts of a job that do not depend on the pipeline: planning again,
// opening the outputs and the frame loop.
#include "job_io.h"

#include <cstdio>

#include "exit_codes.h"

namespace tmcli {
namespace {

// A FIFO whose reader lags may hold this much before the job waits for it.
constexpr size_t fifo_queue_limit = 64u << 20;
// An output frame this large earns a note of what every output writes.
constexpr uint64_t large_frame_bytes = 32u << 20;

// The tail's factor relative to the source: 1.5 times its base level's.
std::string tail_label(int32_t up_levels) {
    // Counting in tenths keeps the half exact without floating point. With up_levels 0 this is 15,
    // giving "1.5x"; with 1 it is 30, giving "3x"; with 5 it is 480, giving "48x". Only level 0
    // leaves a remainder, so only that label has a decimal.
    const int32_t tenths = 15 << up_levels;
    std::string label = std::to_string(tenths / 10);
    if (tenths % 10) label += "." + std::to_string(tenths % 10);
    return label + "x";
}

// Decimal megabytes of 1000000 bytes, unlike the limits above, which are powers of two: 32u << 20
// bytes prints as "33.6 MB".
std::string megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The FRAME parameters without their interlacing token, for outputs that
// are tagged progressive.
std::string without_interlace(const std::string &parameters) {
    // Each token is cut together with the space in front of it, so the kept ones can be joined as
    // they are: " It Xa" becomes " Xa". The parameters must therefore start with a space.
    std::string kept;
    size_t pos = 0;
    while (pos < parameters.size()) {
        // Searching from pos + 1 steps over the token's own leading space; searching from pos
        // would find that space again and never advance.
        const size_t end = parameters.find(' ', pos + 1);
        const std::string token =
            parameters.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // token[1] is the tag letter after the space. The size test comes first so that a lone
        // space, as left by two spaces in a row, is kept and not read past its end.
        if (token.size() < 2 || token[1] != 'I') kept += token;
        pos = end == std::string::npos ? parameters.size() : end;
    }
    return kept;
}

// Relies on the four-character suffix that add_output appends to every name; the result is what
// --stdout is compared with.
std::string short_name(const job_output &out) {
    return out.name.substr(0, out.name.size() - 4);  // without ".y4m"
}

// Only the sample size is set, so the rest of the layout keeps its defaults. The figure covers the
// picture data of one frame at the output's own size.
uint64_t output_frame_bytes(const open_output &out) {
    frame_layout layout;
    layout.sample_bytes = out.sample_bytes;
    return frame_bytes(out.info.width, out.info.height, layout);
}

}  // namespace

std::string size_text(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Entries 0 to 4 are whole levels and ignore up_levels: entry 0 gives "up-2x", entry 4 gives
// "up-32x". Only the tail needs up_levels, since its factor depends on the level it is built on.
std::string upscale_name(int entry, int32_t up_levels) {
    if (entry == tail_entry) return "up-" + tail_label(up_levels);
    return "up-" + std::to_string(2 << entry) + "x";
}

std::string step_list(uint32_t flags) {
    // The labels are collected first because the joining word depends on which one is last. They
    // follow the order of fused_scale_steps, not the order the user typed.
    std::vector<std::string> labels;
    for (const fused_scale_step &step : fused_scale_steps)
        if (flags & step.flag) labels.push_back(step_label(step));
    std::string text;
    for (size_t i = 0; i < labels.size(); ++i)
        text += (i == 0 ? "" : i + 1 == labels.size() ? " and " : ", ") + labels[i];
    return text;
}

int32_t plan_outputs(const plan_hooks &hooks, uint32_t steps, bool upscales, console *con) {
    console::captured messages, first_messages;
    // Messages are held back instead of printed, as a plan may still be discarded. Each run clears
    // the list, so it holds the messages of the latest init only, and capturing ends before
    // returning so that later output is shown.
    auto init = [&](uint32_t flags) {
        messages.clear();
        con->capture(&messages);
        const int32_t result = hooks.init(flags);
        con->capture(nullptr);
        return result;
    };
    const int32_t first_result = init(steps);
    // The hooks report on the latest init, so this must be read before the record is planned
    // again.
    const uint32_t dropped = hooks.rejected_steps();
    // A step that cannot be made must not shape the crop of those that can:
    // plan again with only the produced steps. That plan is kept when it
    // makes every one of them and every upscale output of the first (else
    // the first plan stands).
    if (!(first_result >= 0 && (first_result & init_cropped) && dropped &&
          (hooks.produced_steps() || upscales))) {
        for (const auto &message : messages) con->print_library(message.first, message.second);
        return first_result;
    }
    // The next init clears `messages`, so the first plan's reasons are moved out of its reach
    // here.
    first_messages.swap(messages);
    // These three describe the first plan and are the yardstick for the second; after the next
    // init the hooks would answer for the new plan.
    const uint32_t kept = hooks.produced_steps();
    const uint32_t kept_up = hooks.produced_levels();
    const int32_t kept_tail = hooks.tail_produced();
    int32_t result = init(kept);
    // The larger size must not cost an upscale output either (size cap).
    if (result >= 0 && hooks.produced_steps() == kept &&
        (hooks.produced_levels() & kept_up) == kept_up && hooks.tail_produced() >= kept_tail) {
        // The first plan's reasons for the dropped steps, then the new plan's.
        console::captured reasons;
        // A reason belongs to a step when its text starts with the step's label and a space, such
        // as "16x ". This depends on the wording of the library's messages: reasons that start
        // otherwise are not carried over.
        for (const auto &message : first_messages)
            for (const fused_scale_step &step : fused_scale_steps)
                if ((dropped & step.flag) && message.second.compare(0, step_label(step).size() + 1,
                                                                    step_label(step) + " ") == 0)
                    reasons.push_back(message);
        messages.insert(messages.begin(), reasons.begin(), reasons.end());
        for (const auto &message : messages) con->print_library(message.first, message.second);
        con->note("planned again without " + step_list(dropped) +
                  ", so that crop-to-fit serves only the outputs that are made");
        return result;
    }
    // The record now holds the plan that was turned down, so the first request is initialised once
    // more to bring its state back. The messages printed are those of this last run.
    result = init(steps);
    for (const auto &message : messages) con->print_library(message.first, message.second);
    return result;
}

void describe_plan(int32_t init_result, int32_t effective_width, int32_t effective_height,
                   int32_t width, int32_t height, const char *tier, console *con,
                   job_summary *summary) {
    summary->tier = tier;
    summary->effective_width = effective_width;
    summary->effective_height = effective_height;
    // The bit test means something only for a result of 0 or more: in a negative one the bit may
    // be set as well (-1 & 4 is 4). plan_record calls this function only after checking that.
    if (init_result & init_cropped)
        con->note("crop-to-fit: scaling the top-left " +
                  size_text(effective_width, effective_height) + " of the " +
                  size_text(width, height) +
                  " source so that every step divides it (--no-crop keeps the size)");
}

void even_size(int32_t width, int32_t height, int32_t *even_width, int32_t *even_height,
               console *con) {
    // The library scales even sizes only: an odd source loses its last
    // column or row here, before crop-to-fit.
    *even_width = width & ~1;
    *even_height = height & ~1;
    if (*even_width == width && *even_height == height) return;
    const std::string dropped = *even_width != width && *even_height != height
                                    ? "the right column and the bottom row"
                                : *even_width != width ? "the right column"
                                                       : "the bottom row";
    con->note("the source is " + size_text(width, height) + ", an odd size: dropping " + dropped +
              " (scaling " + size_text(*even_width, *even_height) + ")");
}

y4m_header output_header(const y4m_header &input, console *con, bool *interlaced) {
    // Starting from a copy carries over every field that is not changed below. Only the interlace
    // values t, b and m are rewritten; anything else passes through.
    y4m_header header = input;
    *interlaced = input.interlace == "t" || input.interlace == "b" || input.interlace == "m";
    if (*interlaced) {
        con->note(
            "the input is interlaced: frames are scaled as whole pictures, and the outputs are "
            "tagged progressive");
        header.interlace = "p";
    }
    return header;
}

void add_output(std::vector<open_output> *outputs, const fused_output &planes,
                const std::string &name, const y4m_header &header, int32_t sample_bytes) {
    // Only the address of `planes` is kept, and stream_frames reads through it after every run, so
    // the fused_output must stay in place until the job ends. The file itself is opened later by
    // open_outputs, once all outputs are known.
    open_output out;
    out.planes = &planes;
    out.info.name = name + ".y4m";
    out.info.width = planes.width;
    out.info.height = planes.height;
    out.info.scalar_fallback = planes.scalar_fallback != 0;
    out.sample_bytes = sample_bytes;
    out.header_line = format_y4m_header(header, planes.width, planes.height);
    outputs->push_back(std::move(out));
}

int open_outputs(const scale_options &options, const y4m_reader &reader,
                 std::vector<open_output> *outputs, console *con) {
    const std::string &dir = options.output_dir;
    // Where each output goes: standard output for the --stdout one, DIR for
    // the others.
    bool stdout_found = options.stdout_name.empty();
    // `names` lists all outputs for the error message. `others` holds those that go to the folder,
    // and whether it is empty decides below if a folder is needed at all.
    std::string names, others;
    for (const open_output &out : *outputs) {
        const std::string name = short_name(out.info);
        names += (names.empty() ? "" : ", ") + name;
        if (name == options.stdout_name)
            stdout_found = true;
        else
            others += (others.empty() ? "" : ", ") + name;
    }
    // Both checks run before anything is created, so a mistyped name leaves no folder or file
    // behind.
    if (!stdout_found) {
        con->error("--stdout: no output is named '" + options.stdout_name + "' (this job makes " +
                   names + ")");
        return exit_bad_input;
    }
    // With --stdout down-2x and the steps 2x and 4x, `others` is "down-4x", and without -o there
    // is nowhere to put it.
    if (dir.empty() && !others.empty()) {
        con->error("the outputs other than " + options.stdout_name + " (" + others +
                   ") need an output folder: -o DIR");
        return exit_bad_input;
    }

    uint64_t frame_bytes_total = 0, largest = 0;
    std::string sizes;
    for (const open_output &out : *outputs) {
        const uint64_t bytes = output_frame_bytes(out);
        frame_bytes_total += bytes;
        if (bytes > largest) largest = bytes;
        sizes += (sizes.empty() ? "" : ", ") + short_name(out.info) + " " + std::to_string(bytes) +
                 " bytes";
    }
    // The largest single output triggers the note, not the sum. An 8-bit 4:2:0 frame of 7680x4320
    // takes 49766400 bytes and passes the limit of 33554432; one of 3840x2160 takes 12441600 and
    // does not.
    if (largest >= large_frame_bytes) {
        std::string text = "large outputs: each frame writes " + sizes + " (" +
                           megabytes(frame_bytes_total) + " per frame in all";
        if (reader.expected_frames() > 0)
            text += ", " + megabytes(frame_bytes_total * reader.expected_frames()) + " for " +
                    std::to_string(reader.expected_frames()) + " frames";
        con->note(text + ")");
    }

    std::string error;
    // When the only output goes to standard output the folder may be unnamed, so it is not
    // touched.
    if (!others.empty() && !prepare_output_dir(dir, &error)) {
        con->error(error);
        return exit_bad_input;
    }
    for (open_output &out : *outputs) {
        out.file.reset(new output_file);
        const bool to_stdout = short_name(out.info) == options.stdout_name;
        out.info.path = to_stdout ? "standard output" : dir + "/" + out.info.name;
        const bool opened = to_stdout ? out.file->open_stdout("standard output", &error)
                                      : out.file->open(dir, out.info.name, &error);
        // The header line must come before the first frame. If opening fails the write is skipped,
        // and `error` keeps the reason for the opening.
        if (!opened || !out.file->write(out.header_line.data(), out.header_line.size(), &error)) {
            con->error(error);
            return exit_bad_input;
        }
    }
    return exit_success;
}

int stream_frames(const scale_options &options, y4m_reader *reader, const aligned_frame &frame,
                  bool interlaced, const std::function<void()> &run,
                  std::vector<open_output> *outputs, console *con, job_summary *summary,
                  double start) {
    // Borrowed pointers for drain, which takes all files at once; `outputs` still owns them.
    std::vector<output_file *> files;
    for (open_output &out : *outputs) files.push_back(out.file.get());
    std::string error;
    read_status status;
    // The status outlives the loop, since the code below has to tell a normal end from a truncated
    // input or another failure.
    while ((status = reader->read_frame(frame, &error)) == read_status::frame) {
        const double run_start = now_seconds();
        run();
        // Counts the time in `run` alone, without reading and writing; summary->seconds at the end
        // covers everything since `start`.
        summary->run_seconds += now_seconds() - run_start;
        // The output header already says progressive, so an interlacing token on a frame would
        // contradict it.
        const std::string parameters =
            interlaced ? without_interlace(reader->frame_parameters()) : reader->frame_parameters();
        for (open_output &out : *outputs)
            if (!out.file->write_frame(*out.planes, parameters, &error, out.sample_bytes)) {
                con->error(error);
                return exit_bad_input;
            }
        // Called after every output has its frame, so no queue can grow past the limit for long: a
        // lagging reader holds up the job here instead of filling memory.
        if (!output_file::drain(files, fifo_queue_limit, &error)) {
            con->error(error);
            return exit_bad_input;
        }
        con->progress(reader->frames_read(), reader->expected_frames(), now_seconds() - start,
                      summary->tier);
    }
    con->end_progress();
    int result = exit_success;
    // Takes effect only if at least one whole frame was read. With an input cut inside its
    // eleventh frame, ten frames are finished and published as usual, yet the job still returns
    // exit_bad_input.
    if (status == read_status::truncated && options.keep_partial && reader->frames_read() > 0) {
        const std::string last = std::to_string(reader->frames_read());
        con->warning(error + "; --keep-partial: the outputs keep the " + last +
                     " complete frames, the last good frame is frame " + last);
        result = exit_bad_input;
    } else if (status != read_status::end) {
        con->error(error);
        return exit_bad_input;
    }
    // A valid header followed by no frame ends normally, so it has to be caught here, before empty
    // clips are put in place.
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
    for (open_output &out : *outputs)
        if (!out.file->finish(&error)) {
            con->error(error);
            return exit_bad_input;
        }
    // If publishing fails midway, the outputs before it are already in place. Each is listed in
    // the summary only after its own publish succeeded.
    for (open_output &out : *outputs) {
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

}  // namespace tmcli

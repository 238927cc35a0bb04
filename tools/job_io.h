// What the scale and hdr jobs share: planning again without the steps that
// cannot be made, naming and opening the outputs, and the frame loop that
// reads, runs the library and writes every output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "frame_buffer.h"
#include "options.h"
#include "output_file.h"
#include "scale_job.h"
#include "y4m.h"

namespace tmcli {

constexpr int32_t init_cropped = 4;  // the init result bit for crop-to-fit
constexpr int upscale_entries = 6;   // 2x .. 32x, then the tail
constexpr int tail_entry = 5;

// "up-4x", or the tail named by its factor relative to the source: "up-3x"
// on top of one level.
std::string upscale_name(int entry, int32_t up_levels);
std::string size_text(int32_t width, int32_t height);
// "8x and 16x", "2x, 4x and 8x".
std::string step_list(uint32_t flags);

// One pipeline's record seen by the planner: init with a set of downscale
// steps (the rest of the request fixed), and what that init produced.
struct plan_hooks {
    std::function<int32_t(uint32_t steps)> init;
    std::function<uint32_t()> produced_steps;
    std::function<uint32_t()> rejected_steps;
    std::function<uint32_t()> produced_levels;
    std::function<int32_t()> tail_produced;
};

// Initialises for `steps`; when crop-to-fit served steps that were then
// rejected, plans again with only the produced ones, and keeps that plan when
// it makes every output of the first. Prints the library's messages (the
// reasons for dropped steps first) and returns the final init result.
int32_t plan_outputs(const plan_hooks &hooks, uint32_t steps, bool upscales, console *con);

// Notes crop-to-fit when init (returning `init_result`) cropped the source,
// and records the effective size and the tier in `summary`.
void describe_plan(int32_t init_result, int32_t effective_width, int32_t effective_height,
                   int32_t width, int32_t height, const char *tier, console *con,
                   job_summary *summary);

// The downscale steps a record produced, and its tier.
inline uint32_t produced_steps(const fused_scaler &s) {
    return s.produced_flags;
}
inline uint32_t produced_steps(const fused_hdr &h) {
    return h.hdr_produced_flags | h.sdr_produced_flags;
}
inline const char *record_tier(const fused_scaler &s) {
    return fused_scaler_tier(&s);
}
inline const char *record_tier(const fused_hdr &h) {
    return fused_hdr_tier(&h);
}

// plan_outputs and describe_plan for a fused_scaler or fused_hdr that `init`
// configures for a set of downscale steps.
template <class Record>
int32_t plan_record(Record *record, const std::function<int32_t(uint32_t)> &init,
                    const scale_request &request, int32_t width, int32_t height, console *con,
                    job_summary *summary) {
    plan_hooks hooks;
    hooks.init = init;
    hooks.produced_steps = [record] { return produced_steps(*record); };
    hooks.rejected_steps = [record] { return record->rejected_flags; };
    hooks.produced_levels = [record] { return record->upscale_produced_flags; };
    hooks.tail_produced = [record] { return record->upscale_tail_produced; };
    const int32_t result =
        plan_outputs(hooks, request.down_flags, request.up_levels > 0 || request.tail, con);
    if (result >= 0)
        describe_plan(result, record->effective_width, record->effective_height, width, height,
                      record_tier(*record), con, summary);
    return result;
}

// Notes an odd source size and returns the even size the library scales.
void even_size(int32_t width, int32_t height, int32_t *even_width, int32_t *even_height,
               console *con);

// The header of the outputs: interlaced input gives progressive outputs
// (with a note); `interlaced` says whether FRAME parameters lose their
// interlacing token.
y4m_header output_header(const y4m_header &input, console *con, bool *interlaced);

struct open_output {
    const fused_output *planes = nullptr;
    job_output info;
    int32_t sample_bytes = 1;
    std::string header_line;
    std::unique_ptr<output_file> file;
};

// Adds a produced output named `name` (without ".y4m").
void add_output(std::vector<open_output> *outputs, const fused_output &planes,
                const std::string &name, const y4m_header &header, int32_t sample_bytes = 1);

// Checks --stdout and -o against the outputs, notes large outputs, and opens
// every output with its header line. Returns exit_success or the failure.
int open_outputs(const scale_options &options, const y4m_reader &reader,
                 std::vector<open_output> *outputs, console *con);

// Reads every frame into `frame`, calls `run` on it and writes every output;
// then finishes and publishes them into `summary`. Returns the exit status.
int stream_frames(const scale_options &options, y4m_reader *reader, const aligned_frame &frame,
                  bool interlaced, const std::function<void()> &run,
                  std::vector<open_output> *outputs, console *con, job_summary *summary,
                  double start);

}  // namespace tmcli

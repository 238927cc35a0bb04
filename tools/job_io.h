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

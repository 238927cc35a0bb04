// One scale job: a Y4M stream in, one Y4M file per produced output in a
// folder, frame by frame (memory does not grow with the input's length).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "options.h"
#include "y4m.h"

namespace tmcli {

struct job_output {
    std::string name;  // "down-2x.y4m"
    std::string path;  // dir/name
    int32_t width = 0;
    int32_t height = 0;
    bool scalar_fallback = false;
};

struct job_summary {
    int32_t source_width = 0, source_height = 0;
    int32_t effective_width = 0, effective_height = 0;  // the region scaled
    uint64_t frames = 0;
    double seconds = 0;      // the whole job, reading and writing included
    double run_seconds = 0;  // inside fused_scaler_run
    const char *tier = "";
    std::vector<job_output> outputs;
};

// Runs the job on a reader whose header has been read. Returns an exit
// status; on failure no output file and no temporary is left behind (a
// FIFO or standard output has had what was written so far). With
// --keep-partial a truncated input still gives outputs, and status 1.
int run_scale_job(const scale_options &options, y4m_reader *reader, const y4m_header &header,
                  console *out, job_summary *summary);

// "120 frames 1920x1080 -> down-2x 960x528, ... in DIR (cropped to 1920x1056;
// 1.2 s, 97.6 fps, ...)"
std::string format_summary(const job_summary &summary, const std::string &dir);

}  // namespace tmcli

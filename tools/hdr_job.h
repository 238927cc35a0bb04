// One HDR job: a 10-bit stream in (Y4M or raw P010/P210), one Y4M file per
// produced 16-bit or 8-bit output in a folder, frame by frame.
#pragma once

#include <cstdint>

#include "console.h"
#include "options.h"
#include "scale_job.h"
#include "y4m.h"

namespace tmcli {

// Runs the job on a reader whose header has been read (or that was started
// on raw frames, with `header` made from --size and --rate). `custom_lut` is
// the 1024-byte table for a custom curve, else null. Same guarantees and
// exit statuses as run_scale_job.
int run_hdr_job(const hdr_options &options, y4m_reader *reader, const y4m_header &header,
                const uint8_t *custom_lut, console *con, job_summary *summary);

}  // namespace tmcli

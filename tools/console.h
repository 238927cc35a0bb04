// Everything the tool writes to standard error while it works: the library's
// log messages (through its sinks), the tool's own notes and errors, and the
// progress line, which is cleared before any other line is printed.
#pragma once

#include <cstdint>
#include <string>

#include "tallowmere.h"

namespace tmcli {

class console {
  public:
    // The progress line is shown only when standard error is a terminal and
    // `quiet` is off; notes and the summary only when `quiet` is off.
    explicit console(bool quiet);

    // Sinks that route the library's messages through this console.
    fused_log_sink error_sink();
    fused_log_sink warning_sink();

    void error(const std::string &message);
    void warning(const std::string &message);
    void note(const std::string &message);  // suppressed by --quiet
    void summary(const std::string &message) { note(message); }

    // Called after every frame; redraws the progress line at most a few
    // times a second, starting once the run has lasted a moment.
    // `expected` is the input's frame count when known, else 0.
    void progress(uint64_t frames, uint64_t expected, double seconds, const char *tier);
    void end_progress();

    bool quiet() const { return quiet_; }

  private:
    static void library_message(int32_t level, const char *message, void *user_data);
    void line(const char *kind, const std::string &message);

    bool quiet_;
    bool show_progress_;
    bool progress_shown_ = false;
    double last_progress_ = 0;
};

// The kernel tier the library chooses on this machine: "scalar", "avx2" or
// "avx512" (fused_scaler_tier of a small scaler; for `info`, which has no
// record of its own).
const char *library_tier();

// Wall-clock seconds from an arbitrary start.
double now_seconds();

}  // namespace tmcli

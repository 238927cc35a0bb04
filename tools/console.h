// Everything the tool writes to standard error while it works: the library's
// log messages (through its sinks), the tool's own notes and errors, and the
// progress line, which is cleared before any other line is printed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

    // While a capture is set, the library's messages are stored in it (level,
    // text) instead of printed; print_library() prints one later.
    using captured = std::vector<std::pair<int32_t, std::string>>;
    // The tail's output name ("up-3x"), for the library's messages about it.
    void set_tail_name(const std::string &name) { tail_name_ = name; }
    void capture(captured *messages) { capture_ = messages; }
    void print_library(int32_t level, const std::string &text);

  private:
    static void library_message(int32_t level, const char *message, void *user_data);
    void line(const char *kind, const std::string &message);

    bool quiet_;
    bool show_progress_;
    bool progress_shown_ = false;
    double last_progress_ = 0;
    captured *capture_ = nullptr;
    std::string tail_name_;
};

// The kernel tier the library chooses on this machine: "scalar", "avx2" or
// "avx512" (fused_scaler_tier of a small scaler; for `info`, which has no
// record of its own).
const char *library_tier();

// Wall-clock seconds from an arbitrary start.
double now_seconds();

}  // namespace tmcli

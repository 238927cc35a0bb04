// One output file written under a temporary name in its folder and renamed
// to its final name only when complete, so that a failed or interrupted run
// never leaves a half-written output in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tallowmere.h"

namespace tmcli {

// Creates `dir` (and missing parents) when needed and checks that it is a
// folder. On failure returns false with a one-line description in `error`.
bool prepare_output_dir(const std::string &dir, std::string *error);

// Removes the temporaries of every open output_file when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP, SIGPIPE), then dies of the signal;
// makes an exceeded file size limit a write error.
void install_interrupt_cleanup();

class output_file {
  public:
    output_file() = default;
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file();  // discards unless published

    // Creates a temporary file next to dir/name.
    bool open(const std::string &dir, const std::string &name, std::string *error);
    bool write(const void *data, size_t bytes, std::string *error);
    // Writes one 4:2:0 frame: a FRAME line (with `parameters` after FRAME,
    // leading space included) and the three planes, row by row.
    bool write_frame(const fused_output &frame, const std::string &parameters, std::string *error);
    // Flushes and closes the temporary; write errors surface here at last.
    bool finish(std::string *error);
    // Renames the finished temporary to its final name.
    bool publish(std::string *error);
    void discard();

    const std::string &path() const { return path_; }

  private:
    bool fail(const std::string &what, std::string *error);

    FILE *file_ = nullptr;
    std::string path_;
    std::string temp_path_;
    int registry_slot_ = -1;
};

}  // namespace tmcli

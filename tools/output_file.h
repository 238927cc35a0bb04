// One output stream of the tool, of one of three kinds:
// - a file, written under a temporary name in its folder and renamed to its
//   final name only when complete, so that a failed or interrupted run never
//   leaves a half-written output in place;
// - a FIFO that already exists at the output's path (an encoder reading it),
//   written straight into: opened without blocking as soon as its reader is
//   there, fed through a bounded queue so that one reader that waits for
//   another output never stalls the job;
// - standard output (--stdout).
// Frames go out with one vectored write call per frame where the planes
// allow it.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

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
    enum class kind { file, fifo, stream };

    output_file() = default;
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file();  // discards unless published

    // Opens dir/name: straight into it when it is a FIFO, else a temporary
    // file next to it.
    bool open(const std::string &dir, const std::string &name, std::string *error);
    // Writes to standard output, under `label` in messages.
    bool open_stdout(const std::string &label, std::string *error);
    bool write(const void *data, size_t bytes, std::string *error);
    // Writes one 4:2:0 frame: a FRAME line (with `parameters` after FRAME,
    // leading space included) and the three planes, of 1- or 2-byte samples.
    bool write_frame(const fused_output &frame, const std::string &parameters, std::string *error,
                     int32_t sample_bytes = 1);
    // Completes the output: a FIFO's queue is written out, a file flushed
    // and closed. Write errors surface here at last.
    bool finish(std::string *error);
    // Renames a finished temporary to its final name (nothing for a FIFO or
    // standard output).
    bool publish(std::string *error);
    void discard();

    kind type() const { return kind_; }
    const std::string &path() const { return path_; }

    // Writes the FIFO outputs' queues until each holds at most `limit`
    // bytes, waiting for their readers as needed. Other kinds are ignored.
    static bool drain(const std::vector<output_file *> &outputs, size_t limit, std::string *error);

  private:
    bool fail(const std::string &what, int error_number, std::string *error);
    bool write_spans(std::vector<iovec> &spans, std::string *error);
    void queue_spans(const std::vector<iovec> &spans);
    // One round of non-blocking work on a FIFO: open it when its reader has
    // come, then write what the pipe takes. False on a write error.
    bool pump(std::string *error);
    size_t queued() const { return queued_; }

    kind kind_ = kind::file;
    int fd_ = -1;
    bool finished_ = false;
    std::string path_;
    std::string temp_path_;
    int registry_slot_ = -1;
    std::vector<iovec> spans_;
    // FIFO queue: frames not yet taken by the reader.
    std::deque<std::vector<uint8_t>> queue_;
    size_t queue_head_ = 0;  // bytes of queue_.front() already written
    size_t queued_ = 0;
};

}  // namespace tmcli

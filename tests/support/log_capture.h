// Captures what the library logs: through a callback sink, and (for the notes
// that bypass the sinks) from the process's standard error stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tallowmere.h"

namespace tmtest {

struct log_capture {
    struct entry {
        int32_t level;
        std::string text;
    };
    std::vector<entry> entries;

    // A sink that appends to this capture.
    fused_log_sink sink();
    std::string all() const;
};

// Runs `body` and returns what it wrote to standard error.
template <typename Body>
std::string capture_stderr(Body body);

std::string capture_stderr_begin_end(void (*body)(void *), void *context);

template <typename Body>
std::string capture_stderr(Body body) {
    return capture_stderr_begin_end([](void *ctx) { (*static_cast<Body *>(ctx))(); }, &body);
}

}  // namespace tmtest

/*
 * Collects library log messages through a callback sink, and standard error output through
 * GoogleTest's capture.
 */
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace tmtest {

static void append(int32_t level, const char *message, void *user_data) {
    static_cast<log_capture *>(user_data)->entries.push_back({level, message});
}

fused_log_sink log_capture::sink() {
    fused_log_sink s{};
    s.mode = FUSED_LOG_CALLBACK;
    s.callback = append;
    // The sink points back at this capture, so the object must stay in place for as long as the
    // sink is used.
    s.user_data = this;
    return s;
}

std::string log_capture::all() const {
    std::string text;
    for (const entry &e : entries) text += e.text;
    return text;
}

std::string capture_stderr_begin_end(void (*body)(void *), void *context) {
    fflush(stderr);
    testing::internal::CaptureStderr();
    body(context);
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

}  // namespace tmtest

// fused_log and the scratch-exhausted note.
#include <cstdarg>
#include <cstdio>

#include "common/once.h"
#include "tallowmere.h"

namespace tallowmere {
namespace {
// Formats messages for the destination a sink selects, and keeps the flags behind notes that must
// not repeat. The flags have static storage and start at zero, so first_time needs no set-up.
std::atomic<int> g_once_flags[static_cast<int>(once_note::count)];
}  // namespace

bool first_time(once_note note) {
    // The exchange returns the old value: 0 to the call that sets the flag, 1 to later ones. The
    // flag guards no other data, so relaxed order is enough.
    return g_once_flags[static_cast<int>(note)].exchange(1, std::memory_order_relaxed) == 0;
}

}  // namespace tallowmere

extern "C" FUSED_API void fused_log(const fused_log_sink *sink, int32_t level, const char *fmt,
                                    ...) {
    FILE *stream = stderr;
    if (sink) {
        switch (sink->mode) {
            case FUSED_LOG_STDOUT:
                stream = stdout;
                break;
            case FUSED_LOG_FILE:
                stream = sink->stream;
                break;
            case FUSED_LOG_SILENT:
                return;
            case FUSED_LOG_CALLBACK: {
                if (!sink->callback) return;
                // Longer text is cut to 1023 characters plus the terminator. The buffer ends with
                // this call, so a callback must copy what it keeps.
                char message[1024];
                va_list args;
                va_start(args, fmt);
                vsnprintf(message, sizeof message, fmt, args);
                va_end(args);
                sink->callback(level, message, sink->user_data);
                return;
            }
            default:  // FUSED_LOG_STDERR and unknown modes
                break;
        }
    }
    // A FUSED_LOG_FILE sink with a null stream ends here and the message is dropped.
    if (!stream) return;
    va_list args;
    va_start(args, fmt);
    vfprintf(stream, fmt, args);
    va_end(args);
}

extern "C" FUSED_API void fused_scratch_exhausted_warn(void) {
    if (!tallowmere::first_time(tallowmere::once_note::scratch_exhausted)) return;
    static const char message[] =
        "tallowmere: internal error: scratch pool exhausted - output for this frame is invalid\n";
    fwrite(message, 1, sizeof message - 1, stderr);
}

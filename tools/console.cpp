// Standard-error output of the tool: log sinks, notes, progress line.
#include "console.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "options.h"

namespace tmcli {
namespace {

constexpr const char prefix[] = "tallowmere: ";
constexpr const char hdr_prefix[] = "tallowmere-hdr: ";
// The tone-map tables' summary is information, logged at warning level.
constexpr const char tables_summary[] = "tone map LUTs generated";
constexpr double progress_delay = 0.5;      // seconds before the first line
constexpr double progress_interval = 0.25;  // seconds between redraws

}  // namespace

console::console(bool quiet) : quiet_(quiet), show_progress_(!quiet && isatty(STDERR_FILENO)) {}

fused_log_sink console::error_sink() {
    fused_log_sink sink = {};
    sink.mode = FUSED_LOG_CALLBACK;
    sink.callback = library_message;
    sink.user_data = this;
    return sink;
}

fused_log_sink console::warning_sink() {
    return error_sink();
}

void console::library_message(int32_t level, const char *message, void *user_data) {
    // Library messages read "tallowmere: <text>\n" (one has no line end);
    // they are reprinted as one line that says how serious they are.
    std::string text = message ? message : "";
    if (text.compare(0, sizeof prefix - 1, prefix) == 0) text.erase(0, sizeof prefix - 1);
    if (text.compare(0, sizeof hdr_prefix - 1, hdr_prefix) == 0)
        text.erase(0, sizeof hdr_prefix - 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Steps are named as on the command line ("4x"), not by their constants.
    for (const fused_scale_step &step : fused_scale_steps)
        for (size_t at = text.find(step.name); at != std::string::npos; at = text.find(step.name))
            text.replace(at, strlen(step.name), step_label(step));
    console *self = static_cast<console *>(user_data);
    const std::string tail = "upscale 1.5x tail";
    const size_t at = text.find(tail);
    if (at != std::string::npos && !self->tail_name_.empty())
        text.replace(at, tail.size(), "1.5x tail " + self->tail_name_);
    if (self->capture_)
        self->capture_->emplace_back(level, text);
    else
        self->print_library(level, text);
}

void console::print_library(int32_t level, const std::string &text) {
    if (text.compare(0, sizeof tables_summary - 1, tables_summary) == 0)
        note(text);
    else
        line(level == FUSED_LOG_ERROR ? "error" : "warning", text);
}

void console::line(const char *kind, const std::string &message) {
    end_progress();
    if (kind)
        fprintf(stderr, "%s%s: %s\n", prefix, kind, message.c_str());
    else
        fprintf(stderr, "%s%s\n", prefix, message.c_str());
    fflush(stderr);
}

void console::error(const std::string &message) {
    line("error", message);
}
void console::warning(const std::string &message) {
    line("warning", message);
}

void console::note(const std::string &message) {
    if (!quiet_) line(nullptr, message);
}

void console::progress(uint64_t frames, uint64_t expected, double seconds, const char *tier) {
    if (!show_progress_ || seconds < progress_delay) return;
    if (progress_shown_ && seconds - last_progress_ < progress_interval) return;
    last_progress_ = seconds;
    progress_shown_ = true;
    char count[64];
    if (expected >= frames && expected > 0)
        snprintf(count, sizeof count, "%llu/%llu frames (%d%%)",
                 static_cast<unsigned long long>(frames), static_cast<unsigned long long>(expected),
                 static_cast<int>(frames * 100 / expected));
    else
        snprintf(count, sizeof count, "%llu frames", static_cast<unsigned long long>(frames));
    // \r returns to the line start, \033[K clears what an older, longer line left.
    fprintf(stderr, "\r%s%s, %.1f fps, %s\033[K", prefix, count,
            seconds > 0 ? static_cast<double>(frames) / seconds : 0.0, tier);
    fflush(stderr);
}

void console::end_progress() {
    if (!progress_shown_) return;
    fputs("\r\033[K", stderr);
    progress_shown_ = false;
}

const char *library_tier() {
    // The tier of a small scaler built here: what init chooses for any
    // record on this machine and under the environment switches.
    fused_scaler s = {};
    s.src_width = 64;
    s.src_height = 64;
    s.src_y_stride = 64;
    s.src_uv_stride = 32;
    s.requested_flags = FUSED_SCALE_2X;
    s.error_sink.mode = FUSED_LOG_SILENT;
    s.warning_sink.mode = FUSED_LOG_SILENT;
    const char *tier = fused_scaler_init(&s) >= 0 ? fused_scaler_tier(&s) : nullptr;
    fused_scaler_free(&s);
    return tier ? tier : "unknown";
}

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace tmcli

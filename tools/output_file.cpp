// Outputs written to a temporary name and renamed when complete.
#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tmcli {
namespace {

// Temporary paths that an interrupt must remove. Fixed storage: the signal
// handler may only read plain memory and call unlink. A run has at most
// twenty-two outputs (an HDR job: four steps, five levels and the tail, each
// in 16 and 8 bits, the 1:1 copy and a demo source).
constexpr int registry_slots = 32;
constexpr int cleanup_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr size_t registry_path_bytes = 4096;
char registry_paths[registry_slots][registry_path_bytes];
// Spans per vectored write, within every system's IOV_MAX (Linux: 1024).
constexpr size_t max_write_spans = 1024;
// How often a FIFO whose reader has not come yet is tried again.
constexpr int fifo_open_retry_ms = 10;
volatile sig_atomic_t registry_used[registry_slots];

int register_temp(const std::string &path) {
    if (path.size() >= registry_path_bytes) return -1;
    for (int slot = 0; slot < registry_slots; ++slot) {
        if (registry_used[slot]) continue;
        memcpy(registry_paths[slot], path.c_str(), path.size() + 1);
        registry_used[slot] = 1;
        return slot;
    }
    return -1;
}

void unregister_temp(int slot) {
    if (slot >= 0) registry_used[slot] = 0;
}

extern "C" void remove_temps_and_die(int signal_number) {
    for (int slot = 0; slot < registry_slots; ++slot)
        if (registry_used[slot]) unlink(registry_paths[slot]);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The permissions a plain fopen would have given: 0666 less the umask.
mode_t default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool prepare_output_dir(const std::string &dir, std::string *error) {
    if (dir.empty()) {
        *error = "the output folder name is empty";
        return false;
    }
    struct stat info;
    if (stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        *error = "output folder '" + dir + "' exists and is not a folder";
        return false;
    }
    // Create each missing level, as mkdir -p does.
    for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string prefix = dir.substr(0, end);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create output folder '" + dir + "': " + strerror(errno);
            return false;
        }
        if (end == std::string::npos) break;
    }
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "cannot create output folder '" + dir + "': " + strerror(errno ? errno : ENOTDIR);
        return false;
    }
    return true;
}

void install_interrupt_cleanup() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = remove_temps_and_die;
    sigemptyset(&action.sa_mask);
    for (int signal_number : cleanup_signal_numbers) sigaction(signal_number, &action, nullptr);
    // Past a file size limit a write then fails with EFBIG and is reported
    // like a full disk, instead of the signal killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
}

output_file::~output_file() {
    discard();
}

bool output_file::fail(const std::string &what, int error_number, std::string *error) {
    *error = what + " '" + path_ + "': " + strerror(error_number);
    discard();
    return false;
}

bool output_file::open(const std::string &dir, const std::string &name, std::string *error) {
    path_ = dir + "/" + name;
    struct stat info;
    if (stat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        kind_ = kind::fifo;
        return pump(error);
    }
    std::string pattern = dir + "/." + name + ".partial-XXXXXX";
    // An interrupt between creating the temporary and registering it would
    // leave the file behind: hold the cleanup signals until it is registered.
    sigset_t cleanup_signals, previous;
    sigemptyset(&cleanup_signals);
    for (int signal_number : cleanup_signal_numbers) sigaddset(&cleanup_signals, signal_number);
    sigprocmask(SIG_BLOCK, &cleanup_signals, &previous);
    const int fd = mkstemp(&pattern[0]);
    const int saved_errno = errno;
    if (fd >= 0) {
        temp_path_ = pattern;
        registry_slot_ = register_temp(temp_path_);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        *error = "cannot write to output folder '" + dir + "': " + strerror(saved_errno);
        return false;
    }
    fd_ = fd;
    // mkstemp creates the file 0600; outputs get the usual permissions.
    if (fchmod(fd_, default_file_mode()) != 0) return fail("cannot write", errno, error);
    return true;
}

bool output_file::open_stdout(const std::string &label, std::string *error) {
    kind_ = kind::stream;
    path_ = label;
    if (isatty(STDOUT_FILENO)) {
        *error = "standard output is a terminal: redirect it to a file or pipe it to an encoder";
        return false;
    }
    fd_ = STDOUT_FILENO;
    return true;
}

bool output_file::write(const void *data, size_t bytes, std::string *error) {
    spans_.assign(1, {const_cast<void *>(data), bytes});
    return write_spans(spans_, error);
}

bool output_file::write_frame(const fused_output &frame, const std::string &parameters,
                              std::string *error, int32_t sample_bytes) {
    const std::string marker = "FRAME" + parameters + "\n";
    spans_.clear();
    spans_.push_back({const_cast<char *>(marker.data()), marker.size()});
    auto add_plane = [&](uint8_t *plane, int32_t stride, int32_t width, int32_t height) {
        for (int32_t row = 0; row < height; ++row) {
            uint8_t *start = plane + static_cast<size_t>(row) * static_cast<size_t>(stride);
            const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(sample_bytes);
            if (static_cast<uint8_t *>(spans_.back().iov_base) + spans_.back().iov_len == start)
                spans_.back().iov_len += bytes;
            else
                spans_.push_back({start, bytes});
        }
    };
    add_plane(frame.y, frame.y_stride, frame.width, frame.height);
    add_plane(frame.u, frame.uv_stride, frame.width / 2, frame.height / 2);
    add_plane(frame.v, frame.uv_stride, frame.width / 2, frame.height / 2);
    return write_spans(spans_, error);
}

bool output_file::write_spans(std::vector<iovec> &spans, std::string *error) {
    if (finished_ || (kind_ != kind::fifo && fd_ < 0)) return false;
    if (kind_ == kind::fifo) {
        queue_spans(spans);
        return pump(error);
    }
    size_t index = 0;
    while (index < spans.size()) {
        const int count = static_cast<int>(std::min(spans.size() - index, max_write_spans));
        const ssize_t n = writev(fd_, &spans[index], count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a non-blocking standard output
                pollfd ready = {fd_, POLLOUT, 0};
                poll(&ready, 1, -1);
                continue;
            }
            return fail("cannot write", errno, error);
        }
        // Skip what was written; a short write resumes inside a span.
        size_t left = static_cast<size_t>(n);
        while (left > 0 && left >= spans[index].iov_len) left -= spans[index++].iov_len;
        if (left > 0) {
            spans[index].iov_base = static_cast<uint8_t *>(spans[index].iov_base) + left;
            spans[index].iov_len -= left;
        }
    }
    return true;
}

void output_file::queue_spans(const std::vector<iovec> &spans) {
    size_t bytes = 0;
    for (const iovec &span : spans) bytes += span.iov_len;
    std::vector<uint8_t> chunk(bytes);
    size_t at = 0;
    for (const iovec &span : spans) {
        memcpy(chunk.data() + at, span.iov_base, span.iov_len);
        at += span.iov_len;
    }
    queued_ += bytes;
    queue_.push_back(std::move(chunk));
}

bool output_file::pump(std::string *error) {
    if (fd_ < 0) {
        // Without a reader a FIFO cannot be opened for writing without
        // blocking (ENXIO): try again later.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            if (errno == ENXIO || errno == EINTR) return true;
            return fail("cannot open FIFO", errno, error);
        }
    }
    while (!queue_.empty()) {
        const std::vector<uint8_t> &head = queue_.front();
        const ssize_t n = ::write(fd_, head.data() + queue_head_, head.size() - queue_head_);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            return fail("cannot write", errno, error);
        }
        queue_head_ += static_cast<size_t>(n);
        queued_ -= static_cast<size_t>(n);
        if (queue_head_ == head.size()) {
            queue_.pop_front();
            queue_head_ = 0;
        }
    }
    return true;
}

bool output_file::drain(const std::vector<output_file *> &outputs, size_t limit,
                        std::string *error) {
    std::vector<pollfd> waits;
    while (true) {
        // Every FIFO gets what its pipe takes, not only those over the limit:
        // a reader may need one stream's next frame before it reads on in
        // another. With limit 0 a FIFO is closed as soon as it is written out,
        // so that its reader sees the end while the others are still served.
        waits.clear();
        bool over = false, unopened = false;
        for (output_file *out : outputs) {
            if (out->kind_ != kind::fifo || out->finished_) continue;
            if (!out->pump(error)) return false;
            if (limit == 0 && out->queued() == 0 && out->fd_ >= 0) {
                out->finished_ = true;
                const int fd = out->fd_;
                out->fd_ = -1;
                if (close(fd) != 0) return out->fail("cannot write", errno, error);
                continue;
            }
            if (out->queued() > limit) over = true;
            if (out->fd_ < 0)
                unopened = true;
            else if (out->queued() > 0)
                waits.push_back({out->fd_, POLLOUT, 0});
        }
        if (!over) return true;
        // A FIFO without a reader gives nothing to wait on: look again soon.
        const int timeout_ms = unopened ? fifo_open_retry_ms : -1;
        if (poll(waits.data(), waits.size(), timeout_ms) < 0 && errno != EINTR) {
            *error = std::string("cannot wait for the FIFO outputs: ") + strerror(errno);
            return false;
        }
    }
}

bool output_file::finish(std::string *error) {
    if (kind_ == kind::fifo) return drain({this}, 0, error);  // closes it when written out
    if (finished_) return false;
    finished_ = true;
    if (kind_ == kind::stream) return true;  // standard output stays open
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && close(fd) != 0) return fail("cannot write", errno, error);
    return true;
}

bool output_file::publish(std::string *error) {
    if (kind_ != kind::file) return finished_;
    if (!finished_ || fd_ >= 0) return false;
    if (temp_path_.empty()) return false;
    if (rename(temp_path_.c_str(), path_.c_str()) != 0) return fail("cannot create", errno, error);
    unregister_temp(registry_slot_);
    registry_slot_ = -1;
    temp_path_.clear();
    return true;
}

void output_file::discard() {
    if (fd_ >= 0 && kind_ != kind::stream) close(fd_);
    fd_ = -1;
    queue_.clear();
    queued_ = 0;
    if (!temp_path_.empty()) {
        unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    unregister_temp(registry_slot_);
    registry_slot_ = -1;
}

}  // namespace tmcli

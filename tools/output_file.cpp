// Outputs written to a temporary name and renamed when complete.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tmcli {
namespace {

// Temporary paths that an interrupt must remove. Fixed storage: the signal
// handler may only read plain memory and call unlink. A run has at most
// fifteen outputs (eight steps, five levels, the tail, a demo source).
constexpr int registry_slots = 32;
constexpr int cleanup_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr size_t registry_path_bytes = 4096;
char registry_paths[registry_slots][registry_path_bytes];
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

bool output_file::fail(const std::string &what, std::string *error) {
    *error = what + " '" + path_ + "': " + strerror(errno);
    discard();
    return false;
}

bool output_file::open(const std::string &dir, const std::string &name, std::string *error) {
    path_ = dir + "/" + name;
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
    // mkstemp creates the file 0600; outputs get the usual permissions.
    if (fchmod(fd, default_file_mode()) != 0 || !(file_ = fdopen(fd, "wb"))) {
        if (!file_) close(fd);
        return fail("cannot write", error);
    }
    setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return true;
}

bool output_file::write(const void *data, size_t bytes, std::string *error) {
    if (!file_) return false;
    if (fwrite(data, 1, bytes, file_) != bytes) return fail("cannot write", error);
    return true;
}

bool output_file::write_frame(const fused_output &frame, const std::string &parameters,
                              std::string *error) {
    const std::string marker = "FRAME" + parameters + "\n";
    if (!write(marker.data(), marker.size(), error)) return false;
    const size_t chroma_width = static_cast<size_t>(frame.width / 2);
    for (int32_t row = 0; row < frame.height; ++row)
        if (!write(frame.y + static_cast<size_t>(row) * static_cast<size_t>(frame.y_stride),
                   static_cast<size_t>(frame.width), error))
            return false;
    for (const uint8_t *plane : {frame.u, frame.v})
        for (int32_t row = 0; row < frame.height / 2; ++row)
            if (!write(plane + static_cast<size_t>(row) * static_cast<size_t>(frame.uv_stride),
                       chroma_width, error))
                return false;
    return true;
}

bool output_file::finish(std::string *error) {
    if (!file_) return false;
    FILE *file = file_;
    file_ = nullptr;
    const bool flushed = fflush(file) == 0 && !ferror(file);
    const int flush_errno = errno;
    if (fclose(file) != 0 || !flushed) {
        if (!flushed) errno = flush_errno;
        return fail("cannot write", error);
    }
    return true;
}

bool output_file::publish(std::string *error) {
    if (file_ || temp_path_.empty()) return false;
    if (rename(temp_path_.c_str(), path_.c_str()) != 0) return fail("cannot create", error);
    unregister_temp(registry_slot_);
    registry_slot_ = -1;
    temp_path_.clear();
    return true;
}

void output_file::discard() {
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    if (!temp_path_.empty()) {
        unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    unregister_temp(registry_slot_);
    registry_slot_ = -1;
}

}  // namespace tmcli

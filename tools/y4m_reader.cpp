// Reading a Y4M stream frame by frame into aligned planes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "y4m.h"

namespace tmcli {
namespace {

// The line buffer: large enough that reading ahead after a frame's planes
// picks up the next FRAME header with room to spare.
constexpr size_t line_buffer_bytes = 64 * 1024;
// Spans per vectored read, within every system's IOV_MAX (Linux: 1024).
constexpr int max_read_spans = 1023;
// The pipe size asked for on standard input (Linux lets anyone have 1 MiB).
constexpr int pipe_bytes = 1 << 20;

// A short, printable rendering of untrusted bytes for error messages.
std::string printable_prefix(const std::string &bytes) {
    std::string shown;
    // Exactly 16 bytes are shown whole; from 17 on the text is cut and marked with dots.
    for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        shown += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
    }
    if (bytes.size() > 16) shown += "...";
    return shown;
}

}  // namespace

y4m_reader::~y4m_reader() {
    // Standard input is never marked as owned, so it stays open here.
    if (owns_fd_ && fd_ >= 0) close(fd_);
}

bool y4m_reader::open(const std::string &path, std::string *error) {
    if (path == "-") {
        // Refused at once, since reading would otherwise sit waiting for someone to type a video
        // stream.
        if (isatty(STDIN_FILENO)) {
            *error = "standard input is a terminal: pipe a Y4M stream in or name a file";
            return false;
        }
        fd_ = STDIN_FILENO;
        name_ = "standard input";
        // A pipe of 64 KiB costs a wake-up of each side every 64 KiB; a
        // larger one lets the reader take a frame in a few calls. The writer
        // may already have grown it, and the system may refuse: both fine.
        struct stat info;
        if (fstat(fd_, &info) == 0 && S_ISFIFO(info.st_mode) &&
            fcntl(fd_, F_GETPIPE_SZ) < pipe_bytes)
            fcntl(fd_, F_SETPIPE_SZ, pipe_bytes);
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            *error = "cannot open input '" + path + "': " + strerror(errno);
            return false;
        }
        // Set before the directory check, so that the destructor closes the descriptor on that
        // failure too.
        owns_fd_ = true;
        name_ = "'" + path + "'";
        struct stat info;
        // Opening a directory read-only succeeds, so without this check the failure would come
        // only with the first read.
        if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
            *error = "input '" + path + "' is a directory";
            return false;
        }
    }
    // Both refill and read_rows read up to buffer_.size() bytes; with an empty buffer, refill
    // would ask for 0 bytes and take the result for the end of the input.
    buffer_.resize(line_buffer_bytes);
    return true;
}

bool y4m_reader::refill() {
    // Drops whatever the buffer held, so it may be called only once everything in it is consumed.
    // After a failure the buffer is left empty.
    buffer_pos_ = buffer_end_ = 0;
    while (true) {
        const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            buffer_end_ = static_cast<size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // This is how callers tell an error from the end of the input, as both return false.
        read_errno_ = errno;
        return false;
    }
}

y4m_reader::line_status y4m_reader::read_line(std::string *line) {
    line->clear();
    // Tells an input that ends between lines from one that ends partway through a line.
    bool started = false;
    while (true) {
        if (buffer_pos_ == buffer_end_ && !refill()) {
            if (read_errno_) return line_status::error;
            return started ? line_status::eof_inside : line_status::eof_at_start;
        }
        started = true;
        const uint8_t *begin = buffer_.data() + buffer_pos_;
        const size_t available = buffer_end_ - buffer_pos_;
        const void *newline = memchr(begin, '\n', available);
        const size_t take = newline
                                ? static_cast<size_t>(static_cast<const uint8_t *>(newline) - begin)
                                : available;
        // The 1 stands for the newline: 4095 characters plus a newline make 4096 and pass, 4096
        // characters do not. Testing before the append keeps `line` bounded however long the input
        // runs without a newline; the piece that exceeds the limit is not added.
        if (line->size() + take + 1 > max_y4m_line) return line_status::too_long;
        line->append(reinterpret_cast<const char *>(begin), take);
        buffer_pos_ += take;
        if (newline) {
            // The newline is consumed but not stored. What follows it stays in the buffer, where
            // read_rows picks it up as the start of the planes.
            ++buffer_pos_;
            return line_status::ok;
        }
    }
}

// Appends one plane to the list of spans. A packed 1920x1080 8-bit 4:2:0 frame with adjacent
// planes ends up as a single span of 3110400 bytes, while padded rows need 1080 + 540 + 540 = 2160
// spans.
void y4m_reader::add_rows(uint8_t *plane, int32_t stride, int32_t row_bytes, int32_t rows) {
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t *start = plane + static_cast<size_t>(row) * static_cast<size_t>(stride);
        // Rows that follow each other in memory (stride == width, or the next
        // plane right after this one) become one span.
        if (!rows_.empty() &&
            static_cast<uint8_t *>(rows_.back().iov_base) + rows_.back().iov_len == start)
            rows_.back().iov_len += static_cast<size_t>(row_bytes);
        else
            rows_.push_back({start, static_cast<size_t>(row_bytes)});
    }
}

bool y4m_reader::read_rows(uint64_t *got) {
    size_t index = 0, offset = 0;  // the first span not yet full, and its fill
    // What the line buffer already holds comes first.
    while (index < rows_.size() && buffer_pos_ < buffer_end_) {
        // `index` and `offset` carry over into the loop below, so a span partly filled from the
        // buffer is completed by the first readv.
        const size_t room = rows_[index].iov_len - offset;
        const size_t take = std::min(room, buffer_end_ - buffer_pos_);
        memcpy(static_cast<uint8_t *>(rows_[index].iov_base) + offset, buffer_.data() + buffer_pos_,
               take);
        buffer_pos_ += take;
        offset += take;
        *got += take;
        if (offset == rows_[index].iov_len) ++index, offset = 0;
    }
    // The extra entry is for the line buffer, which may follow a full set of row spans.
    iovec batch[max_read_spans + 1];
    while (index < rows_.size()) {
        int count = 0;
        size_t rows_bytes = 0;
        for (size_t i = index; i < rows_.size() && count < max_read_spans; ++i, ++count) {
            batch[count] = rows_[i];
            // Only the first span can be partly filled, after a short read or from the buffer; the
            // rest are taken whole.
            if (i == index) {
                batch[count].iov_base = static_cast<uint8_t *>(batch[count].iov_base) + offset;
                batch[count].iov_len -= offset;
            }
            rows_bytes += batch[count].iov_len;
        }
        // With the frame's last rows, the same call reads ahead into the
        // line buffer (the next FRAME header and the start of its planes).
        const bool last_batch = index + static_cast<size_t>(count) == rows_.size();
        // Overwriting the buffer loses nothing: rows are still missing here, so the first loop has
        // emptied it. An earlier batch must not include it, because the bytes after that batch
        // still belong to rows.
        if (last_batch) {
            batch[count++] = {buffer_.data(), buffer_.size()};
            buffer_pos_ = buffer_end_ = 0;
        }
        const ssize_t n = readv(fd_, batch, count);
        if (n < 0) {
            // Nothing was stored, so the batch is simply built again from the same `index` and
            // `offset`.
            if (errno == EINTR) continue;
            read_errno_ = errno;
            return false;
        }
        // The input ended with rows still missing. `got` then tells the caller how much of the
        // frame arrived.
        if (n == 0) return false;
        size_t left = static_cast<size_t>(n);
        // readv fills its spans in order, so only the surplus is in the line buffer. With 1000
        // bytes of rows and n = 1006, the buffer holds 6 bytes and 1000 are credited to the rows.
        if (last_batch && left > rows_bytes) {
            buffer_end_ = left - rows_bytes;
            left = rows_bytes;
        }
        *got += left;
        // Moves past what this call filled, as a pipe often returns less than asked. With spans of
        // 100 bytes and 250 received, two are full and the third resumes at offset 50.
        while (left > 0) {
            const size_t room = rows_[index].iov_len - offset;
            const size_t take = std::min(room, left);
            left -= take;
            offset += take;
            if (offset == rows_[index].iov_len) ++index, offset = 0;
        }
    }
    return true;
}

bool y4m_reader::read_header(y4m_header *header, std::string *error, y4m_depth depth) {
    std::string line;
    const line_status status = read_line(&line);
    if (status == line_status::eof_at_start) {
        *error = "input " + name_ + " is empty: no Y4M header";
        return false;
    }
    // Handled before the signature is checked, because after a read error `line` may hold only
    // part of the header.
    if (status == line_status::error) {
        *error = "read error on input " + name_ + ": " + strerror(read_errno_);
        return false;
    }
    // A stream that is not Y4M at all is named as such before its length or
    // its missing line end is.
    if (line.compare(0, 9, "YUV4MPEG2", 0, line.size() < 9 ? line.size() : 9) != 0 ||
        (status == line_status::ok && line.size() < 9)) {
        *error = "input " + name_ + " is not a Y4M stream (it does not start with YUV4MPEG2)";
        return false;
    }
    if (status == line_status::eof_inside) {
        *error = "input " + name_ + " has a truncated Y4M header (no end of line)";
        return false;
    }
    if (status == line_status::too_long) {
        *error = "input " + name_ + " has a Y4M header longer than " +
                 std::to_string(max_y4m_line) + " bytes";
        return false;
    }
    if (!parse_y4m_header(line, header, error, depth)) return false;
    width_ = header->width;
    height_ = header->height;
    frame_bytes_ = frame_bytes(width_, height_, header->layout);
    struct stat info;
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        // The record is the 6 bytes of a bare FRAME line plus the planes: 460806 bytes for 640x480
        // in 8-bit 4:2:0.
        const uint64_t frame_record = sizeof "FRAME\n" - 1 + frame_bytes_;
        // The 1 is the header's newline. Should the file be shorter than its header, this unsigned
        // value wraps, but the test below then leaves it unused. The division drops a partial last
        // frame from the count.
        const uint64_t body = static_cast<uint64_t>(info.st_size) - (line.size() + 1);
        if (static_cast<uint64_t>(info.st_size) > line.size())
            expected_frames_ = body / frame_record;
    }
    return true;
}

bool y4m_reader::start_raw(int32_t width, int32_t height, const frame_layout &layout,
                           std::string *error) {
    // Takes the place of read_header and needs open first; from here on read_frame looks for no
    // FRAME lines.
    raw_ = true;
    width_ = width;
    height_ = height;
    frame_bytes_ = frame_bytes(width, height, layout);
    struct stat info;
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        // The remainder needs a frame size above zero, so width and height must be positive. An
        // empty file passes and holds 0 frames.
        if (size % frame_bytes_ != 0) {
            *error = "input " + name_ + " holds " + std::to_string(size) +
                     " bytes, not a whole number of " + std::to_string(width) + "x" +
                     std::to_string(height) + " frames of " + std::to_string(frame_bytes_) +
                     " bytes (check --size and --format)";
            return false;
        }
        expected_frames_ = size / frame_bytes_;
    }
    return true;
}

read_status y4m_reader::read_frame(const aligned_frame &frame, std::string *error) {
    const std::string frame_name = "frame " + std::to_string(frames_read_ + 1);
    // Either branch settles whether another frame begins at all. read_rows can't do that, since it
    // returns false alike for an input that ends before the first byte and one that ends inside
    // the planes.
    if (!raw_) {
        const read_status marker = read_frame_header(frame_name, error);
        if (marker != read_status::frame) return marker;
    } else if (buffer_pos_ == buffer_end_ && !refill()) {
        // A raw stream ends cleanly only between frames.
        if (!read_errno_) return read_status::end;
        *error = "read error on input " + name_ + ": " + strerror(read_errno_);
        return read_status::error;
    }
    // The spans point into `frame`, so they are rebuilt for each call, in the order of the planes
    // in the stream: Y, U, V.
    rows_.clear();
    add_rows(frame.y, frame.y_stride, frame.y_row_bytes, frame.height);
    add_rows(frame.u, frame.uv_stride, frame.uv_row_bytes, frame.chroma_height);
    if (frame.v) add_rows(frame.v, frame.uv_stride, frame.uv_row_bytes, frame.chroma_height);
    uint64_t got = 0;
    // Only read_errno_ separates a failed read from an input that stopped early.
    if (!read_rows(&got)) {
        if (read_errno_) {
            *error =
                "read error on input " + name_ + " in " + frame_name + ": " + strerror(read_errno_);
            return read_status::error;
        }
        *error = frame_name + " is truncated: " + std::to_string(got) + " of " +
                 std::to_string(frame_bytes_) + " bytes";
        return read_status::truncated;
    }
    // Counted only once complete, so messages name the frame being read as this count plus one,
    // starting from 1.
    ++frames_read_;
    return read_status::frame;
}

read_status y4m_reader::read_frame_header(const std::string &frame_name, std::string *error) {
    std::string line;
    switch (read_line(&line)) {
        case line_status::error:
            *error = "read error on input " + name_ + ": " + strerror(read_errno_);
            return read_status::error;
        // The one clean end of a Y4M stream: not a single byte follows the last frame.
        case line_status::eof_at_start:
            return read_status::end;
        case line_status::eof_inside:
            *error = frame_name + " is truncated: the input ends inside its FRAME header";
            return read_status::truncated;
        case line_status::too_long:
            *error = frame_name + " has a FRAME header longer than " +
                     std::to_string(max_y4m_line) + " bytes";
            return read_status::error;
        case line_status::ok:
            break;
    }
    // "FRAME" and "FRAME Ip" pass, "FRAMES" does not. After a frame of the wrong size, planes are
    // read as text here, which is why the message shows only a printable prefix.
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        *error = frame_name + ": expected a FRAME header, found '" + printable_prefix(line) + "'";
        return read_status::error;
    }
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            *error = frame_name + " has a FRAME header that is not printable text";
            return read_status::error;
        }
    // Replaced on each frame, so a bare FRAME line clears the parameters of the one before it.
    frame_parameters_ = line.substr(5);
    return read_status::frame;
}

}  // namespace tmcli

// Reading a Y4M stream frame by frame into aligned planes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "y4m.h"

namespace tmcli {
namespace {

// A short, printable rendering of untrusted bytes for error messages.
std::string printable_prefix(const std::string &bytes) {
    std::string shown;
    for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        shown += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
    }
    if (bytes.size() > 16) shown += "...";
    return shown;
}

}  // namespace

y4m_reader::~y4m_reader() {
    if (owns_file_ && file_) fclose(file_);
}

bool y4m_reader::open(const std::string &path, std::string *error) {
    if (path == "-") {
        if (isatty(STDIN_FILENO)) {
            *error = "standard input is a terminal: pipe a Y4M stream in or name a file";
            return false;
        }
        file_ = stdin;
        name_ = "standard input";
    } else {
        file_ = fopen(path.c_str(), "rb");
        if (!file_) {
            *error = "cannot open input '" + path + "': " + strerror(errno);
            return false;
        }
        owns_file_ = true;
        name_ = "'" + path + "'";
        struct stat info;
        if (fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
            *error = "input '" + path + "' is a directory";
            return false;
        }
    }
    // Frames are read row by row; a large buffer keeps that to a few reads.
    setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return true;
}

y4m_reader::line_status y4m_reader::read_line(std::string *line) {
    line->clear();
    int c = getc(file_);
    if (c == EOF) return line_status::eof_at_start;
    while (c != '\n') {
        if (c == EOF) return line_status::eof_inside;
        if (line->size() + 1 >= max_y4m_line) return line_status::too_long;
        line->push_back(static_cast<char>(c));
        c = getc(file_);
    }
    return line_status::ok;
}

bool y4m_reader::read_header(y4m_header *header, std::string *error) {
    std::string line;
    const line_status status = read_line(&line);
    if (status == line_status::eof_at_start) {
        *error = "input " + name_ + " is empty: no Y4M header";
        return false;
    }
    if (ferror(file_)) {
        *error = "read error on input " + name_ + ": " + strerror(errno);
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
    if (!parse_y4m_header(line, header, error)) return false;
    width_ = header->width;
    height_ = header->height;
    struct stat info;
    if (fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode)) {
        const uint64_t frame_record = sizeof "FRAME\n" - 1 + y4m_frame_bytes(width_, height_);
        const uint64_t body = static_cast<uint64_t>(info.st_size) - (line.size() + 1);
        if (static_cast<uint64_t>(info.st_size) > line.size())
            expected_frames_ = body / frame_record;
    }
    return true;
}

bool y4m_reader::read_plane(uint8_t *plane, int32_t stride, int32_t plane_width,
                            int32_t plane_height, uint64_t *got) {
    for (int32_t row = 0; row < plane_height; ++row) {
        const size_t n = fread(plane + static_cast<size_t>(row) * static_cast<size_t>(stride), 1,
                               static_cast<size_t>(plane_width), file_);
        *got += n;
        if (n != static_cast<size_t>(plane_width)) return false;
    }
    return true;
}

read_status y4m_reader::read_frame(const aligned_frame &frame, std::string *error) {
    const std::string frame_name = "frame " + std::to_string(frames_read_ + 1);
    std::string line;
    switch (read_line(&line)) {
        case line_status::eof_at_start:
            if (ferror(file_)) {
                *error = "read error on input " + name_ + ": " + strerror(errno);
                return read_status::error;
            }
            return read_status::end;
        case line_status::eof_inside:
            *error = frame_name + " is truncated: the input ends inside its FRAME header";
            return read_status::error;
        case line_status::too_long:
            *error = frame_name + " has a FRAME header longer than " +
                     std::to_string(max_y4m_line) + " bytes";
            return read_status::error;
        case line_status::ok:
            break;
    }
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        *error = frame_name + ": expected a FRAME header, found '" + printable_prefix(line) + "'";
        return read_status::error;
    }
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            *error = frame_name + " has a FRAME header that is not printable text";
            return read_status::error;
        }
    frame_parameters_ = line.substr(5);
    uint64_t got = 0;
    const bool complete =
        read_plane(frame.y, frame.y_stride, width_, height_, &got) &&
        read_plane(frame.u, frame.uv_stride, frame.chroma_width, frame.chroma_height, &got) &&
        read_plane(frame.v, frame.uv_stride, frame.chroma_width, frame.chroma_height, &got);
    if (!complete) {
        if (ferror(file_))
            *error = "read error on input " + name_ + " in " + frame_name + ": " + strerror(errno);
        else
            *error = frame_name + " is truncated: " + std::to_string(got) + " of " +
                     std::to_string(y4m_frame_bytes(width_, height_)) + " bytes";
        return read_status::error;
    }
    ++frames_read_;
    return read_status::frame;
}

}  // namespace tmcli

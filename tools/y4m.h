// Y4M (YUV4MPEG2) streams: the stream header, frame reading into aligned
// planes and the header line written for each output.
//
// The header is untrusted input: its length, every number in it and the
// frame size are bounded before anything is allocated.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_buffer.h"

namespace tmcli {

// Longest header or frame-header line accepted, newline included.
constexpr size_t max_y4m_line = 4096;
// Largest width or height accepted; larger headers are rejected before any
// frame buffer is allocated (16384 is also the library's upscale cap).
constexpr int32_t max_y4m_dimension = 16384;

struct y4m_header {
    int32_t width = 0;
    int32_t height = 0;
    // Tokens carried over to the outputs verbatim, without their tag letter;
    // empty when the input has none.
    std::string frame_rate;               // F: "num:den"
    std::string interlace;                // I: one of p t b m ?
    std::string aspect;                   // A: "num:den"
    std::string chroma;                   // C: 420 420jpeg 420mpeg2 420paldv, or 420p10 422p10
    std::vector<std::string> extensions;  // X tokens, without the X
    frame_layout layout;                  // 16-bit samples for p10, full chroma rows for 422
};

// The streams a command reads: 8-bit 4:2:0 (scale) or 10-bit 4:2:0 and
// 4:2:2 in 16-bit little-endian samples (hdr).
enum class y4m_depth { eight_bit, ten_bit };

// Parses a header line (without its newline). On failure returns false and
// sets `error` to a one-line description; a stream of the other depth is
// told which command takes it.
bool parse_y4m_header(const std::string &line, y4m_header *header, std::string *error,
                      y4m_depth depth = y4m_depth::eight_bit);

// The header line, newline included, for an output of the given size that
// keeps the input's frame rate, interlacing, pixel aspect, chroma siting and
// extensions.
std::string format_y4m_header(const y4m_header &input, int32_t width, int32_t height);

// `truncated`: the input ends inside a frame or its FRAME header.
enum class read_status { frame, end, truncated, error };

// Reads a Y4M stream (or raw frames, start_raw) from a file or standard
// input ("-"). Lines go through a
// small buffer; frame planes are read straight into the frame's rows with
// large vectored reads (one read call per frame for a packed 1080p frame from
// a file), the buffer taking what follows the frame in the same call.
class y4m_reader {
  public:
    y4m_reader() = default;
    y4m_reader(const y4m_reader &) = delete;
    y4m_reader &operator=(const y4m_reader &) = delete;
    ~y4m_reader();

    bool open(const std::string &path, std::string *error);
    bool read_header(y4m_header *header, std::string *error,
                     y4m_depth depth = y4m_depth::eight_bit);
    // Raw input instead of Y4M: packed frames of the given size and layout
    // back to back, no headers. A regular file must hold whole frames.
    bool start_raw(int32_t width, int32_t height, const frame_layout &layout, std::string *error);
    // Reads the next frame into `frame` (allocated for the header's size).
    // `end` only at a clean frame boundary; a partial frame is `truncated`.
    read_status read_frame(const aligned_frame &frame, std::string *error);
    uint64_t frames_read() const { return frames_read_; }
    // The last FRAME header's parameters with their leading space (" Itbm"
    // and the like), or empty; the outputs' FRAME lines repeat them.
    const std::string &frame_parameters() const { return frame_parameters_; }
    // The frame count a regular file's size implies when its FRAME headers
    // carry no parameters; 0 when unknown (a pipe).
    uint64_t expected_frames() const { return expected_frames_; }

  private:
    enum class line_status { ok, eof_at_start, eof_inside, too_long, error };
    line_status read_line(std::string *line);
    // Reads and checks a FRAME line; `frame` when it is one.
    read_status read_frame_header(const std::string &frame_name, std::string *error);
    // Refills the empty line buffer; false at the end of the input or on an
    // error (read_errno_ set).
    bool refill();
    // Fills the spans of rows_ in order; false when the input ends or fails
    // first. `got` counts the bytes stored.
    bool read_rows(uint64_t *got);
    void add_rows(uint8_t *plane, int32_t stride, int32_t row_bytes, int32_t rows);

    int fd_ = -1;
    bool owns_fd_ = false;
    int read_errno_ = 0;
    std::vector<uint8_t> buffer_;
    size_t buffer_pos_ = 0;
    size_t buffer_end_ = 0;
    std::vector<iovec> rows_;
    std::string name_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint64_t frame_bytes_ = 0;
    bool raw_ = false;
    uint64_t frames_read_ = 0;
    uint64_t expected_frames_ = 0;
    std::string frame_parameters_;
};

}  // namespace tmcli

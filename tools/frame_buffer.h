// A source frame in 32-byte aligned planes with strides that are multiples
// of 32, as the library's runs need them for their vector kernels.
#pragma once

#include <cstdint>

namespace tmcli {

// How a frame's samples are stored: 8-bit or 16-bit samples, chroma with one
// row per two luma rows (4:2:0) or one per luma row (4:2:2), as separate U
// and V planes or one plane of U,V pairs (the P010 arrangement).
struct frame_layout {
    int32_t sample_bytes = 1;
    bool full_chroma_rows = false;
    bool interleaved = false;
};

// Bytes of one packed frame (rows without padding) of that layout; chroma is
// ceil(width/2) samples wide.
uint64_t frame_bytes(int32_t width, int32_t height, const frame_layout &layout);

// Row stride for a plane of `samples` columns: rounded up to a multiple of 32.
int32_t aligned_stride(int32_t samples);

class aligned_frame {
  public:
    aligned_frame() = default;
    aligned_frame(const aligned_frame &) = delete;
    aligned_frame &operator=(const aligned_frame &) = delete;
    ~aligned_frame();

    // Allocates planes for a width x height frame; chroma planes are
    // ceil(width/2) samples wide. Returns false when out of memory.
    bool allocate(int32_t width, int32_t height, const frame_layout &layout = frame_layout());

    frame_layout layout;
    int32_t width = 0;
    int32_t height = 0;
    int32_t chroma_width = 0;   // samples (U,V pairs when interleaved)
    int32_t chroma_height = 0;  // rows
    int32_t y_stride = 0;       // bytes
    int32_t uv_stride = 0;
    int32_t y_row_bytes = 0;  // bytes of samples in one row
    int32_t uv_row_bytes = 0;
    uint8_t *y = nullptr;
    uint8_t *u = nullptr;  // the U,V pairs when interleaved
    uint8_t *v = nullptr;  // null when interleaved

  private:
    void release();
    uint8_t *block_ = nullptr;
};

}  // namespace tmcli

// A source frame in 32-byte aligned planes with strides that are multiples
// of 32, as fused_scaler_run needs them for its vector kernels.
#pragma once

#include <cstdint>

namespace tmcli {

// Row stride for a plane of `samples` columns: rounded up to a multiple of 32.
int32_t aligned_stride(int32_t samples);

class aligned_frame {
  public:
    aligned_frame() = default;
    aligned_frame(const aligned_frame &) = delete;
    aligned_frame &operator=(const aligned_frame &) = delete;
    ~aligned_frame();

    // Allocates planes for a width x height 4:2:0 frame; chroma planes are
    // ceil(width/2) x ceil(height/2). Returns false when out of memory.
    bool allocate(int32_t width, int32_t height);

    int32_t width = 0;
    int32_t height = 0;
    int32_t chroma_width = 0;
    int32_t chroma_height = 0;
    int32_t y_stride = 0;
    int32_t uv_stride = 0;
    uint8_t *y = nullptr;
    uint8_t *u = nullptr;
    uint8_t *v = nullptr;

  private:
    void release();
    uint8_t *block_ = nullptr;
};

}  // namespace tmcli

// Seeded random 8-bit 4:2:0 frames and output pictures for the benchmarks.
//
// A hot run reuses frame 0 of a size's pool every iteration; a cold run walks
// the whole pool, which is several times the last-level cache, so every frame
// comes from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct frame_view {
    const uint8_t *y;
    const uint8_t *u;
    const uint8_t *v;
};

// Frames of one size, each one 64-byte aligned block holding Y, then U, then V.
// Strides are the plane widths rounded up to multiples of 32.
class frame_pool {
  public:
    frame_pool(int width, int height, int frame_count);
    ~frame_pool();
    frame_pool(const frame_pool &) = delete;
    frame_pool &operator=(const frame_pool &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int y_stride() const { return y_stride_; }
    int uv_stride() const { return uv_stride_; }
    int count() const { return static_cast<int>(blocks_.size()); }
    size_t frame_bytes() const { return frame_bytes_; }
    frame_view frame(int index) const;

  private:
    int width_, height_, y_stride_, uv_stride_;
    size_t y_bytes_, uv_bytes_, frame_bytes_;
    std::vector<uint8_t *> blocks_;
};

// Bytes that a cold pool spans at least; set once from the detected cache size.
void set_cold_pool_bytes(size_t bytes);
size_t cold_pool_bytes();

// The shared pool of one frame size, built on first use and kept for the run.
const frame_pool &pool_for(int width, int height);

// An output picture owned by a peer benchmark, laid out like the library's
// outputs: strides rounded up to 32, planes 64-byte aligned.
class picture {
  public:
    picture(int width, int height);
    ~picture();
    picture(const picture &) = delete;
    picture &operator=(const picture &) = delete;

    int width, height, y_stride, uv_stride;
    uint8_t *y, *u, *v;
};

// Walks a pool: the same frame for hot runs, the next one each call for cold.
class frame_cursor {
  public:
    frame_cursor(const frame_pool &pool, bool cold) : pool_(pool), cold_(cold) {}
    frame_view next() {
        const frame_view view = pool_.frame(index_);
        if (cold_ && ++index_ == pool_.count()) index_ = 0;
        return view;
    }

  private:
    const frame_pool &pool_;
    bool cold_;
    int index_ = 0;
};

}  // namespace bench

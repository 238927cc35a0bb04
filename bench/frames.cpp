// Seeded random frames, the per-size pools and peer output pictures.
#include "frames.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

namespace bench {
namespace {

// round_up(1000, 32) is 1031 / 32 * 32 = 1024; exact multiples and 0 stay as they are.
size_t round_up(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// The caller owns the block and releases it with free, not delete.
uint8_t *aligned_block(size_t bytes) {
    void *block = nullptr;
    if (posix_memalign(&block, 64, round_up(bytes, 64)) != 0) throw std::bad_alloc();
    return static_cast<uint8_t *>(block);
}

// splitmix64: a fixed seed gives the same frames in every run.
uint64_t splitmix64(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void fill_random(uint8_t *bytes, size_t count, uint64_t seed) {
    uint64_t state = seed;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t word = splitmix64(&state);
        memcpy(bytes + i, &word, 8);
    }
    // One more word covers the last 0 to 7 bytes: for a count of 20 the loop fills 16 and this
    // copies 4.
    const uint64_t word = splitmix64(&state);
    memcpy(bytes + i, &word, count - i);
}

size_t g_cold_pool_bytes = size_t{128} << 20;

}  // namespace

frame_pool::frame_pool(int width, int height, int frame_count)
    : width_(width),
      height_(height),
      y_stride_(static_cast<int>(round_up(width, 32))),
      uv_stride_(static_cast<int>(round_up(width / 2, 32))) {
    // Rounding each plane's size to 64 keeps the next plane aligned within the block: a stride of
    // 32 over 5 rows is 160 bytes, so U starts at 192.
    y_bytes_ = round_up(static_cast<size_t>(y_stride_) * height, 64);
    uv_bytes_ = round_up(static_cast<size_t>(uv_stride_) * (height / 2), 64);
    frame_bytes_ = y_bytes_ + 2 * uv_bytes_;
    for (int i = 0; i < frame_count; ++i) {
        uint8_t *block = aligned_block(frame_bytes_);
        // Adding the index gives each frame its own content while keeping it repeatable between
        // runs.
        fill_random(block, frame_bytes_, 0x7A11043E5EEDull + static_cast<uint64_t>(i));
        blocks_.push_back(block);
    }
}

frame_pool::~frame_pool() {
    for (uint8_t *block : blocks_) free(block);
}

// The view borrows the pool's memory, and index is not range checked: it must lie in 0 to count()
// - 1.
frame_view frame_pool::frame(int index) const {
    const uint8_t *block = blocks_[static_cast<size_t>(index)];
    return frame_view{block, block + y_bytes_, block + y_bytes_ + uv_bytes_};
}

// Affects only pools built afterwards, since pool_for never resizes one it already holds.
void set_cold_pool_bytes(size_t bytes) {
    g_cold_pool_bytes = bytes;
}
size_t cold_pool_bytes() {
    return g_cold_pool_bytes;
}

const frame_pool &pool_for(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<frame_pool>> pools;
    // The map owns pools through pointers, so returned references stay valid as other sizes are
    // added. There is no locking here.
    std::unique_ptr<frame_pool> &slot = pools[{width, height}];
    if (!slot) {
        const size_t frame_bytes = static_cast<size_t>(width) * height * 3 / 2;
        // Rounds up: with 128 MiB, a 1920x1080 frame of 3110400 bytes needs 44 frames. The minimum
        // of two keeps a cold run from repeating a single frame.
        const size_t wanted = (g_cold_pool_bytes + frame_bytes - 1) / frame_bytes;
        slot =
            std::make_unique<frame_pool>(width, height, wanted < 2 ? 2 : static_cast<int>(wanted));
    }
    return *slot;
}

picture::picture(int w, int h)
    : width(w),
      height(h),
      y_stride(static_cast<int>(round_up(w, 32))),
      uv_stride(static_cast<int>(round_up(w / 2, 32))) {
    y = aligned_block(static_cast<size_t>(y_stride) * h);
    u = aligned_block(static_cast<size_t>(uv_stride) * (h / 2));
    v = aligned_block(static_cast<size_t>(uv_stride) * (h / 2));
    // Touch every page now so that no benchmark times the first faults.
    memset(y, 0, static_cast<size_t>(y_stride) * h);
    memset(u, 0, static_cast<size_t>(uv_stride) * (h / 2));
    memset(v, 0, static_cast<size_t>(uv_stride) * (h / 2));
}

picture::~picture() {
    free(y);
    free(u);
    free(v);
}

}  // namespace bench

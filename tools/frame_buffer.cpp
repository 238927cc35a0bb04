// Aligned source frame planes: one allocation holding Y, U and V.
#include "frame_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace tmcli {
namespace {

constexpr int64_t plane_alignment = 32;
constexpr size_t huge_page_bytes = 2u << 20;

int64_t round_up(int64_t value, int64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

int32_t aligned_stride(int32_t samples) {
    return static_cast<int32_t>(round_up(samples, plane_alignment));
}

aligned_frame::~aligned_frame() {
    release();
}

void aligned_frame::release() {
    free(block_);
    block_ = nullptr;
    y = u = v = nullptr;
}

bool aligned_frame::allocate(int32_t frame_width, int32_t frame_height) {
    release();
    if (frame_width < 1 || frame_height < 1) return false;
    const int64_t cw = (int64_t{frame_width} + 1) / 2;
    const int64_t ch = (int64_t{frame_height} + 1) / 2;
    const int64_t ys = round_up(frame_width, plane_alignment);
    const int64_t uvs = round_up(cw, plane_alignment);
    // Each plane size is a multiple of 32, so U and V start aligned too.
    const int64_t y_bytes = ys * frame_height;
    const int64_t uv_bytes = round_up(uvs * ch, plane_alignment);
    const size_t bytes = static_cast<size_t>(y_bytes + 2 * uv_bytes);
    // A frame of a few MiB sits in 2 MiB pages where the system allows it:
    // the reads that fill it every frame then touch a handful of TLB entries
    // instead of hundreds.
    const size_t alignment = bytes >= huge_page_bytes ? huge_page_bytes : 64;
    void *block = nullptr;
    if (posix_memalign(&block, alignment, bytes) != 0) return false;
    if (alignment == huge_page_bytes) madvise(block, bytes, MADV_HUGEPAGE);
    // Padding past each row's samples is never read by the library, but a
    // zeroed frame keeps runs reproducible under memory checkers.
    memset(block, 0, bytes);
    block_ = static_cast<uint8_t *>(block);
    width = frame_width;
    height = frame_height;
    chroma_width = static_cast<int32_t>(cw);
    chroma_height = static_cast<int32_t>(ch);
    y_stride = static_cast<int32_t>(ys);
    uv_stride = static_cast<int32_t>(uvs);
    y = block_;
    u = block_ + y_bytes;
    v = u + uv_bytes;
    return true;
}

}  // namespace tmcli

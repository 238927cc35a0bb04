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

uint64_t frame_bytes(int32_t frame_width, int32_t frame_height, const frame_layout &layout) {
    const uint64_t cw = (static_cast<uint64_t>(frame_width) + 1) / 2;
    const uint64_t ch = layout.full_chroma_rows ? static_cast<uint64_t>(frame_height)
                                                : (static_cast<uint64_t>(frame_height) + 1) / 2;
    const uint64_t samples =
        static_cast<uint64_t>(frame_width) * static_cast<uint64_t>(frame_height) + 2 * cw * ch;
    return samples * static_cast<uint64_t>(layout.sample_bytes);
}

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

bool aligned_frame::allocate(int32_t frame_width, int32_t frame_height,
                             const frame_layout &frame_layout) {
    release();
    if (frame_width < 1 || frame_height < 1) return false;
    const int64_t sample = frame_layout.sample_bytes;
    const int64_t cw = (int64_t{frame_width} + 1) / 2;
    const int64_t ch =
        frame_layout.full_chroma_rows ? frame_height : (int64_t{frame_height} + 1) / 2;
    const int64_t y_row = frame_width * sample;
    const int64_t uv_row = cw * sample * (frame_layout.interleaved ? 2 : 1);
    const int64_t ys = round_up(y_row, plane_alignment);
    const int64_t uvs = round_up(uv_row, plane_alignment);
    // Each plane size is a multiple of 32, so U and V start aligned too.
    const int64_t y_bytes = ys * frame_height;
    const int64_t uv_bytes = round_up(uvs * ch, plane_alignment);
    const int64_t planes = frame_layout.interleaved ? 1 : 2;
    const size_t bytes = static_cast<size_t>(y_bytes + planes * uv_bytes);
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
    y_row_bytes = static_cast<int32_t>(y_row);
    uv_row_bytes = static_cast<int32_t>(uv_row);
    layout = frame_layout;
    y = block_;
    u = block_ + y_bytes;
    v = frame_layout.interleaved ? nullptr : u + uv_bytes;
    return true;
}

}  // namespace tmcli

/*
 * Maps anonymous pages and revokes access next to the plane, so a stray access raises a signal.
 * The constructor sizes the mapping, protects the guards and then places the plane. Each object
 * owns its mapping; moves swap it, and release clears the pointers so that a second call does
 * nothing.
 */
#include "support/guard_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tmtest {

guarded_plane::guarded_plane(int32_t width, int32_t rows, int32_t stride, size_t alignment,
                             guard_side side)
    : stride_(stride) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The last row counts its width, not its stride: 3 rows of 50 bytes at stride 64 use 2 * 64 +
    // 50 = 178.
    const size_t used = rows > 0 && width > 0 ? static_cast<size_t>(rows - 1) * stride + width : 0;
    const bool front = side == guard_side::before_start;
    const size_t data_pages = (used + (front ? 0 : alignment) + page - 1) / page;
    const size_t guard_pages = front ? 2 : 1;
    mapping_bytes_ = (data_pages + guard_pages) * page;
    mapping_ =
        mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        perror("guarded_plane: mmap");
        abort();
    }
    uint8_t *const first = static_cast<uint8_t *>(mapping_);
    uint8_t *const guard = first + (front ? 1 + data_pages : data_pages) * page;
    if (mprotect(guard, page, PROT_NONE) != 0 || (front && mprotect(first, page, PROT_NONE) != 0)) {
        perror("guarded_plane: mprotect");
        abort();
    }
    if (front) {
        data_ = first + page;
    } else {
        // With 178 bytes used, alignment 32 and the guard at offset 4096, 3918 rounds down to
        // 3904, leaving 14 bytes before the guard; span_ is then 192.
        const uintptr_t start = (reinterpret_cast<uintptr_t>(guard) - used) & ~(alignment - 1);
        data_ = reinterpret_cast<uint8_t *>(start);
    }
    span_ = static_cast<size_t>(guard - data_);
}

guarded_plane::~guarded_plane() {
    release();
}

guarded_plane::guarded_plane(guarded_plane &&other) noexcept {
    *this = std::move(other);
}

guarded_plane &guarded_plane::operator=(guarded_plane &&other) noexcept {
    // Without this test a self-move would unmap the plane it should keep.
    if (this != &other) {
        release();
        std::swap(mapping_, other.mapping_);
        std::swap(mapping_bytes_, other.mapping_bytes_);
        std::swap(data_, other.data_);
        std::swap(span_, other.span_);
        std::swap(stride_, other.stride_);
    }
    return *this;
}

void guarded_plane::release() {
    if (mapping_) munmap(mapping_, mapping_bytes_);
    mapping_ = nullptr;
    mapping_bytes_ = 0;
    data_ = nullptr;
    span_ = 0;
}

}  // namespace tmtest

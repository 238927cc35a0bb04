#include "support/guard_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tmtest {

guarded_plane::guarded_plane(int32_t width, int32_t rows, int32_t stride, size_t alignment)
    : stride_(stride) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t used = rows > 0 && width > 0 ? static_cast<size_t>(rows - 1) * stride + width : 0;
    const size_t data_pages = (used + alignment + page - 1) / page;
    mapping_bytes_ = (data_pages + 1) * page;
    mapping_ =
        mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        perror("guarded_plane: mmap");
        abort();
    }
    uint8_t *guard = static_cast<uint8_t *>(mapping_) + data_pages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) {
        perror("guarded_plane: mprotect");
        abort();
    }
    const uintptr_t start = (reinterpret_cast<uintptr_t>(guard) - used) & ~(alignment - 1);
    data_ = reinterpret_cast<uint8_t *>(start);
    span_ = static_cast<size_t>(guard - data_);
}

guarded_plane::~guarded_plane() {
    release();
}

guarded_plane::guarded_plane(guarded_plane &&other) noexcept {
    *this = std::move(other);
}

guarded_plane &guarded_plane::operator=(guarded_plane &&other) noexcept {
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

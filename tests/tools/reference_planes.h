// Plane allocation and packed writing for the direct_reference programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A zeroed plane of `rows` rows of `stride` bytes, 64-byte aligned.
inline uint8_t *alloc_plane(int32_t stride, int32_t rows) {
    void *plane = nullptr;
    if (posix_memalign(&plane, 64, static_cast<size_t>(stride) * rows) != 0) return nullptr;
    memset(plane, 0, static_cast<size_t>(stride) * rows);
    return static_cast<uint8_t *>(plane);
}

// Appends `rows` rows of `row_bytes` bytes each, without the padding.
inline bool write_plane(FILE *f, const uint8_t *plane, int32_t stride, int32_t row_bytes,
                        int32_t rows) {
    for (int32_t row = 0; row < rows; ++row)
        if (fwrite(plane + static_cast<size_t>(row) * stride, 1, row_bytes, f) !=
            static_cast<size_t>(row_bytes))
            return false;
    return true;
}

}  // namespace

// Planes that end at, or start right after, an unreadable page, so that a
// kernel reading or writing past a plane's last byte, or before its first,
// faults at once instead of passing unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmtest {

// Which end of the plane touches a guard page.
enum class guard_side {
    after_end,     // the byte after the last row's last byte is unreadable
    before_start,  // the first row starts a page, and the page before it is unreadable
};

// `rows` rows of `width` bytes, `stride` bytes apart, placed so that the
// byte after the last row's last byte is the first byte of a PROT_NONE page.
// The start is then rounded down to `alignment` (a power of two), which
// moves the end away from the guard by at most alignment - 1 bytes: with
// alignment 1 the last byte touches the guard exactly; with 32 the rows
// keep the alignment the pipeline guarantees and the end touches the guard
// whenever width is a multiple of 32.
// With guard_side::before_start the plane starts on a page boundary (so any
// alignment holds) right after a PROT_NONE page, and another one follows the
// last page the rows reach; `alignment` is then not used.
class guarded_plane {
  public:
    guarded_plane() = default;
    guarded_plane(int32_t width, int32_t rows, int32_t stride, size_t alignment,
                  guard_side side = guard_side::after_end);
    ~guarded_plane();
    guarded_plane(guarded_plane &&other) noexcept;
    guarded_plane &operator=(guarded_plane &&other) noexcept;
    guarded_plane(const guarded_plane &) = delete;
    guarded_plane &operator=(const guarded_plane &) = delete;

    uint8_t *data() const { return data_; }
    // Bytes from data() up to the (following) guard page.
    size_t span() const { return span_; }
    int32_t stride() const { return stride_; }

  private:
    void release();
    void *mapping_ = nullptr;
    size_t mapping_bytes_ = 0;
    uint8_t *data_ = nullptr;
    size_t span_ = 0;
    int32_t stride_ = 0;
};

}  // namespace tmtest

// The library's one allocator: every buffer init makes goes through here, so
// sizes are checked once (64-bit, no wrap) and tests can make any given
// allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tallowmere {

// Aligned, uninitialised block of `bytes` (computed by the caller in 64
// bits). Returns null on failure, on a zero size, or when the size does not
// fit in size_t.
void *alloc_aligned(uint64_t bytes, size_t alignment);
// Zero-filled block of `bytes`, natural alignment.
void *alloc_zeroed(uint64_t bytes);
void release(void *block);

// Size helpers; all in 64 bits so no frame size can wrap them.
static constexpr uint64_t round_up(uint64_t value, uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Test seam. fail_nth(n): the nth allocation from now (1-based) fails, and
// only that one; 0 disarms. live_count(): blocks currently allocated through
// this allocator. attempts(): allocations attempted since process
// start (a test can count the allocation points of an init with it).
namespace alloc_seam {
void fail_nth(uint64_t n);
uint64_t live_count();
uint64_t attempts();
}  // namespace alloc_seam

}  // namespace tallowmere

/*
 * Hands out aligned or zeroed blocks and takes them back, keeping atomic counts of attempts and of
 * live blocks. Both allocators pass through one failure check that numbers the attempt, and a test
 * can pick which number fails. Blocks from either allocator go back through release, which keeps
 * the live count balanced.
 */
#include "common/alloc.h"

#include <atomic>
#include <cstdlib>

namespace tallowmere {
namespace {

std::atomic<uint64_t> g_attempts{0};
std::atomic<uint64_t> g_fail_at{0};  // absolute attempt number that fails; 0: none
std::atomic<int64_t> g_live{0};

// True when this attempt is the one the test seam asked to fail.
bool injected_failure() {
    const uint64_t attempt = g_attempts.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t fail_at = g_fail_at.load(std::memory_order_relaxed);
    return fail_at != 0 && attempt == fail_at;
}

}  // namespace

void *alloc_aligned(uint64_t bytes, size_t alignment) {
    // The failure check comes first, so requests refused for their size are numbered too.
    if (injected_failure() || bytes == 0 || bytes > static_cast<uint64_t>(PTRDIFF_MAX))
        return nullptr;
    void *block = nullptr;
    if (posix_memalign(&block, alignment, static_cast<size_t>(bytes)) != 0) return nullptr;
    g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *alloc_zeroed(uint64_t bytes) {
    if (injected_failure() || bytes == 0 || bytes > static_cast<uint64_t>(PTRDIFF_MAX))
        return nullptr;
    void *block = calloc(1, static_cast<size_t>(bytes));
    if (block) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void release(void *block) {
    if (!block) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    free(block);
}

namespace alloc_seam {
void fail_nth(uint64_t n) {
    // Counts from now: after 10 attempts, n = 2 stores 12, so the second next attempt fails and
    // later ones proceed normally.
    g_fail_at.store(n == 0 ? 0 : g_attempts.load(std::memory_order_relaxed) + n,
                    std::memory_order_relaxed);
}
uint64_t live_count() {
    return static_cast<uint64_t>(g_live.load(std::memory_order_relaxed));
}
uint64_t attempts() {
    return g_attempts.load(std::memory_order_relaxed);
}
}  // namespace alloc_seam

}  // namespace tallowmere

// Pieces both fuzz targets share: reading fields from the input bytes, the
// invariant check that aborts (so libFuzzer keeps the input), and strides
// derived from a row's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tmfuzz {
namespace {

// Little-endian fields from the input; missing bytes read as zero.
struct reader {
    const uint8_t *data;
    size_t size, pos = 0;
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    // Operands are read in separate statements: the order of evaluation
    // inside one expression is unspecified.
    uint32_t u16() {
        const uint32_t low = u8();
        return low | uint32_t(u8()) << 8;
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | u16() << 16;
    }
};

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "fuzz: invariant broken: %s\n", what);
    abort();
}

void check(bool ok, const char *what) {
    if (!ok) fail(what);
}

int64_t round32(int64_t v) {
    return (v + 31) / 32 * 32;
}

// A stride derived from a row of `row_bytes`: rounded up to 32 plus `extra`
// 32-byte units, kept within int32 (a width near INT32_MAX has no
// representable stride).
int32_t derived_stride(int64_t row_bytes, int64_t extra) {
    const int64_t stride = round32(row_bytes < 0 ? 0 : row_bytes) + 32 * extra;
    return stride > INT32_MAX ? INT32_MAX / 32 * 32 : int32_t(stride);
}

}  // namespace
}  // namespace tmfuzz

// Pieces both fuzz targets share: reading fields from the input bytes, the
// invariant check that aborts (so libFuzzer keeps the input), and strides
// derived from a row's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "tallowmere.h"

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

const int32_t error_level = FUSED_LOG_ERROR;
const int32_t warning_level = FUSED_LOG_WARNING;

// Routes both sinks of a record to `check_message`, which receives the
// sink's level as its user data.
template <typename Record>
void checking_sinks(Record *r, fused_log_callback check_message) {
    r->error_sink.mode = FUSED_LOG_CALLBACK;
    r->error_sink.callback = check_message;
    r->error_sink.user_data = const_cast<int32_t *>(&error_level);
    r->warning_sink.mode = FUSED_LOG_CALLBACK;
    r->warning_sink.callback = check_message;
    r->warning_sink.user_data = const_cast<int32_t *>(&warning_level);
}

// Runs init with allocation `fail_point` failing (0: none). The early
// failures (-1, -3, -4) must leave the record as it was and allocate
// nothing; the record is then freed and `*finished` set.
template <typename Record>
int32_t init_with_failure(Record *r, int32_t (*init)(Record *), void (*release)(Record *),
                          uint8_t fail_point, bool *finished) {
    using tallowmere::alloc_seam::live_count;
    const uint64_t live_before = live_count();
    Record before;
    memcpy(&before, r, sizeof *r);
    tallowmere::alloc_seam::fail_nth(fail_point);
    const int32_t result = init(r);
    tallowmere::alloc_seam::fail_nth(0);
    *finished = result == -1 || result == -3 || result == -4;
    if (*finished) {
        check(memcmp(&before, r, sizeof *r) == 0, "early init failure changed the record");
        check(live_count() == live_before, "early init failure allocated");
        release(r);
    }
    return result;
}

}  // namespace
}  // namespace tmfuzz

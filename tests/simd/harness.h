// The machinery of the tier-equality harness: guarded source frames filled
// with seeded random data or worst-case patterns, marker-filled output
// planes, byte-for-byte snapshots and the report of the first mismatch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simd/families.h"
#include "support/guard_page.h"
#include "tallowmere.h"

namespace tmsimd {

enum input_pattern {
    input_random,
    input_zeros,
    input_max,                  // all 255
    input_alternating_columns,  // 0, 255, 0, 255 along each row
    input_alternating_rows,     // rows of 0 and rows of 255
    input_pattern_count
};
const char *pattern_name(int pattern);

// The three source planes of a plan (the effective region at the plan's
// strides), each ending at a guard page, or each starting right after one;
// see guarded_plane for `alignment` and `side`.
struct source_frame {
    tmtest::guarded_plane planes[3];
    source_frame(const fused_kernel_plan &plan, size_t alignment,
                 tmtest::guard_side side = tmtest::guard_side::after_end);
    // Fills every byte up to the guard, stride padding included.
    void fill(int pattern, uint32_t seed);
    const uint8_t *plane(int index) const { return planes[index].data(); }
};

// Every byte of every output plane of a plan, padding included.
struct output_bytes {
    std::vector<uint8_t> planes[slot_count][3];
};
void fill_outputs(const fused_kernel_plan &plan, uint8_t marker);
output_bytes snapshot_outputs(const fused_kernel_plan &plan);

// "" when `actual` equals `expected` everywhere (allowing the family's
// zero-padding rule for the tier), else where and how they first differ.
std::string first_mismatch(const fused_kernel_plan &plan, const output_bytes &expected,
                           const output_bytes &actual, const kernel_family &family, tier_id tier);

// "" when every byte of every output row past the row's width (the row
// padding up to the stride) still holds `marker`, else the first one that does
// not. `tier` null: a scalar entry, which may write no padding; else the
// family's zero-padding rule for that tier applies.
std::string first_padding_write(const fused_kernel_plan &plan, const output_bytes &actual,
                                uint8_t marker, const kernel_family &family, const tier_id *tier);

// Names what the harness is running; a crash (a guard page hit, say) prints
// it to standard error before the usual report.
void set_crash_context(const std::string &context);

// The marker byte output planes are pre-filled with.
constexpr uint8_t output_marker = 0x5A;

}  // namespace tmsimd

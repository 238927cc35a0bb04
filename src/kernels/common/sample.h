// The sample types of the kernels and the per-sample arithmetic that every
// family and tier shares. The scalar references are templates on the sample
// type S: uint8_t for the SDR pipeline, uint16_t for the 16-bit one. Every
// intermediate is computed in uint32_t, so the ranges below hold for both;
// only mean3 differs between the two types.
// Included by per-tier files: static inline and constexpr only.
#pragma once

#include <cstdint>

namespace tallowmere {
namespace sample {

// Largest value of a sample type.
template <typename S>
constexpr uint32_t max_value = 0;
template <>
constexpr uint32_t max_value<uint8_t> = 0xFF;
template <>
constexpr uint32_t max_value<uint16_t> = 0xFFFF;

// Rounded mean of two samples, ties up: (p + q + 1) >> 1. The sum is at most
// 2 max + 1 (9 bits for 8-bit samples, 17 for 16-bit); the result is a
// sample.
template <typename S>
static inline S avg2(uint32_t p, uint32_t q) {
    static_assert(max_value<S> != 0, "avg2: not a sample type");
    return static_cast<S>((p + q + 1) >> 1);
}

// Two thirds of p and one third of q: (171 p + 85 q + 128) >> 8. The weights
// sum to 256, so the sum is at most 256 max + 128 (16 bits for 8-bit
// samples, 24 for 16-bit), the result is a sample, and b23(v, v) = v. The
// thirds downscale's vertical and 3-to-2 blends and the upscale's 1/3 and
// 2/3 blends are all this one.
template <typename S>
static inline S b23(uint32_t p, uint32_t q) {
    static_assert(max_value<S> != 0, "b23: not a sample type");
    return static_cast<S>((171 * p + 85 * q + 128) >> 8);
}

// Truncated mean of three samples: the one operation whose arithmetic
// depends on the sample type. The sum is at most 3 max (10 bits for 8-bit
// samples, 18 for 16-bit).
//   8-bit:  floor(sum / 3).
//   16-bit: (sum * 21846) >> 16 with 21846 = 0x5556, the high half of the
//           product that the 16-bit vector tiers form on their 16-bit sums.
//           Since 3 * 21846 = 2^16 + 2 it equals floor(sum / 3) for every
//           sum below 32768 (all 10-bit samples) and is up to 2 higher
//           above it. From a sum of 196603 (three samples near 65535) the
//           quotient reaches 65536, which does not fit in a sample (nor the
//           product in 32 bits): it saturates at 65535 instead of wrapping
//           to 0.
template <typename S>
static inline S mean3(uint32_t a, uint32_t b, uint32_t c) {
    static_assert(max_value<S> != 0, "mean3: not a sample type");
    const uint32_t sum = a + b + c;
    if constexpr (sizeof(S) == 1) {
        return static_cast<S>(sum / 3);
    } else {
        const uint64_t third = (uint64_t{sum} * 21846) >> 16;
        return static_cast<S>(third < max_value<S> ? third : max_value<S>);
    }
}

}  // namespace sample
}  // namespace tallowmere

// The sample types of the kernels and the per-sample arithmetic that every
// family and tier shares. The scalar references are templates on the sample
// type S: uint8_t for the SDR pipeline, uint16_t for the 16-bit one. Every
// intermediate is computed in uint32_t, so the ranges below hold for both.
// Included by per-tier files: static inline and constexpr only.
#pragma once

#include <cstdint>

namespace tallowmere {
namespace sample {

// Largest value of a sample type. In an unnamed namespace: clang gives the
// explicit specializations of a namespace-scope constexpr variable template
// external linkage, so every file that includes this would define them.
namespace {
template <typename S>
constexpr uint32_t max_value = 0;
template <>
constexpr uint32_t max_value<uint8_t> = 0xFF;
template <>
constexpr uint32_t max_value<uint16_t> = 0xFFFF;
}  // namespace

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

// Mean of three samples, truncated: the thirds downscale's H3. The one place
// where the two sample types differ in arithmetic. For 8-bit samples it is
// (a + b + c) / 3 (a sum of at most 765). For 16-bit samples it is
// (sum * 21846) >> 16 (21846 = 0x5556), the high half of the product that
// the 16-bit vector tiers form: the truncated mean for every sum below 32768,
// which covers all 10-bit codes, but up to two more for larger sums of 16-bit
// units. From a sum of 196603 (three samples near 0xFFFF) the quotient
// reaches 65536, which fits neither a sample nor, as a product, 32 bits: it
// saturates at 0xFFFF instead of wrapping to 0 (a white plane stays white).
// The kernels carry 16-bit units unmasked, so every tier of the 16-bit kernel
// reproduces this form exactly for the inputs its tiers agree on.
template <typename S>
static inline S mean3(uint32_t a, uint32_t b, uint32_t c) {
    static_assert(max_value<S> != 0, "mean3: not a sample type");
    const uint32_t sum = a + b + c;  // at most 3 max: 10 bits for 8-bit samples, 18 for 16-bit
    if (sizeof(S) == 1) return static_cast<S>(sum / 3);
    const uint64_t third = (uint64_t{sum} * 21846u) >> 16;
    return static_cast<S>(third < max_value<S> ? third : max_value<S>);
}

}  // namespace sample
}  // namespace tallowmere

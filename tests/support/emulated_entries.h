// The SIMDe builds of the AVX-512 downscale entries: the *_avx512.cpp files
// compiled against SIMDe's portable AVX-512 with AVX2 flags, each entry named
// NAME_emulated through TM_AVX512_ENTRY. tests/CMakeLists.txt builds them
// into test_simd and tests/fuzz/CMakeLists.txt into the fuzz target, each
// defining TALLOWMERE_HAVE_EMULATED_AVX512 when SIMDe is found; without it
// nothing is declared.
#pragma once

#include <cstdint>

#include "tallowmere.h"

#if defined(TALLOWMERE_HAVE_EMULATED_AVX512)
extern "C" void fused_kernel_pow2_avx512_emulated(const fused_kernel_plan *, const uint8_t *,
                                                  const uint8_t *, const uint8_t *);
extern "C" void fused_kernel_thirds_avx512_emulated(const fused_kernel_plan *, const uint8_t *,
                                                    const uint8_t *, const uint8_t *);
extern "C" void fused_kernel_pow2_hdr_avx512_emulated(const fused_hdr_kernel_plan *,
                                                      const uint16_t *, const uint16_t *,
                                                      const uint16_t *);
extern "C" void fused_tonemap_apply_avx512_emulated(const fused_hdr_kernel_plan *, const uint16_t *,
                                                    int32_t, const uint16_t *, int32_t,
                                                    const uint16_t *, uint8_t *, int32_t, uint8_t *,
                                                    int32_t, uint8_t *, int32_t, int32_t);
extern "C" void fused_tonemap_apply_p010_avx512_emulated(const fused_hdr_kernel_plan *,
                                                         const uint16_t *, int32_t,
                                                         const uint16_t *, int32_t, uint8_t *,
                                                         int32_t, uint8_t *, int32_t, uint8_t *,
                                                         int32_t, int32_t);
#endif

// The intrinsics of the AVX-512 tier files. A normal build uses the
// compiler's own. The test-only emulated build (TALLOWMERE_EMULATE_AVX512)
// compiles the same sources against SIMDe's portable AVX-512 so the tier's
// logic can be checked on processors without AVX-512; there every entry name
// gets an `_emulated` suffix so both copies can live in one test binary.
#pragma once

#if defined(TALLOWMERE_EMULATE_AVX512)

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <stdint.h>
#include <string.h>

// Masked byte and word loads and stores that this SIMDe lacks. They touch
// only the selected elements, as the hardware does (masked-off bytes are
// never read, so a guard page after a row is not hit).
static inline simde__m512i tm_emu_maskz_loadu_epi8(uint64_t mask, const void *source) {
    uint8_t bytes[64] = {0};
    for (int i = 0; i < 64; ++i)
        if (mask >> i & 1) bytes[i] = static_cast<const uint8_t *>(source)[i];
    simde__m512i result;
    memcpy(&result, bytes, 64);
    return result;
}
static inline simde__m512i tm_emu_mask_loadu_epi8(simde__m512i fallback, uint64_t mask,
                                                  const void *source) {
    uint8_t bytes[64];
    memcpy(bytes, &fallback, 64);
    for (int i = 0; i < 64; ++i)
        if (mask >> i & 1) bytes[i] = static_cast<const uint8_t *>(source)[i];
    simde__m512i result;
    memcpy(&result, bytes, 64);
    return result;
}
static inline void tm_emu_mask_storeu_epi8(void *target, uint64_t mask, simde__m512i value) {
    uint8_t bytes[64];
    memcpy(bytes, &value, 64);
    for (int i = 0; i < 64; ++i)
        if (mask >> i & 1) static_cast<uint8_t *>(target)[i] = bytes[i];
}
static inline simde__m512i tm_emu_maskz_loadu_epi16(uint32_t mask, const void *source) {
    uint16_t words[32] = {0};
    for (int i = 0; i < 32; ++i)
        if (mask >> i & 1) memcpy(&words[i], static_cast<const uint8_t *>(source) + 2 * i, 2);
    simde__m512i result;
    memcpy(&result, words, 64);
    return result;
}
static inline simde__m512i tm_emu_mask_loadu_epi16(simde__m512i fallback, uint32_t mask,
                                                   const void *source) {
    uint16_t words[32];
    memcpy(words, &fallback, 64);
    for (int i = 0; i < 32; ++i)
        if (mask >> i & 1) memcpy(&words[i], static_cast<const uint8_t *>(source) + 2 * i, 2);
    simde__m512i result;
    memcpy(&result, words, 64);
    return result;
}
static inline void tm_emu_mask_storeu_epi16(void *target, uint32_t mask, simde__m512i value) {
    uint16_t words[32];
    memcpy(words, &value, 64);
    for (int i = 0; i < 32; ++i)
        if (mask >> i & 1) memcpy(static_cast<uint8_t *>(target) + 2 * i, &words[i], 2);
}
// Unsigned 16-bit multiply, high half; not in this SIMDe either.
static inline simde__m512i tm_emu_mulhi_epu16(simde__m512i a, simde__m512i b) {
    uint16_t x[32], y[32];
    memcpy(x, &a, 64);
    memcpy(y, &b, 64);
    for (int i = 0; i < 32; ++i) x[i] = static_cast<uint16_t>((uint32_t{x[i]} * y[i]) >> 16);
    simde__m512i result;
    memcpy(&result, x, 64);
    return result;
}
// 16-bit addition that wraps like the hardware: SIMDe adds signed lanes,
// which a sanitizer reports as overflow when a sum passes 32767.
static inline simde__m512i tm_emu_add_epi16(simde__m512i a, simde__m512i b) {
    uint16_t x[32], y[32];
    memcpy(x, &a, 64);
    memcpy(y, &b, 64);
    for (int i = 0; i < 32; ++i) x[i] = static_cast<uint16_t>(x[i] + y[i]);
    simde__m512i result;
    memcpy(&result, x, 64);
    return result;
}
// Arithmetic 32-bit shift by an immediate; not in this SIMDe.
static inline simde__m512i tm_emu_srai_epi32(simde__m512i a, int count) {
    int32_t x[16];
    memcpy(x, &a, 64);
    for (int i = 0; i < 16; ++i) x[i] >>= count;
    simde__m512i result;
    memcpy(&result, x, 64);
    return result;
}
#undef _mm512_srai_epi32
#define _mm512_srai_epi32 tm_emu_srai_epi32
// This SIMDe's alias of the multiply-add takes four arguments by mistake.
#undef _mm512_madd_epi16
#define _mm512_madd_epi16 simde_mm512_madd_epi16
#undef _mm512_add_epi16
#define _mm512_add_epi16 tm_emu_add_epi16
#undef _mm512_mulhi_epu16
#define _mm512_mulhi_epu16 tm_emu_mulhi_epu16
#undef _mm512_maskz_loadu_epi8
#undef _mm512_mask_loadu_epi8
#undef _mm512_mask_storeu_epi8
#undef _mm512_maskz_loadu_epi16
#undef _mm512_mask_loadu_epi16
#undef _mm512_mask_storeu_epi16
#define _mm512_maskz_loadu_epi8 tm_emu_maskz_loadu_epi8
#define _mm512_mask_loadu_epi8 tm_emu_mask_loadu_epi8
#define _mm512_mask_storeu_epi8 tm_emu_mask_storeu_epi8
#define _mm512_maskz_loadu_epi16 tm_emu_maskz_loadu_epi16
#define _mm512_mask_loadu_epi16 tm_emu_mask_loadu_epi16
#define _mm512_mask_storeu_epi16 tm_emu_mask_storeu_epi16

#define TM_AVX512_ENTRY(name) name##_emulated

#else

#include <immintrin.h>

#define TM_AVX512_ENTRY(name) name

#endif

// The table of SDR kernel entry families and their cases.
//
// Adding cases to a family: append to its *_cases() function below. A case is
// a fused_scaler_init request (source size, requested_flags, upscale_flags,
// tail, options, extra stride); init must succeed on it (rejected single
// outputs are fine). Every case runs under every tier on seeded random input
// and the worst-case patterns, twice when the tier loads from any address.
//
// Adding a family (a line of src/kernels/kernel_list.h): write its cases
// function and its FAMILY_traits below: the avx512_emulated entry (the SIMDe
// build of the *_avx512.cpp file, named NAME_emulated through
// TM_AVX512_ENTRY: declare it in support/emulated_entries.h and use
// EMULATED(NAME)), which tiers accept source rows at any address, the padding
// rule, and a timing case. `families` gets its row from the kernel list; the
// tier-equality, init-selection and timing tests pick it up by themselves.
#include "simd/families.h"

#include <cstdio>

#include "kernels/kernel_list.h"
#include "support/emulated_entries.h"

namespace tmsimd {
namespace {

#if defined(TALLOWMERE_HAVE_EMULATED_AVX512)
#define EMULATED(name) name##_emulated

// The combined entries of the emulated tier, built as the library builds the
// AVX-512 ones: the AVX-512 downscale, then the AVX2 upscale.
void pow2_up_avx512_emulated(const fused_kernel_plan *plan, const uint8_t *y, const uint8_t *u,
                             const uint8_t *v) {
    if (plan->steps_mask) fused_kernel_pow2_avx512_emulated(plan, y, u, v);
    if (plan->upscale_mask) fused_kernel_upscale_avx2(plan, y, u, v);
}
void thirds_up_avx512_emulated(const fused_kernel_plan *plan, const uint8_t *y, const uint8_t *u,
                               const uint8_t *v) {
    if (plan->steps_mask) fused_kernel_thirds_avx512_emulated(plan, y, u, v);
    if (plan->upscale_mask) fused_kernel_upscale_avx2(plan, y, u, v);
}
#define EMULATED_COMBINED(entry) entry
#else
#define EMULATED(name) nullptr
#define EMULATED_COMBINED(entry) nullptr
#endif

constexpr uint32_t pow2_flags[4] = {FUSED_SCALE_2X, FUSED_SCALE_4X, FUSED_SCALE_8X,
                                    FUSED_SCALE_16X};
constexpr int pow2_dens[4] = {2, 4, 8, 16};
constexpr uint32_t thirds_flags[4] = {FUSED_SCALE_1_5X, FUSED_SCALE_3X, FUSED_SCALE_6X,
                                      FUSED_SCALE_12X};

// Every pow2 step combination, at widths from the smallest that gives the
// deepest step a 32-wide output upwards in crop multiples: 32 widths per
// combination, so the source chroma width (a multiple of den/2 ... den) runs
// through every remainder class of 32 and 64 it can take, and so do the
// output widths of every level and halving. Heights of two and three strips.
std::vector<scaler_case> pow2_cases() {
    std::vector<scaler_case> cases;
    for (uint32_t combination = 1; combination < 16; ++combination) {
        uint32_t flags = 0;
        int den = 0;
        for (int i = 0; i < 4; ++i)
            if (combination >> i & 1) {
                flags |= pow2_flags[i];
                den = pow2_dens[i];
            }
        for (int k = 0; k < 32; ++k) {
            scaler_case c;
            c.width = 32 * den + k * 2 * den;
            c.height = 2 * den * (2 + k % 2);
            c.requested_flags = flags;
            c.stride_padding = k % 5 == 0 ? 64 : 0;
            cases.push_back(c);
        }
    }
    // The full ladder on HD: crop to 1920x1056; 4x, 8x, 16x chroma widths
    // 240, 120, 60 end in the remainder code.
    cases.push_back({1920, 1080, 0xAA});
    cases.push_back({1920, 1080, FUSED_SCALE_16X});
    cases.push_back({1920, 1080, FUSED_SCALE_2X | FUSED_SCALE_8X});
    // No crop: a size the steps divide exactly, with a wide stride.
    cases.push_back({1344, 96, FUSED_SCALE_2X | FUSED_SCALE_4X, 0, 0, FUSED_OPT_NO_CROP, 96});
    return cases;
}

// Every thirds step combination, at widths from the smallest that gives the
// deepest step a 32-wide output upwards in crop multiples, enough of them for
// the luma and chroma widths to run through the remainder classes of the
// 96- and 192-column chunks they can take (planes narrower than one chunk
// included). Heights of two and three crop multiples: three gives an odd
// strip count, where chroma ends in rows that form no strip.
std::vector<scaler_case> thirds_cases() {
    std::vector<scaler_case> cases;
    for (uint32_t combination = 1; combination < 16; ++combination) {
        uint32_t flags = 0;
        int deepest = 0;
        for (int i = 0; i < 4; ++i)
            if (combination >> i & 1) {
                flags |= thirds_flags[i];
                deepest = i;
            }
        static const int width_multiple[4] = {3, 6, 12, 24};
        static const int height_multiple[4] = {6, 6, 12, 24};
        static const int min_width[4] = {48, 96, 192, 384};
        const int wm = width_multiple[deepest];
        const int count = 384 / wm;
        for (int k = 0; k < count; ++k) {
            scaler_case c;
            c.width = min_width[deepest] + k * wm;
            // Source widths are even; 1.5x alone may crop an even width to an odd one.
            c.width += c.width & 1;
            c.height = height_multiple[deepest] * (2 + k % 2);
            c.requested_flags = flags;
            c.stride_padding = k % 7 == 0 ? 32 : 0;
            cases.push_back(c);
        }
    }
    cases.push_back({144, 12, FUSED_SCALE_1_5X});     // chroma 72: narrower than one chunk
    cases.push_back({1924, 1080, FUSED_SCALE_1_5X});  // effective width 1923
    cases.push_back({840, 96, FUSED_SCALE_6X | FUSED_SCALE_12X});  // 6x 140 of 160, 12x 70 of 96
    cases.push_back({1920, 1080, 0x55});
    // Chroma that ends in a partial strip or an odd width, where the scalar
    // entry fills the last rows and column from copies of the last ones.
    cases.push_back({48, 6, FUSED_SCALE_1_5X});    // chroma of three rows: no whole strip
    cases.push_back({100, 66, FUSED_SCALE_1_5X});  // 99x66: chroma 49 wide, 33 rows
    cases.push_back({198, 66, FUSED_SCALE_1_5X | FUSED_SCALE_3X});
    cases.push_back({102, 30, FUSED_SCALE_3X});
    return cases;
}

// Upscale only: source widths of every even size up to 130 (luma and chroma
// through every remainder class of 32, chroma as narrow as 1), level counts
// 1 to 5 with and without the tail, the tail alone, and requests at the
// 16384 cap (with the deeper levels or the tail rejected).
std::vector<scaler_case> upscale_cases() {
    std::vector<scaler_case> cases;
    for (int width = 2; width <= 130; width += 2) {
        cases.push_back({width, 4, 0, 0x01});
        if (width % 4 == 0) cases.push_back({width, 4, 0, 0, 1});  // tail alone: 3w/2 even
    }
    for (int width = 2; width <= 66; width += 8) cases.push_back({width, 6, 0, 0x01, 1});
    // Two source rows: one-row chroma planes, the bottom row repeated at once.
    for (int width = 2; width <= 66; width += 2) cases.push_back({width, 2, 0, 0x03});
    for (int levels = 1; levels <= 5; ++levels) {
        const uint32_t flags = (1u << levels) - 1;
        cases.push_back({66, 10, 0, flags});
        cases.push_back({46, 6, 0, flags, 1});
        cases.push_back({100, 4, 0, flags, 0, 0, 32});
    }
    cases.push_back({512, 4, 0, 0x1F});     // 32x: 16384 wide, exactly the cap
    cases.push_back({512, 4, 0, 0x1F, 1});  // tail above the cap: rejected
    cases.push_back({600, 4, 0, 0x1F, 1});  // 32x above the cap: it and the tail rejected
    return cases;
}

std::vector<scaler_case> pow2_up_cases() {
    return {
        {96, 8, FUSED_SCALE_2X, 0x01},      {160, 32, FUSED_SCALE_2X | FUSED_SCALE_4X, 0x07, 1},
        {544, 64, FUSED_SCALE_16X, 0x01},   {640, 360, 0x2A, 0x03, 1},  // crop to 640x352
        {1920, 1080, 0xAA, 0x01, 0, 0, 64},
    };
}

std::vector<scaler_case> thirds_up_cases() {
    return {
        {150, 36, FUSED_SCALE_1_5X, 0x01},
        {288, 48, FUSED_SCALE_1_5X | FUSED_SCALE_3X, 0x01, 1},
        {384, 96, 0x55, 0x03},
        {840, 120, FUSED_SCALE_6X | FUSED_SCALE_12X, 0x01, 1, 0, 32},
        {1920, 1080, 0x55, 0x01},
        // 1.5x crops to a multiple of 3 wide: odd effective widths give a
        // level-1 chroma one column wider than twice the source chroma and
        // odd tail bases on the source.
        {1924, 12, FUSED_SCALE_1_5X, 0x01},
        {1924, 12, FUSED_SCALE_1_5X, 0x00, 1},
        {1924, 12, FUSED_SCALE_1_5X, 0x03, 1},
        {40, 12, FUSED_SCALE_1_5X, 0x01},     // 39: level-1 chroma 39 from 19
        {40, 12, FUSED_SCALE_1_5X, 0x00, 1},  // 39: tail 58 wide, chroma 29 from 19
        {52, 12, FUSED_SCALE_1_5X, 0x01, 1},  // 51: level-1 chroma 51 from 25
        {100, 8, FUSED_SCALE_1_5X, 0x07, 1},  // 99, with 8x and its tail
    };
}

// The AVX-512 thirds member may zero the row padding of its 6x rows up to
// the width rounded up to 32, and of its 12x rows up to a multiple of 16.
int32_t thirds_avx512_padding(tier_id tier, int slot, int32_t width, int32_t stride) {
    if (tier != tier_avx512 && tier != tier_avx512_emulated) return 0;
    const int32_t multiple = slot == 4 ? 32 : slot == 6 ? 16 : 0;
    if (multiple == 0) return 0;
    const int32_t end = (width + multiple - 1) / multiple * multiple;
    return end < stride ? end : stride;
}

// What the harness knows of each family beyond its entries, named after the
// family in the kernel list: the SIMDe build's entry standing in for the
// avx512 tier, the cases, which tiers load source rows from any address, the
// padding rule and the timing case.
struct family_traits {
    fused_kernel_fn emulated;
    const char *emulated_name;
    std::vector<scaler_case> (*cases)();
    bool any_source_address[tier_count];
    int32_t (*zero_padding_end)(tier_id tier, int slot, int32_t width, int32_t stride);
    scaler_case timing;
};

constexpr family_traits pow2_traits = {EMULATED(fused_kernel_pow2_avx512),
                                       "fused_kernel_pow2_avx512_emulated",
                                       pow2_cases,
                                       {true, true, true},
                                       nullptr,
                                       {1920, 1080, 0xAA}};
constexpr family_traits thirds_traits = {
    EMULATED(fused_kernel_thirds_avx512),
    "fused_kernel_thirds_avx512_emulated",
    thirds_cases,
    {true, true, true},  // both members load source rows with unaligned loads
    thirds_avx512_padding,
    {1920, 1080, 0x55}};
// The AVX-512 upscale entry runs the AVX2 code: it is its own emulation.
constexpr family_traits upscale_traits = {
    fused_kernel_upscale_avx512,
    "fused_kernel_upscale_avx512",
    upscale_cases,
    {true, true, true},  // unaligned loads, and no byte past a row is read
    nullptr,
    {1920, 1080, 0, 0x01}};
constexpr family_traits pow2_up_traits = {
    EMULATED_COMBINED(pow2_up_avx512_emulated),
    "fused_kernel_pow2_avx512_emulated + fused_kernel_upscale_avx2",
    pow2_up_cases,
    {true, true, true},  // both halves load from any address
    nullptr,
    {1920, 1080, 0xAA, 0x01}};
constexpr family_traits thirds_up_traits = {
    EMULATED_COMBINED(thirds_up_avx512_emulated),
    "fused_kernel_thirds_avx512_emulated + fused_kernel_upscale_avx2",
    thirds_up_cases,
    {true, true, true},  // both halves load from any address
    thirds_avx512_padding,
    {1920, 1080, 0x55, 0x01}};

}  // namespace

std::string describe(const scaler_case &c) {
    char text[200];
    snprintf(text, sizeof text,
             "%dx%d requested=0x%02X upscale=0x%02X tail=%d options=0x%X stride+%d", c.width,
             c.height, c.requested_flags, c.upscale_flags, c.tail, c.options, c.stride_padding);
    return text;
}

// One row per family of the library's kernel list.
#define TM_FAMILY_ROW(family, ...)                                                             \
    {#family,                                                                                  \
     fused_kernel_##family##_scalar,                                                           \
     "fused_kernel_" #family "_scalar",                                                        \
     {fused_kernel_##family##_avx2, fused_kernel_##family##_avx512, family##_traits.emulated}, \
     {"fused_kernel_" #family "_avx2", "fused_kernel_" #family "_avx512",                      \
      family##_traits.emulated_name},                                                          \
     family##_traits.cases,                                                                    \
     {family##_traits.any_source_address[0], family##_traits.any_source_address[1],            \
      family##_traits.any_source_address[2]},                                                  \
     family##_traits.zero_padding_end,                                                         \
     family##_traits.timing},
const kernel_family families[] = {TALLOWMERE_SDR_KERNELS(TM_FAMILY_ROW, TM_FAMILY_ROW)};
#undef TM_FAMILY_ROW
const int family_count = static_cast<int>(sizeof families / sizeof families[0]);

const char *slot_name(int slot) {
    static const char *const names[slot_count] = {
        "FUSED_SCALE_1_5X", "FUSED_SCALE_2X",   "FUSED_SCALE_3X",  "FUSED_SCALE_4X",
        "FUSED_SCALE_6X",   "FUSED_SCALE_8X",   "FUSED_SCALE_12X", "FUSED_SCALE_16X",
        "upscale 2x",       "upscale 4x",       "upscale 8x",      "upscale 16x",
        "upscale 32x",      "upscale 1.5x tail"};
    return slot >= 0 && slot < slot_count ? names[slot] : "?";
}

const fused_plane_set &slot_planes(const fused_kernel_plan &plan, int slot) {
    return slot < 8 ? plan.steps[slot] : plan.upscale[slot - 8];
}

}  // namespace tmsimd

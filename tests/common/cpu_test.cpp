// CPU detection: feature and cache decoding on described processors, and the
// environment switches on the real one.
#include "common/cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "tallowmere.h"

namespace {

using tallowmere::cpu_probe;
using tallowmere::cpuid_regs;

// A described processor: CPUID answers by (leaf, sub-leaf), unknown leaves 0.
struct fake_cpu {
    std::map<std::pair<uint32_t, uint32_t>, cpuid_regs> leaves;
    // Zero means the operating system has enabled no vector register state.
    uint64_t xcr0 = 0;

    void set(uint32_t leaf, uint32_t sub, cpuid_regs r) { leaves[{leaf, sub}] = r; }
    // The lambdas capture nothing and reach this object through the void pointer, so the fake must
    // outlive the probe. Lookup uses find, so asking for an unknown leaf adds no entry.
    cpu_probe probe() {
        return cpu_probe{[](uint32_t leaf, uint32_t sub, void *self) {
                             auto &map = static_cast<fake_cpu *>(self)->leaves;
                             auto it = map.find({leaf, sub});
                             return it == map.end() ? cpuid_regs{} : it->second;
                         },
                         [](void *self) { return static_cast<fake_cpu *>(self)->xcr0; }, this};
    }
};

// Leaf 1 ECX: bit 27 is OSXSAVE, bit 28 AVX.
constexpr uint32_t osxsave_avx = (1u << 27) | (1u << 28);
// Leaf 7 EBX.
constexpr uint32_t avx2_bit = 1u << 5;
// Leaf 7 EBX again: bits 16, 30 and 31 are the F, BW and VL subsets.
constexpr uint32_t avx512_f_bw_vl = (1u << 16) | (1u << 30) | (1u << 31);
// Leaf 7 ECX, a different register from the other AVX-512 bits.
constexpr uint32_t vbmi_bit = 1u << 1;

// Builds a processor that passes the leaf 1 checks, so a test varies only leaf 7 and XCR0.
// Register values are listed in the order EAX, EBX, ECX, EDX.
fake_cpu modern_cpu(uint32_t leaf7_ebx, uint32_t leaf7_ecx, uint64_t xcr0) {
    fake_cpu cpu;
    // EAX of leaf 0 is the highest basic leaf; 13 puts leaves 4 and 7 within reach.
    cpu.set(0, 0, {13, 0, 0, 0});
    cpu.set(1, 0, {0, 0, osxsave_avx, 0});
    cpu.set(7, 0, {0, leaf7_ebx, leaf7_ecx, 0});
    cpu.xcr0 = xcr0;
    return cpu;
}

// EBX of a deterministic-cache leaf: ways, partitions and line size, each minus one.
uint32_t cache_ebx(uint32_t ways, uint32_t partitions, uint32_t line) {
    // Each argument must be at least 1, since zero would wrap. For 8 ways, 1 partition and 64-byte
    // lines the fields are 7, 0 and 63.
    return ((ways - 1) << 22) | ((partitions - 1) << 12) | (line - 1);
}

// XCR0 decides as much as the feature bits do: 0x3 covers only x87 and SSE state, 0x7 adds the YMM
// state AVX2 needs, and 0xE7 adds the mask and ZMM state AVX-512 needs. The last case shows that
// AVX-512 is not reported without AVX2.
TEST(CpuFeatures, TiersFromLeafSevenAndXcr0) {
    struct feature_case {
        const char *what;
        uint32_t ebx, ecx;
        uint64_t xcr0;
        int avx2, avx512;
    } cases[] = {
        {"AVX2 only", avx2_bit, 0, 0x7, 1, 0},
        {"full AVX-512", avx2_bit | avx512_f_bw_vl, vbmi_bit, 0xE7, 1, 1},
        {"AVX-512 F/BW/VL without VBMI", avx2_bit | avx512_f_bw_vl, 0, 0xE7, 1, 0},
        {"AVX-512 without OS ZMM state", avx2_bit | avx512_f_bw_vl, vbmi_bit, 0x7, 1, 0},
        {"no AVX register state", avx2_bit | avx512_f_bw_vl, vbmi_bit, 0x3, 0, 0},
        {"AVX-512 bits without AVX2", avx512_f_bw_vl, vbmi_bit, 0xE7, 0, 0},
    };
    for (const feature_case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_cpu cpu = modern_cpu(c.ebx, c.ecx, c.xcr0);
        fused_cpu_info info{};
        tallowmere::detect_features(cpu.probe(), &info);
        EXPECT_EQ(info.avx2, c.avx2);
        EXPECT_EQ(info.avx512, c.avx512);
    }
}

TEST(CpuFeatures, NoOsxsaveOrLowMaxLeafMeansScalar) {
    fake_cpu no_osxsave = modern_cpu(avx2_bit, 0, 0x7);
    // Keeps the AVX bit and drops only OSXSAVE.
    no_osxsave.set(1, 0, {0, 0, 1u << 28, 0});
    fake_cpu old_cpu = modern_cpu(avx2_bit, 0, 0x7);
    // Leaf 7 still answers with the AVX2 bit, but a highest leaf of 6 means it must not be
    // consulted.
    old_cpu.set(0, 0, {6, 0, 0, 0});
    for (fake_cpu *cpu : {&no_osxsave, &old_cpu}) {
        fused_cpu_info info{};
        tallowmere::detect_features(cpu->probe(), &info);
        EXPECT_EQ(info.avx2, 0);
        EXPECT_EQ(info.avx512, 0);
    }
}

TEST(CpuCache, LargestDataOrUnifiedCacheFromLeafFour) {
    fake_cpu cpu = modern_cpu(avx2_bit, 0, 0x7);
    // L1d 32 KiB (type 1), L1i 64 KiB (type 2, ignored), L3 32 MiB (type 3).
    cpu.set(4, 0, {1, cache_ebx(8, 1, 64), 63, 0});
    cpu.set(4, 1, {2, cache_ebx(16, 1, 64), 63, 0});
    // Size is ways * partitions * line * sets, with ECX holding sets minus one: 16 * 1 * 64 *
    // 32768 = 33554432.
    cpu.set(4, 2, {3, cache_ebx(16, 1, 64), 32767, 0});
    EXPECT_EQ(tallowmere::detect_cache_bytes(cpu.probe()), 33554432u);
}

TEST(CpuCache, ExtendedLeavesWhenLeafFourIsEmpty) {
    // Leaf 4 lies beyond the highest basic leaf: skipped even though it answers.
    fake_cpu amd;
    amd.set(0, 0, {3, 0, 0, 0});
    // Would give 1 MiB if it were read.
    amd.set(4, 0, {3, cache_ebx(16, 1, 64), 1023, 0});
    amd.set(0x80000000u, 0, {0x80000021u, 0, 0, 0});
    amd.set(0x8000001Du, 0, {1, cache_ebx(8, 1, 64), 63, 0});
    // 16 * 64 * 16384 sets = 16 MiB, which wins over the 32 KiB of sub-leaf 0.
    amd.set(0x8000001Du, 1, {3, cache_ebx(16, 1, 64), 16383, 0});
    EXPECT_EQ(tallowmere::detect_cache_bytes(amd.probe()), 16u << 20);

    // Neither deterministic leaf: 0x80000006's L3 field (512 KiB units), then L2 (KiB).
    fake_cpu legacy;
    legacy.set(0, 0, {1, 0, 0, 0});
    // This highest extended leaf admits 0x80000006 but stops short of 0x8000001D.
    legacy.set(0x80000000u, 0, {0x80000008u, 0, 0, 0});
    // The L3 field in EDX starts at bit 18: 12 * 512 KiB = 6 MiB. The L2 field in ECX starts at
    // bit 16 and holds 512 KiB.
    legacy.set(0x80000006u, 0, {0, 0, 512u << 16, 12u << 18});
    EXPECT_EQ(tallowmere::detect_cache_bytes(legacy.probe()), 6u << 20);
    // With the L3 field zero, the L2 size is the answer.
    legacy.set(0x80000006u, 0, {0, 0, 512u << 16, 0});
    EXPECT_EQ(tallowmere::detect_cache_bytes(legacy.probe()), 512u << 10);

    fake_cpu nothing;
    EXPECT_EQ(tallowmere::detect_cache_bytes(nothing.probe()), 0u);
}

TEST(CpuTier, ChoiceFollowsTheRecord) {
    using tallowmere::kernel_tier;
    EXPECT_EQ(tallowmere::choose_tier(fused_cpu_info{0, 0, 0}), kernel_tier::scalar);
    EXPECT_EQ(tallowmere::choose_tier(fused_cpu_info{1, 0, 0}), kernel_tier::avx2);
    // Choosing this tier also relies on the AVX-512 kernels being in the build, which the last
    // check confirms.
    EXPECT_EQ(tallowmere::choose_tier(fused_cpu_info{1, 1, 0}), kernel_tier::avx512);
    EXPECT_EQ(fused_avx512_compiled(), 1);
}

// Environment switches on the real processor. Each test restores the
// environment and the detection it found.
class CpuEnvironment : public testing::Test {
  protected:
    // Clears switches inherited from the shell before detecting, so native describes the real
    // processor. It is a copy, which later resets cannot change.
    void SetUp() override {
        unsetenv("TALLOWMERE_FORCE_SCALAR");
        unsetenv("TALLOWMERE_NO_AVX512");
        fused_detect_cpu_reset();
        native = *fused_detect_cpu();
    }
    // The reset comes after the variables are cleared, so the next detection cannot pick up this
    // test's switches.
    void TearDown() override {
        unsetenv("TALLOWMERE_FORCE_SCALAR");
        unsetenv("TALLOWMERE_NO_AVX512");
        fused_detect_cpu_reset();
    }
    fused_cpu_info native{};
};

TEST_F(CpuEnvironment, ForceScalarClearsEverything) {
    setenv("TALLOWMERE_FORCE_SCALAR", "1", 1);
    fused_detect_cpu_reset();
    const fused_cpu_info *info = fused_detect_cpu();
    EXPECT_EQ(info->avx2, 0);
    EXPECT_EQ(info->avx512, 0);
    EXPECT_EQ(info->cache_bytes, 0u);
    EXPECT_EQ(fused_simd_available(), 0);
}

// A variable set to an empty string must act as if it were unset.
TEST_F(CpuEnvironment, EmptyValuesHaveNoEffect) {
    setenv("TALLOWMERE_FORCE_SCALAR", "", 1);
    setenv("TALLOWMERE_NO_AVX512", "", 1);
    fused_detect_cpu_reset();
    const fused_cpu_info *info = fused_detect_cpu();
    EXPECT_EQ(info->avx2, native.avx2);
    EXPECT_EQ(info->avx512, native.avx512);
    EXPECT_EQ(info->cache_bytes, native.cache_bytes);
}

// Comparing with native rather than fixed values lets this hold on a processor with or without
// AVX-512.
TEST_F(CpuEnvironment, NoAvx512KeepsAvx2) {
    setenv("TALLOWMERE_NO_AVX512", "1", 1);
    fused_detect_cpu_reset();
    const fused_cpu_info *info = fused_detect_cpu();
    EXPECT_EQ(info->avx2, native.avx2);
    EXPECT_EQ(info->avx512, 0);
    EXPECT_EQ(info->cache_bytes, native.cache_bytes);
}

TEST_F(CpuEnvironment, ReadOnlyAtDetectionUntilReset) {
    if (!native.avx2) GTEST_SKIP() << "processor without AVX2: nothing for the switch to clear";
    setenv("TALLOWMERE_FORCE_SCALAR", "1", 1);
    EXPECT_EQ(fused_detect_cpu()->avx2, 1) << "a later change must not apply before a reset";
    // Repeated calls hand out the same record.
    EXPECT_EQ(fused_detect_cpu(), fused_detect_cpu());
    fused_detect_cpu_reset();
    EXPECT_EQ(fused_detect_cpu()->avx2, 0);
}

}  // namespace

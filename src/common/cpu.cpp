// CPU tier and cache detection (CPUID, XGETBV) and the two environment switches.
#include "common/cpu.h"

#include <cpuid.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>

namespace tallowmere {
namespace {

// The record is written once by the thread that claims the detection and
// published with release order; callers read it through a plain pointer.
enum detection_state : int32_t { undetected = 0, detecting = 1, detected = 2 };
fused_cpu_info g_info;
std::atomic<int32_t> g_state{undetected};

uint32_t bits(uint32_t value, int low, int high) {
    const uint32_t width = static_cast<uint32_t>(high - low + 1);
    return (value >> low) & (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u));
}

cpuid_regs native_cpuid(uint32_t leaf, uint32_t subleaf, void *) {
    cpuid_regs r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// XGETBV is issued directly so this file needs no XSAVE compiler flag. Only
// called once CPUID has reported OSXSAVE.
uint64_t native_xgetbv0(void *) {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Deterministic cache parameters (leaf 4 or 0x8000001D): the largest data or
// unified cache over sub-leaves 0..7.
uint64_t largest_cache_in_leaf(const cpu_probe &probe, uint32_t leaf) {
    uint64_t largest = 0;
    for (uint32_t sub = 0; sub < 8; ++sub) {
        const cpuid_regs r = probe.cpuid(leaf, sub, probe.context);
        const uint32_t type = bits(r.eax, 0, 4);
        if (type == 0) break;
        if (type != 1 && type != 3) continue;
        const uint64_t ways = bits(r.ebx, 22, 31) + 1ull;
        const uint64_t partitions = bits(r.ebx, 12, 21) + 1ull;
        const uint64_t line = bits(r.ebx, 0, 11) + 1ull;
        const uint64_t sets = static_cast<uint64_t>(r.ecx) + 1ull;
        const uint64_t size = ways * partitions * line * sets;
        if (size > largest) largest = size;
    }
    return largest;
}

}  // namespace

bool env_set(const char *name) {
    const char *value = getenv(name);
    return value && value[0] != '\0';
}

cpu_probe native_cpu_probe() {
    return cpu_probe{native_cpuid, native_xgetbv0, nullptr};
}

uint64_t detect_cache_bytes(const cpu_probe &probe) {
    const uint32_t max_basic = probe.cpuid(0, 0, probe.context).eax;
    const uint32_t max_extended = probe.cpuid(0x80000000u, 0, probe.context).eax;

    uint64_t size = 0;
    if (max_basic >= 4) size = largest_cache_in_leaf(probe, 4);
    if (size == 0 && max_extended > 0x8000001Cu) size = largest_cache_in_leaf(probe, 0x8000001Du);
    if (size == 0 && max_extended > 0x80000005u) {
        const cpuid_regs r = probe.cpuid(0x80000006u, 0, probe.context);
        size = static_cast<uint64_t>(bits(r.edx, 18, 31)) * 512u * 1024u;
        if (size == 0) size = static_cast<uint64_t>(bits(r.ecx, 16, 31)) * 1024u;
    }
    return size;
}

void detect_features(const cpu_probe &probe, fused_cpu_info *info) {
    const uint32_t max_basic = probe.cpuid(0, 0, probe.context).eax;
    if (max_basic == 0) return;
    const cpuid_regs leaf1 = probe.cpuid(1, 0, probe.context);
    const uint32_t osxsave_and_avx = (1u << 27) | (1u << 28);
    if ((leaf1.ecx & osxsave_and_avx) != osxsave_and_avx) return;
    const uint64_t xcr0 = probe.xgetbv0(probe.context);
    if ((xcr0 & 0x6u) != 0x6u) return;  // SSE and AVX register state
    if (max_basic < 7) return;
    const cpuid_regs leaf7 = probe.cpuid(7, 0, probe.context);
    if (!(leaf7.ebx & (1u << 5))) return;
    info->avx2 = 1;

    const uint64_t zmm_state = 0xE0u;  // opmask, upper ZMM halves, ZMM16-31
    const uint32_t avx512_ebx = (1u << 16) | (1u << 30) | (1u << 31);  // F, BW, VL
    const uint32_t avx512_vbmi = 1u << 1;
    if ((xcr0 & zmm_state) == zmm_state && (leaf7.ebx & avx512_ebx) == avx512_ebx &&
        (leaf7.ecx & avx512_vbmi))
        info->avx512 = 1;
}

}  // namespace tallowmere

extern "C" FUSED_API const fused_cpu_info *fused_detect_cpu(void) {
    using namespace tallowmere;
    if (g_state.load(std::memory_order_acquire) == detected) return &g_info;
    int32_t expected = undetected;
    if (!g_state.compare_exchange_strong(expected, detecting, std::memory_order_acq_rel)) {
        // Another thread is probing right now: a few CPUID instructions and
        // two getenv calls. Wait for its record rather than race on it.
        while (g_state.load(std::memory_order_acquire) != detected) sched_yield();
        return &g_info;
    }
    if (!env_set("TALLOWMERE_FORCE_SCALAR")) {
        const cpu_probe probe = native_cpu_probe();
        fused_cpu_info found{};
        found.cache_bytes = detect_cache_bytes(probe);
        detect_features(probe, &found);
        if (found.avx512 && env_set("TALLOWMERE_NO_AVX512")) found.avx512 = 0;
        g_info = found;
    }
    g_state.store(detected, std::memory_order_release);
    return &g_info;
}

extern "C" FUSED_API void fused_detect_cpu_reset(void) {
    tallowmere::g_info = fused_cpu_info{};
    tallowmere::g_state.store(tallowmere::undetected, std::memory_order_release);
}

extern "C" FUSED_API int32_t fused_simd_available(void) {
    return fused_detect_cpu()->avx2 ? 1 : 0;
}

extern "C" FUSED_API int32_t fused_avx512_compiled(void) {
    return 1;
}

namespace tallowmere {

kernel_tier choose_tier(const fused_cpu_info &info) {
    if (!info.avx2) return kernel_tier::scalar;
    if (info.avx512 && fused_avx512_compiled()) return kernel_tier::avx512;
    return kernel_tier::avx2;
}

const char *tier_name(kernel_tier tier) {
    switch (tier) {
        case kernel_tier::avx2:
            return "avx2";
        case kernel_tier::avx512:
            return "avx512";
        default:
            return "scalar";
    }
}

}  // namespace tallowmere

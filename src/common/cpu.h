// CPU detection internals: the pure part of the detection takes its CPUID and
// XGETBV answers from a probe, so tests can describe processors this machine
// is not.
#pragma once

#include <cstdint>

#include "tallowmere.h"

namespace tallowmere {

struct cpuid_regs {
    uint32_t eax, ebx, ecx, edx;
};

struct cpu_probe {
    cpuid_regs (*cpuid)(uint32_t leaf, uint32_t subleaf, void *context);
    uint64_t (*xgetbv0)(void *context);  // XCR0
    void *context;
};

// True when the environment variable is set to a non-empty value (the rule
// of both TALLOWMERE_ switches).
bool env_set(const char *name);

// The probe of the running processor.
cpu_probe native_cpu_probe();

// Largest data or unified cache in bytes (leaf 4, then 0x8000001D, then
// 0x80000006), 0 when none is reported.
uint64_t detect_cache_bytes(const cpu_probe &probe);

// Fills avx2 and avx512 from the feature leaves (no environment involved).
void detect_features(const cpu_probe &probe, fused_cpu_info *info);

}  // namespace tallowmere

namespace tallowmere {

enum class kernel_tier { scalar = 0, avx2 = 1, avx512 = 2, count = 3 };

// The tier both pipelines use for a detected CPU: AVX-512 when the CPU has it
// and this build carries it, else AVX2 when available, else scalar.
kernel_tier choose_tier(const fused_cpu_info &info);

const char *tier_name(kernel_tier tier);

}  // namespace tallowmere

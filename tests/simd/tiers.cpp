/*
 * Tells whether a vector tier can run here and lets a test steer which one init picks. The check
 * probes the processor on each call, so the scoped overrides don't affect it. Those change
 * process-wide environment variables, so nested scopes must end in reverse order.
 */
#include "simd/tiers.h"

#include <cstdlib>

#include "common/cpu.h"
#include "tallowmere.h"

namespace tmsimd {

// Tests index this table by tier_id, so rows must stay in enum order.
const tier tiers[tier_count] = {
    {"avx2", tier_avx2, true, true},
    {"avx512", tier_avx512, true, false},
    {"avx512_emulated", tier_avx512_emulated, false, false},
};

std::string tier_unavailable(tier_id id) {
    // The processor's own answer, whatever the environment says.
    fused_cpu_info info{};
    tallowmere::detect_features(tallowmere::native_cpu_probe(), &info);
    switch (id) {
        case tier_avx2:
            return info.avx2 ? "" : "this CPU has no AVX2";
        case tier_avx512:
            return info.avx512 ? "" : "this CPU lacks AVX-512 F/BW/VL/VBMI";
        case tier_avx512_emulated:
#if defined(TALLOWMERE_HAVE_EMULATED_AVX512)
            // The emulated build is compiled with -mavx2.
            return info.avx2 ? "" : "this CPU has no AVX2 (the emulated build uses it)";
#else
            return "built without SIMDe (simde/x86/avx512.h not found)";
#endif
        default:
            return "unknown tier";
    }
}

scoped_tier_environment::scoped_tier_environment(bool force_scalar, bool no_avx512)
    : saved_{{"TALLOWMERE_FORCE_SCALAR", false, {}}, {"TALLOWMERE_NO_AVX512", false, {}}} {
    const bool wanted[2] = {force_scalar, no_avx512};
    for (int i = 0; i < 2; ++i) {
        const char *value = getenv(saved_[i].name);
        saved_[i].was_set = value != nullptr;
        // Copied because the setenv or unsetenv below may invalidate getenv's pointer.
        if (value) saved_[i].value = value;
        if (wanted[i])
            setenv(saved_[i].name, "1", 1);
        else
            unsetenv(saved_[i].name);
    }
    // Comes after both variables change, so the next detection sees the pair.
    fused_detect_cpu_reset();
}

scoped_tier_environment::~scoped_tier_environment() {
    for (const saved &s : saved_) {
        // was_set keeps a variable that was set but empty distinct from an unset one.
        if (s.was_set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
    fused_detect_cpu_reset();
}

}  // namespace tmsimd

// Selects the kernel tier for a test through the environment switches and
// restores the environment and the detection afterwards.
#pragma once

#include <cstdlib>

#include "tallowmere.h"

namespace tmtest {

enum class forced_tier { native, scalar, no_avx512 };

class scoped_tier {
  public:
    explicit scoped_tier(forced_tier tier) {
        unsetenv("TALLOWMERE_FORCE_SCALAR");
        unsetenv("TALLOWMERE_NO_AVX512");
        if (tier == forced_tier::scalar) setenv("TALLOWMERE_FORCE_SCALAR", "1", 1);
        if (tier == forced_tier::no_avx512) setenv("TALLOWMERE_NO_AVX512", "1", 1);
        fused_detect_cpu_reset();
        fused_detect_cpu();
    }
    ~scoped_tier() {
        unsetenv("TALLOWMERE_FORCE_SCALAR");
        unsetenv("TALLOWMERE_NO_AVX512");
        fused_detect_cpu_reset();
    }
    scoped_tier(const scoped_tier &) = delete;
    scoped_tier &operator=(const scoped_tier &) = delete;
};

}  // namespace tmtest

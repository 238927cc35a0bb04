// The vector tiers the tier-equality harness checks against the scalar
// entries: how each is selected and whether this machine and build can run it.
#pragma once

#include <string>

namespace tmsimd {

enum tier_id { tier_avx2 = 0, tier_avx512 = 1, tier_avx512_emulated = 2, tier_count = 3 };

struct tier {
    const char *name;  // as in test names: "avx2", "avx512", "avx512_emulated"
    tier_id id;
    // Whether init can pick this tier (the SIMDe build of the AVX-512 sources
    // is only reachable by calling its entries), and whether it then needs
    // TALLOWMERE_NO_AVX512 set to do so.
    bool chosen_by_init;
    bool needs_no_avx512;
};

extern const tier tiers[tier_count];

// Empty when this machine and build can run the tier; else the reason, for
// GTEST_SKIP.
std::string tier_unavailable(tier_id id);

// Sets TALLOWMERE_FORCE_SCALAR / TALLOWMERE_NO_AVX512 as given, resets the
// CPU detection, and restores both variables and the detection when it goes
// out of scope.
class scoped_tier_environment {
  public:
    scoped_tier_environment(bool force_scalar, bool no_avx512);
    ~scoped_tier_environment();
    scoped_tier_environment(const scoped_tier_environment &) = delete;
    scoped_tier_environment &operator=(const scoped_tier_environment &) = delete;

  private:
    struct saved {
        const char *name;
        bool was_set;
        std::string value;
    };
    saved saved_[2];
};

}  // namespace tmsimd

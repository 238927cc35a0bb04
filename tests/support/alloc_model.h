// Pieces of the allocation-failure walks' models of init: formatted expected
// messages and the count of allocation attempts with one failing.
#pragma once

#include <cstdint>
#include <string>

namespace tmtest {

// printf into a std::string (expected messages up to 511 characters).
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Counts the allocation attempts a model makes; the one numbered `fail_at`
// fails (0: none). An output's three planes are attempted Y, U, V and stop at
// the first failure.
struct allocation_model {
    uint64_t fail_at;
    uint64_t made = 0;
    bool take(int blocks) {
        for (int b = 0; b < blocks; ++b)
            if (++made == fail_at) return false;
        return true;
    }
};

}  // namespace tmtest

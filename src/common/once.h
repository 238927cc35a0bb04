// Process-wide once-only message flags. A relaxed atomic exchange: the first
// caller prints; two racing first callers can at worst both print, as with a
// plain flag, but without a data race for thread checkers.
#pragma once

#include <atomic>

namespace tallowmere {

enum class once_note { no_simd, misaligned, hdr_no_simd, hdr_misaligned, scratch_exhausted, count };

// True for the first call with this note in the process, false afterwards.
bool first_time(once_note note);

}  // namespace tallowmere

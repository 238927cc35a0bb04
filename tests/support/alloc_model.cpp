/*
 * Formats printf-style text through a fixed stack buffer, so vsnprintf truncates longer messages
 * instead of overflowing it.
 */
#include "support/alloc_model.h"

#include <cstdarg>
#include <cstdio>

namespace tmtest {

std::string format(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

}  // namespace tmtest

// The library's version string, from the header it was built with.
#include "tallowmere.h"

#define TALLOWMERE_STRINGIFY_(x) #x
#define TALLOWMERE_STRINGIFY(x) TALLOWMERE_STRINGIFY_(x)

extern "C" FUSED_API const char *fused_version(void) {
    return TALLOWMERE_STRINGIFY(TALLOWMERE_VERSION_MAJOR) "." TALLOWMERE_STRINGIFY(
        TALLOWMERE_VERSION_MINOR) "." TALLOWMERE_STRINGIFY(TALLOWMERE_VERSION_PATCH);
}

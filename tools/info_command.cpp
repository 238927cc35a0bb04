// tallowmere info: what the library detected on this machine.
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "options.h"

namespace tmcli {
namespace {

// How an environment switch reads at detection time: only a non-empty value
// takes effect.
const char *switch_state(const char *name) {
    const char *value = getenv(name);
    if (!value) return "unset";
    return value[0] ? "set (in effect)" : "set but empty (no effect)";
}

std::string cache_text(uint64_t bytes) {
    if (bytes == 0) {
        const char *forced = getenv("TALLOWMERE_FORCE_SCALAR");
        return forced && forced[0] ? "0 (not probed under TALLOWMERE_FORCE_SCALAR)" : "0 (unknown)";
    }
    char text[64];
    if (bytes % (1024 * 1024) == 0)
        snprintf(text, sizeof text, "%llu (%llu MiB)", static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(bytes >> 20));
    else
        snprintf(text, sizeof text, "%llu (%llu KiB)", static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(bytes >> 10));
    return text;
}

}  // namespace

int info_command(int argc, char **argv) {
    std::string error;
    switch (parse_info_options(argc, argv, &error)) {
        case parse_result::help:
            fputs(info_help, stdout);
            return exit_success;
        case parse_result::error:
            return usage_error(error.c_str(), info_usage);
        case parse_result::ok:
            break;
    }
    const fused_cpu_info *cpu = fused_detect_cpu();
    printf("tier:                    %s\n", library_tier());
    printf("avx2:                    %s\n", cpu->avx2 ? "yes" : "no");
    printf("avx512:                  %s\n", cpu->avx512 ? "yes" : "no");
    printf("avx512 kernels compiled: %s\n", fused_avx512_compiled() ? "yes" : "no");
    printf("cache_bytes:             %s\n", cache_text(cpu->cache_bytes).c_str());
    printf("TALLOWMERE_FORCE_SCALAR: %s\n", switch_state("TALLOWMERE_FORCE_SCALAR"));
    printf("TALLOWMERE_NO_AVX512:    %s\n", switch_state("TALLOWMERE_NO_AVX512"));
    return exit_success;
}

}  // namespace tmcli

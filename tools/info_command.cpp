// tallowmere info: what the library detected on this machine.
#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    // Zero is a missing answer, not a size, so the text says whether the scalar switch explains
    // it.
    if (bytes == 0) {
        const char *forced = getenv("TALLOWMERE_FORCE_SCALAR");
        return forced && forced[0] ? "0 (not probed under TALLOWMERE_FORCE_SCALAR)" : "0 (unknown)";
    }
    char text[64];
    // Whole MiB are shown as such: 33554432 reads 32 MiB. Other sizes fall back to KiB, so 1310720
    // reads 1280 KiB and not a rounded 1 MiB; the shift drops any remainder below one KiB.
    if (bytes % (1024 * 1024) == 0)
        snprintf(text, sizeof text, "%llu (%llu MiB)", static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(bytes >> 20));
    else
        snprintf(text, sizeof text, "%llu (%llu KiB)", static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(bytes >> 10));
    return text;
}

// What this processor and its operating system offer for the two vector
// tiers, read with CPUID and XGETBV as the library's detection reads them.
struct cpu_features {
    bool os_avx = false;     // OSXSAVE and AVX, XCR0 with SSE and AVX state
    bool os_avx512 = false;  // XCR0 with opmask and ZMM state as well
    bool avx2 = false;
    bool f = false, bw = false, vl = false, vbmi = false;
};

cpu_features read_cpu_features() {
    cpu_features cpu;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0 returns the highest supported leaf in a. If CPUID or leaf 1 is unavailable, every
    // field keeps its default of false.
    if (!__get_cpuid(0, &a, &b, &c, &d) || a < 1) return cpu;
    const unsigned max_leaf = a;
    __get_cpuid(1, &a, &b, &c, &d);
    // Bit 27 is OSXSAVE and bit 28 is AVX. XGETBV raises an invalid-opcode fault when OSXSAVE is
    // off, so it may run only inside this test.
    if ((c & (1u << 27)) && (c & (1u << 28))) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        // All the bits of a mask have to be set. 0x6 covers SSE and AVX state; 0xE0 covers the
        // opmask registers, the upper halves of ZMM0 to ZMM15, and ZMM16 to ZMM31.
        cpu.os_avx = (low & 0x6u) == 0x6u;
        cpu.os_avx512 = cpu.os_avx && (low & 0xE0u) == 0xE0u;
    }
    // Without leaf 7 the instruction-set flags stay false, but the operating system flags found
    // above are kept.
    if (max_leaf < 7) return cpu;
    // Leaf 7 is divided into subleaves, so the call has to name subleaf 0 explicitly.
    __get_cpuid_count(7, 0, &a, &b, &c, &d);
    cpu.avx2 = (b >> 5) & 1u;
    cpu.f = (b >> 16) & 1u;
    cpu.bw = (b >> 30) & 1u;
    cpu.vl = (b >> 31) & 1u;
    // VBMI is reported in c, unlike the four flags above, which come from b.
    cpu.vbmi = (c >> 1) & 1u;
    return cpu;
}

bool switch_on(const char *name) {
    const char *value = getenv(name);
    return value && value[0];
}

// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string> &items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// "yes", or "no (why)".
std::string avx2_text(const fused_cpu_info &info, const cpu_features &cpu) {
    // The library's own answer decides between yes and no. The local CPUID readings serve only to
    // explain a no, and the first matching reason is the one given.
    if (info.avx2) return "yes";
    if (switch_on("TALLOWMERE_FORCE_SCALAR")) return "no (TALLOWMERE_FORCE_SCALAR is set)";
    if (!cpu.os_avx) return "no (the operating system does not enable the AVX registers)";
    return "no (this CPU lacks AVX2)";
}

std::string avx512_text(const fused_cpu_info &info, const cpu_features &cpu) {
    if (info.avx512) return "yes";
    if (switch_on("TALLOWMERE_FORCE_SCALAR")) return "no (TALLOWMERE_FORCE_SCALAR is set)";
    // Missing CPU features are collected before the operating system is considered. On a CPU
    // without AVX-512 the ZMM state is normally off as well, so the opposite order would blame the
    // system for a hardware limit. A CPU lacking only VBMI gets a list with that one name.
    std::vector<std::string> lacking;
    if (!cpu.avx2) lacking.push_back("AVX2");
    if (!cpu.f) lacking.push_back("F");
    if (!cpu.bw) lacking.push_back("BW");
    if (!cpu.vl) lacking.push_back("VL");
    if (!cpu.vbmi) lacking.push_back("VBMI");
    if (!lacking.empty())
        return "no (needs AVX-512 F, BW, VL and VBMI; this CPU lacks " + joined(lacking) + ")";
    if (!cpu.os_avx512) return "no (the operating system does not enable the AVX-512 registers)";
    if (switch_on("TALLOWMERE_NO_AVX512")) return "no (TALLOWMERE_NO_AVX512 is set)";
    // None of the causes checked here applies, so no reason is given.
    return "no";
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
    // Read separately from the library's detection and used only for the reasons in the next two
    // lines; the tier above comes from the library.
    const cpu_features features = read_cpu_features();
    printf("avx2:                    %s\n", avx2_text(*cpu, features).c_str());
    printf("avx512:                  %s\n", avx512_text(*cpu, features).c_str());
    printf("avx512 kernels compiled: %s\n", fused_avx512_compiled() ? "yes" : "no");
    printf("cache_bytes:             %s\n", cache_text(cpu->cache_bytes).c_str());
    printf("TALLOWMERE_FORCE_SCALAR: %s\n", switch_state("TALLOWMERE_FORCE_SCALAR"));
    printf("TALLOWMERE_NO_AVX512:    %s\n", switch_state("TALLOWMERE_NO_AVX512"));
    return exit_success;
}

}  // namespace tmcli

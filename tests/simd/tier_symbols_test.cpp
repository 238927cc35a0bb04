// Properties of the built per-tier objects that no output can show:
// - the C++ inline trap: a per-tier object file (compiled with its
//   instruction-set flags) must define no external symbol other than its own
//   fused_kernel_ or fused_tonemap_ entries, and no weak one at all, so the
//   linker can never pick one of its copies for baseline code;
// - the software prefetches of the downscale walks are in the code: GCC 12
//   takes a function that only prefetches for pure and drops every call to
//   it that it sees as a plain call (its result is unused), which leaves
//   the outputs right and only makes a cold frame slower.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool ends_with(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> library_objects() {
    std::vector<std::string> objects;
    std::ifstream list(TALLOWMERE_OBJECT_LIST);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) objects.push_back(line);
    return objects;
}

// "TYPE NAME" of every defined external symbol.
std::vector<std::string> external_symbols(const std::string &object) {
    const std::string command =
        std::string("'") + TALLOWMERE_NM + "' --defined-only --extern-only '" + object + "'";
    std::vector<std::string> symbols;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Absolute or undefined-address symbols may lack the address column.
        fields >> address >> type >> name;
        if (name.empty()) {
            name = type;
            type = address;
        }
        symbols.push_back(type + " " + name);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST(TierObjects, DefineOnlyTheirKernelEntries) {
    int avx2_objects = 0, avx512_objects = 0;
    for (const std::string &object : library_objects()) {
        std::string tier;
        if (ends_with(object, "_avx2.cpp.o")) {
            tier = "_avx2";
            ++avx2_objects;
        } else if (ends_with(object, "_avx512.cpp.o")) {
            tier = "_avx512";
            ++avx512_objects;
        } else {
            continue;
        }
        const std::vector<std::string> symbols = external_symbols(object);
        EXPECT_FALSE(symbols.empty()) << object << " exports no entry";
        for (const std::string &symbol : symbols) {
            const std::string type = symbol.substr(0, symbol.find(' '));
            const std::string name = symbol.substr(symbol.find(' ') + 1);
            const bool entry =
                type == "T" &&
                (name.rfind("fused_kernel_", 0) == 0 || name.rfind("fused_tonemap_", 0) == 0) &&
                ends_with(name, tier);
            EXPECT_TRUE(entry) << object << " defines " << symbol << " (only strong fused_kernel_*"
                               << tier << " and fused_tonemap_*" << tier
                               << " text symbols may leave a per-tier file)";
        }
    }
    EXPECT_GT(avx2_objects, 0) << "no *_avx2.cpp.o in " << TALLOWMERE_OBJECT_LIST;
    EXPECT_GT(avx512_objects, 0) << "no *_avx512.cpp.o in " << TALLOWMERE_OBJECT_LIST;
}

// Lines of the disassembly of `object` that name a prefetch instruction.
int prefetch_lines(const std::string &object) {
    const std::string command = std::string("'") + TALLOWMERE_OBJDUMP + "' -d '" + object + "'";
    int lines = 0;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[1024];
    while (fgets(line, sizeof line, pipe))
        if (contains(line, "\tprefetch")) ++lines;
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}

TEST(TierObjects, DownscaleWalksKeepTheirPrefetches) {
    const char *const walks[] = {
        "kernels/sdr/pow2_avx2.cpp.o",   "kernels/sdr/pow2_avx512.cpp.o",
        "kernels/sdr/thirds_avx2.cpp.o", "kernels/sdr/thirds_avx512.cpp.o",
        "kernels/hdr/pow2_avx2.cpp.o",   "kernels/hdr/pow2_avx512.cpp.o",
        "kernels/hdr/thirds_avx2.cpp.o", "kernels/hdr/thirds_avx512.cpp.o",
    };
    const std::vector<std::string> objects = library_objects();
    for (const char *walk : walks) {
        int found = 0;
        for (const std::string &object : objects) {
            if (!ends_with(object, walk)) continue;
            ++found;
            EXPECT_GT(prefetch_lines(object), 0)
                << object
                << " has no prefetch instruction left: the walk's prefetches were "
                   "compiled away";
        }
        EXPECT_EQ(found, 1) << "no single " << walk << " in " << TALLOWMERE_OBJECT_LIST;
    }
}

}  // namespace

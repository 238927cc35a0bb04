// The benchmark cases: one library request each, and the output geometry that
// init gives it, which the peers and the memory floor reproduce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tallowmere.h"

namespace bench {

struct bench_case {
    const char *name;         // benchmark name component
    const char *description;  // the report's wording
    uint32_t requested_flags;
    uint32_t upscale_flags;
    int32_t upscale_tail_1_5x;
};

extern const bench_case bench_cases[];
extern const size_t bench_case_count;

// One output as init produced it. cascade_parent is the index of the output a
// cascading peer scales from (the library's own dependency: each downscale
// step from the next larger one, each upscale level from the level below, the
// tail from the deepest level), or -1 for the source.
struct output_geometry {
    std::string name;  // "2x", "1.5x", "up2x", "tail1.5x", ...
    bool upscale;
    int width;
    int height;
    int cascade_parent;
};

struct case_geometry {
    int effective_width = 0;
    int effective_height = 0;
    std::vector<output_geometry> outputs;
    size_t source_bytes = 0;  // effective Y + U + V samples that a run reads
    size_t output_bytes = 0;  // samples that a run writes, all outputs
};

// Zero-fills *s and describes a request of the case on a width x height source
// with the given strides; the sinks collect messages into *messages.
void describe_request(const bench_case &c, int width, int height, int y_stride, int uv_stride,
                      std::string *messages, fused_scaler *s);

// Runs init once to learn the effective size and every output's size. Returns
// false, with init's messages in *error, when init fails or rejects an output.
bool plan_geometry(const bench_case &c, int width, int height, case_geometry *geometry,
                   std::string *error);

size_t picture_bytes(int width, int height);

}  // namespace bench

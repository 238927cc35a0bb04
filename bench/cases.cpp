// The case table and the output geometry of each case.
#include "cases.h"

#include <cstring>

namespace bench {
namespace {

// Messages are appended with no separator, so several of them run together. user_data must point
// at a live std::string whenever the library reports.
void collect_message(int32_t, const char *message, void *user_data) {
    static_cast<std::string *>(user_data)->append(message);
}

// plan_geometry reads this with the same index as fused_scale_steps, so the two orders must agree
// or outputs get the wrong name.
const char *const downscale_names[8] = {"1.5x", "2x", "3x", "4x", "6x", "8x", "12x", "16x"};
// Entries 0 to 4 name bits 0 to 4 of upscale_produced_flags; the last is the tail, which has a
// produced field of its own.
const char *const upscale_names[6] = {"up2x", "up4x", "up8x", "up16x", "up32x", "tail1.5x"};

}  // namespace

const bench_case bench_cases[] = {
    {"pow2_ladder", "pow2 ladder 2x+4x+8x+16x", FUSED_FAMILY_POW2, 0, 0},
    {"pow2_2x", "2x alone", FUSED_SCALE_2X, 0, 0},
    {"thirds_ladder", "thirds ladder 1.5x+3x+6x+12x", FUSED_FAMILY_THIRDS, 0, 0},
    {"thirds_1_5x", "1.5x alone", FUSED_SCALE_1_5X, 0, 0},
    {"up_2x", "upscale 2x", 0, FUSED_UPSCALE_2X, 0},
    {"up_2x_4x", "upscale 2x+4x", 0, FUSED_UPSCALE_2X | FUSED_UPSCALE_4X, 0},
    {"up_tail", "1.5x upscale tail alone", 0, 0, 1},
    {"combined", "2x+4x down with 2x up", FUSED_SCALE_2X | FUSED_SCALE_4X, FUSED_UPSCALE_2X, 0},
};
const size_t bench_case_count = sizeof bench_cases / sizeof bench_cases[0];

// Chroma sizes round down: 5x5 counts 25 + 2 * 2 * 2 = 33. The casts make the products size_t, so
// large pictures don't overflow int.
size_t picture_bytes(int width, int height) {
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(width / 2) * (height / 2);
}

void describe_request(const bench_case &c, int width, int height, int y_stride, int uv_stride,
                      std::string *messages, fused_scaler *s) {
    memset(s, 0, sizeof *s);
    s->src_width = width;
    s->src_height = height;
    s->src_y_stride = y_stride;
    s->src_uv_stride = uv_stride;
    s->requested_flags = c.requested_flags;
    s->upscale_flags = c.upscale_flags;
    s->upscale_tail_1_5x = c.upscale_tail_1_5x;
    s->error_sink.mode = FUSED_LOG_CALLBACK;
    s->error_sink.callback = collect_message;
    s->error_sink.user_data = messages;
    // Copied only once error_sink is complete, so both sinks append to the same string, which has
    // to outlive the use of *s.
    s->warning_sink = s->error_sink;
}

bool plan_geometry(const bench_case &c, int width, int height, case_geometry *geometry,
                   std::string *error) {
    fused_scaler s;
    std::string messages;
    describe_request(c, width, height, (width + 31) / 32 * 32, (width / 2 + 31) / 32 * 32,
                     &messages, &s);
    const int32_t result = fused_scaler_init(&s);
    // A rejected output counts as failure even when init itself succeeded, because the peers would
    // otherwise be given an incomplete ladder.
    if (result < 0 || (result & FUSED_RESULT_REJECTED)) {
        *error = "init returned " + std::to_string(result) + ": " + messages;
        fused_scaler_free(&s);
        return false;
    }
    case_geometry g;
    g.effective_width = s.effective_width;
    g.effective_height = s.effective_height;
    g.source_bytes = picture_bytes(g.effective_width, g.effective_height);
    int previous = -1;
    for (int i = 0; i < 8; ++i) {
        const fused_output &o = s.outputs[i];
        if (!(s.produced_flags & fused_scale_steps[i].flag)) continue;
        // The parent is a position in g.outputs, not i, so steps that were not produced leave no
        // gap: 2x and 4x alone get parents -1 and 0.
        g.outputs.push_back({downscale_names[i], false, o.width, o.height, previous});
        previous = static_cast<int>(g.outputs.size()) - 1;
    }
    // The upscale chain starts again from the source, so up2x in the combined case has parent -1,
    // not the 4x output.
    previous = -1;
    for (int i = 0; i < 6; ++i) {
        const fused_output &o = s.upscale_outputs[i];
        const bool produced =
            i < 5 ? (s.upscale_produced_flags >> i) & 1u : s.upscale_tail_produced != 0;
        if (!produced) continue;
        g.outputs.push_back({upscale_names[i], true, o.width, o.height, previous});
        previous = static_cast<int>(g.outputs.size()) - 1;
    }
    for (const output_geometry &o : g.outputs) g.output_bytes += picture_bytes(o.width, o.height);
    fused_scaler_free(&s);
    *geometry = g;
    return true;
}

}  // namespace bench

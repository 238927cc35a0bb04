/*
 * Prepares the input for a kernel run and judges what the run wrote. source_frame supplies the
 * guarded source planes and fill() their content; output planes must be marked with fill_outputs
 * before an entry runs and copied with snapshot_outputs after it, because both checks work on such
 * copies. first_mismatch compares two snapshots of the same plan, while first_padding_write holds
 * one snapshot against the marker. All of them reach the planes through output_plane, so slot and
 * plane order agree everywhere. The crash context is shared static state, read by the signal
 * handler.
 */
#include "simd/harness.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace tmsimd {
namespace {

struct plane_geometry {
    uint8_t *data;
    int32_t width, rows, stride;
};

// Chroma sizes are halved rounding down: a 99x66 slot has 49x33 chroma. Both chroma planes share
// uv_stride.
plane_geometry output_plane(const fused_kernel_plan &plan, int slot, int plane) {
    const fused_plane_set &set = slot_planes(plan, slot);
    uint8_t *const data[3] = {set.y, set.u, set.v};
    if (plane == 0) return {data[0], set.width, set.height, set.y_stride};
    return {data[plane], set.width / 2, set.height / 2, set.uv_stride};
}

// A null plane or one without rows counts as 0 bytes, which lets the loops below run over all
// slots of a plan, filled or not. The last row counts with its full stride, so its padding must be
// allocated too.
size_t plane_bytes(const plane_geometry &g) {
    return g.data && g.rows > 0 ? static_cast<size_t>(g.rows) * g.stride : 0;
}

const char *const plane_names[3] = {"Y", "U", "V"};

// A fixed buffer, so that the handler can print it without allocating or touching a std::string.
char crash_context[1024];
struct sigaction previous_segv, previous_bus;

// Prints the context, puts the previous handlers back and returns: the
// faulting access repeats and reaches them (the default action, or a
// sanitizer's report).
void report_crash(int signal_number) {
    // Only write() is used for output here, as stdio is not async-signal-safe. The size less 1
    // leaves out the terminating null.
    static const char prefix[] = "tier-equality harness crashed while running: ";
    if (write(STDERR_FILENO, prefix, sizeof prefix - 1) < 0) return;
    if (write(STDERR_FILENO, crash_context, strlen(crash_context)) < 0) return;
    if (write(STDERR_FILENO, "\n", 1) < 0) return;
    sigaction(SIGSEGV, &previous_segv, nullptr);
    sigaction(SIGBUS, &previous_bus, nullptr);
    (void)signal_number;
}

}  // namespace

void set_crash_context(const std::string &context) {
    static bool installed = false;
    // Installing twice would save report_crash itself as the previous handler, and restoring it
    // would then never reach the default action.
    if (!installed) {
        struct sigaction action {};
        action.sa_handler = report_crash;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &previous_segv);
        sigaction(SIGBUS, &action, &previous_bus);
        installed = true;
    }
    // Longer contexts are cut to 1023 characters and stay null-terminated, which the strlen in the
    // handler relies on.
    snprintf(crash_context, sizeof crash_context, "%s", context.c_str());
}

const char *pattern_name(int pattern) {
    switch (pattern) {
        case input_random:
            return "random";
        case input_zeros:
            return "all 0";
        case input_max:
            return "all 255";
        case input_alternating_columns:
            return "alternating columns 0/255";
        case input_alternating_rows:
            return "alternating rows 0/255";
        default:
            return "?";
    }
}

source_frame::source_frame(const fused_kernel_plan &plan, size_t alignment, tmtest::guard_side side)
    : planes{
          tmtest::guarded_plane(plan.width, plan.height, plan.y_stride, alignment, side),
          tmtest::guarded_plane(plan.width / 2, plan.height / 2, plan.uv_stride, alignment, side),
          tmtest::guarded_plane(plan.width / 2, plan.height / 2, plan.uv_stride, alignment,
                                side)} {}

void source_frame::fill(int pattern, uint32_t seed) {
    for (int p = 0; p < 3; ++p) {
        uint8_t *data = planes[p].data();
        const size_t span = planes[p].span();
        const size_t stride = static_cast<size_t>(planes[p].stride());
        // Each plane gets its own generator, so its bytes depend only on the seed and its index.
        // Seed 1 gives 3, 4 and 5 for the three planes and seed 2 gives 6, 7 and 8, so
        // neighbouring seeds share no stream.
        std::mt19937 rng(seed * 3u + static_cast<uint32_t>(p));
        for (size_t i = 0; i < span; ++i) {
            // x counts along the whole stride, so the column pattern runs on through the padding;
            // y is the row.
            const size_t x = i % stride, y = i / stride;
            switch (pattern) {
                case input_random:
                    data[i] = static_cast<uint8_t>(rng() >> 24);
                    break;
                case input_zeros:
                    data[i] = 0;
                    break;
                case input_max:
                    data[i] = 255;
                    break;
                case input_alternating_columns:
                    data[i] = x & 1 ? 255 : 0;
                    break;
                default:
                    data[i] = y & 1 ? 255 : 0;
                    break;
            }
        }
    }
}

// Without a fresh marker, bytes an entry fails to write would keep the values of the run before
// and could pass as correct.
void fill_outputs(const fused_kernel_plan &plan, uint8_t marker) {
    for (int slot = 0; slot < slot_count; ++slot)
        for (int p = 0; p < 3; ++p) {
            const plane_geometry g = output_plane(plan, slot, p);
            if (plane_bytes(g)) memset(g.data, marker, plane_bytes(g));
        }
}

output_bytes snapshot_outputs(const fused_kernel_plan &plan) {
    output_bytes bytes;
    for (int slot = 0; slot < slot_count; ++slot)
        for (int p = 0; p < 3; ++p) {
            const plane_geometry g = output_plane(plan, slot, p);
            // For an unused plane the range is empty and so is the vector, which keeps the indices
            // of two snapshots aligned.
            bytes.planes[slot][p].assign(g.data, g.data + plane_bytes(g));
        }
    return bytes;
}

std::string first_mismatch(const fused_kernel_plan &plan, const output_bytes &expected,
                           const output_bytes &actual, const kernel_family &family, tier_id tier) {
    for (int slot = 0; slot < slot_count; ++slot)
        for (int p = 0; p < 3; ++p) {
            const std::vector<uint8_t> &want = expected.planes[slot][p];
            const std::vector<uint8_t> &got = actual.planes[slot][p];
            // The whole-plane comparison is the quick path; the byte loop runs only for planes
            // that differ, and may still find every difference permitted.
            if (want == got) continue;
            const plane_geometry g = output_plane(plan, slot, p);
            const int32_t zero_end = family.zero_padding_end
                                         ? family.zero_padding_end(tier, slot, g.width, g.stride)
                                         : 0;
            for (size_t i = 0; i < want.size(); ++i) {
                if (want[i] == got[i]) continue;
                const int32_t x = static_cast<int32_t>(i % g.stride);
                const int32_t y = static_cast<int32_t>(i / g.stride);
                // Only zeros in the permitted padding columns are forgiven. With width 140 and
                // zero_end 160, a 0 at x 140 to 159 passes, while any other value there, or a
                // difference at x 160, is reported. Pixels inside the width get no allowance.
                if (x >= g.width && x < zero_end && got[i] == 0) continue;
                char text[400];
                snprintf(text, sizeof text,
                         "output %s plane %s (%dx%d, stride %d) x=%d y=%d%s: scalar %d, %s %d",
                         slot_name(slot), plane_names[p], g.width, g.rows, g.stride, x, y,
                         x >= g.width ? " (row padding)" : "", want[i], family.entry_names[tier],
                         got[i]);
                return text;
            }
        }
    return "";
}

// Checking against the marker rather than the scalar output also catches padding that both entries
// overwrite alike. A write that happens to equal the marker goes unnoticed.
std::string first_padding_write(const fused_kernel_plan &plan, const output_bytes &actual,
                                uint8_t marker, const kernel_family &family, const tier_id *tier) {
    for (int slot = 0; slot < slot_count; ++slot)
        for (int p = 0; p < 3; ++p) {
            const plane_geometry g = output_plane(plan, slot, p);
            const std::vector<uint8_t> &got = actual.planes[slot][p];
            // Without a tier or a rule the limit is 0, and as x starts at the width, no zero is
            // then excused.
            const int32_t zero_end = tier && family.zero_padding_end
                                         ? family.zero_padding_end(*tier, slot, g.width, g.stride)
                                         : 0;
            for (int32_t y = 0; y < g.rows; ++y)
                for (int32_t x = g.width; x < g.stride; ++x) {
                    const uint8_t value = got[static_cast<size_t>(y) * g.stride + x];
                    if (value == marker || (x < zero_end && value == 0)) continue;
                    char text[400];
                    snprintf(text, sizeof text,
                             "output %s plane %s (%dx%d, stride %d) x=%d y=%d: row padding "
                             "written with %d (marker %d%s)",
                             slot_name(slot), plane_names[p], g.width, g.rows, g.stride, x, y,
                             value, marker,
                             zero_end > g.width ? ", zeros allowed up to the rule" : "");
                    return text;
                }
        }
    return "";
}

}  // namespace tmsimd

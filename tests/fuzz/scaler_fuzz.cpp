// libFuzzer target for the SDR scaler: builds a fused_scaler record from the
// input, injects at most one allocation failure into init, runs one frame
// (aligned, then optionally misaligned to reach the scalar fallback) when init
// succeeds, and frees. Sanitizers catch memory faults; the checks below catch
// records that break the library's own invariants, output row padding that a
// kernel wrote, and a tier whose output differs from the plan's scalar entry.
//
// Input layout (little-endian; missing bytes read as zero):
//   0..1   width  (u16, low 13 bits)      2..3  height (u16, low 13 bits)
//   4      y stride extra, in 32-byte units beyond the width rounded up to 32
//   5      uv stride extra, the same for the chroma width
//   6      requested_flags                7     upscale_flags
//   8      upscale_tail_1_5x              9     options
//   10     allocation to fail (1-based; 0: none)
//   11     raw-field mask: bit 0 width, 1 height, 2 y stride, 3 uv stride,
//          4 requested_flags, 5 upscale_flags; each set bit takes the field
//          from the next 4 bytes as a raw 32-bit value, in that order
//   12     bit 0: also run with misaligned source planes
//   13     pixel seed
//   then   the raw fields named by the mask
// Bounded fields keep most runs fast; raw fields let any value reach init,
// which must reject or cap it without allocating beyond what the declared
// source justifies.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/alloc.h"
#include "fuzz/fuzz_input.h"
#include "scaler/scaler_internal.h"
#include "support/emulated_entries.h"
#include "support/frame.h"
#include "tallowmere.h"

extern "C" const char *__asan_default_options() {
    // An allocation the machine cannot serve must come back null, as it
    // would from the C library, so init's out-of-memory paths are reached.
    return "allocator_may_return_null=1";
}

namespace {

using tallowmere::alloc_seam::live_count;

constexpr int64_t size_cap = 16384;
// Frames and outputs above these sizes are still initialised and freed but
// not run, so that one input stays within milliseconds.
constexpr uint64_t run_limit_bytes = 4u << 20;
// Declared sources above this are skipped: their legitimate downscale
// outputs alone would exceed what a fuzzing process may allocate.
constexpr uint64_t source_limit_bytes = 1ull << 32;

using tmfuzz::check;
using tmfuzz::derived_stride;
using tmfuzz::reader;
using tmfuzz::round32;

void check_message(int32_t level, const char *message, void *user_data) {
    const int32_t sink_level = *static_cast<const int32_t *>(user_data);
    check(level == sink_level, "message on the wrong sink level");
    check(strncmp(message, "tallowmere: ", 12) == 0, "message without the library prefix");
}

// An output descriptor is either all zero or a well-formed plane set.
void check_output(const fused_output &out, bool produced) {
    if (!produced) {
        const fused_output zero{};
        check(memcmp(&out, &zero, sizeof out) == 0, "output not produced but not zero");
        return;
    }
    check(out.width >= 2 && out.height >= 2 && !(out.width & 1) && !(out.height & 1),
          "produced output with a bad size");
    check(out.y_stride == round32(out.width), "luma stride not the width rounded up to 32");
    check(out.uv_stride == round32(out.width / 2), "chroma stride not rounded up to 32");
    check(out.y && out.u && out.v, "produced output without planes");
    check(((reinterpret_cast<uintptr_t>(out.y) | reinterpret_cast<uintptr_t>(out.u) |
            reinterpret_cast<uintptr_t>(out.v)) &
           31) == 0,
          "output plane not 32-byte aligned");
}

uint64_t output_bytes(const fused_output &out) {
    return uint64_t(out.y_stride) * out.height + 2 * uint64_t(out.uv_stride) * (out.height / 2);
}

// One source plane, allocated so that its last row ends at the plane width:
// any read past the region the kernels may touch hits the allocator's redzone.
uint8_t *make_plane(int64_t stride, int64_t width, int64_t rows, uint32_t seed, size_t offset) {
    const size_t bytes = size_t(stride * (rows - 1) + width);
    void *block = nullptr;
    if (posix_memalign(&block, 64, bytes + offset) != 0) return nullptr;
    uint8_t *plane = static_cast<uint8_t *>(block) + offset;
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        plane[i] = uint8_t(state >> 24);
    }
    return plane;
}

// Bytes of each output row past its width must keep the pre-fill marker. The
// one exception: the AVX-512 thirds tier may write zeros into the padding of
// 6x rows up to the width rounded up to 32, and of 12x rows up to 16.
// `avx512_tier`: the outputs were written by an AVX-512 entry.
void check_padding(const fused_scaler &s, uint8_t marker, bool avx512_tier) {
    const bool thirds_avx512 = !s.plan->pow2 && avx512_tier;
    const auto check_output_padding = [&](const fused_output &out, int64_t zero_multiple) {
        if (!out.y) return;
        const uint8_t *planes[3] = {out.y, out.u, out.v};
        for (int p = 0; p < 3; ++p) {
            const int64_t width = p ? out.width / 2 : out.width;
            const int64_t rows = p ? out.height / 2 : out.height;
            const int64_t stride = p ? out.uv_stride : out.y_stride;
            const int64_t zeros_end =
                zero_multiple ? (width + zero_multiple - 1) / zero_multiple * zero_multiple : width;
            for (int64_t row = 0; row < rows; ++row) {
                const uint8_t *line = planes[p] + row * stride;
                for (int64_t x = width; x < stride; ++x)
                    check(line[x] == marker || (x < zeros_end && line[x] == 0),
                          "a kernel wrote into output row padding");
            }
        }
    };
    for (int i = 0; i < 8; ++i) {
        const int64_t zero_multiple = !thirds_avx512 ? 0 : i == 4 ? 32 : i == 6 ? 16 : 0;
        check_output_padding(s.outputs[i], zero_multiple);
    }
    for (const fused_output &out : s.upscale_outputs) check_output_padding(out, 0);
}

// Runs one frame through the scaler and, when every scratch area is present
// (only then do the tiers promise the same output), through the plan's scalar
// entry as well: the two must write the same bytes.
void run_frame(fused_scaler *s, uint32_t seed, size_t offset) {
    const int64_t w = s->src_width, h = s->src_height;
    uint8_t *y = make_plane(s->src_y_stride, w, h, seed, offset);
    uint8_t *u = make_plane(s->src_uv_stride, w / 2, h / 2, seed + 1, offset);
    uint8_t *v = make_plane(s->src_uv_stride, w / 2, h / 2, seed + 2, offset);
    if (y && u && v) {
        const fused_kernel_plan *plan = s->plan;
        tmtest::fill_outputs(*s, 0xA5);
        fused_scaler_run(s, y, u, v);
        check_padding(
            *s, 0xA5,
            tallowmere::choose_tier(*fused_detect_cpu()) == tallowmere::kernel_tier::avx512);
        const bool scratch_complete =
            (plan->steps_mask == 0 || plan->pool) && (plan->upscale_mask == 0 || plan->up_line0);
        if (scratch_complete && offset == 0) {
            const std::vector<uint8_t> tier_output = tmtest::written_regions(*s);
            tmtest::fill_outputs(*s, 0xA5);
            tallowmere::scalar_kernel_for (*plan)(plan, y, u, v);
            check(tmtest::written_regions(*s) == tier_output,
                  "the tier's output differs from scalar");
        }
    }
    if (y) free(y - offset);
    if (u) free(u - offset);
    if (v) free(v - offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    fused_scaler s;
    memset(&s, 0, sizeof s);
    s.src_width = int32_t(in.u16() & 0x1FFF);
    s.src_height = int32_t(in.u16() & 0x1FFF);
    const int64_t y_extra = in.u8();
    const int64_t uv_extra = in.u8();
    s.requested_flags = in.u8();
    s.upscale_flags = in.u8();
    s.upscale_tail_1_5x = in.u8();
    s.options = in.u8();
    const uint8_t fail_point = in.u8();
    const uint8_t raw = in.u8();
    const uint8_t run_flags = in.u8();
    const uint32_t seed = in.u8();
    if (raw & 0x01) s.src_width = int32_t(in.u32());
    if (raw & 0x02) s.src_height = int32_t(in.u32());
    s.src_y_stride = raw & 0x04 ? int32_t(in.u32()) : derived_stride(s.src_width, y_extra);
    s.src_uv_stride = raw & 0x08 ? int32_t(in.u32()) : derived_stride(s.src_width / 2, uv_extra);
    if (raw & 0x10) s.requested_flags = in.u32();
    if (raw & 0x20) s.upscale_flags = in.u32();

    const uint64_t declared = uint64_t(s.src_y_stride > 0 ? s.src_y_stride : 0) *
                              uint64_t(s.src_height > 0 ? s.src_height : 0);
    if (declared > source_limit_bytes) return 0;

    tmfuzz::checking_sinks(&s, check_message);
    const uint64_t live_before = live_count();
    bool finished = false;
    const int32_t result =
        tmfuzz::init_with_failure(&s, fused_scaler_init, fused_scaler_free, fail_point, &finished);
    if (finished) return 0;
    if (result < 0) {
        check(result == -2, "unknown init result");
        check(s.plan == nullptr && s.produced_flags == 0 && s.upscale_produced_flags == 0 &&
                  s.upscale_tail_produced == 0,
              "-2 left outputs behind");
        for (const fused_output &out : s.outputs) check_output(out, false);
        for (const fused_output &out : s.upscale_outputs) check_output(out, false);
        check(live_count() == live_before, "-2 left blocks allocated");
        fused_scaler_run(&s, nullptr, nullptr, nullptr);
        fused_scaler_free(&s);
        return 0;
    }

    check(result <= 7, "unknown result bits");
    check(s.plan != nullptr && s.plan->kernel != nullptr, "successful init without a kernel");
    check(s.produced_flags || s.upscale_produced_flags || s.upscale_tail_produced,
          "successful init without any output");
    check((s.produced_flags & s.rejected_flags) == 0, "a step both produced and rejected");
    check(((s.produced_flags | s.rejected_flags) & ~s.requested_flags) == 0,
          "a step not requested was planned");
    check(s.rejected_flags == 0 || (result & 2), "rejection without result bit 2");
    const int64_t W = s.effective_width, H = s.effective_height;
    check(W >= 1 && W <= s.src_width && H >= 1 && H <= s.src_height, "bad effective size");

    uint64_t total = uint64_t(s.src_y_stride) * s.src_height +
                     2 * uint64_t(s.src_uv_stride) * (s.src_height / 2);
    for (const fused_scale_step &step : fused_scale_steps) {
        const fused_output &out = s.outputs[step.index];
        const bool produced = (s.produced_flags & step.flag) != 0;
        check_output(out, produced);
        if (!produced) continue;
        check(out.width == step.num * W / step.den && out.height == step.num * H / step.den,
              "downscale output size is not the step's ratio of the effective size");
        check(out.width >= 32, "downscale output below the minimum width");
        total += output_bytes(out);
    }
    for (int i = 0; i < 6; ++i) {
        const fused_output &out = s.upscale_outputs[i];
        const bool produced =
            i < 5 ? (s.upscale_produced_flags >> i) & 1 : s.upscale_tail_produced != 0;
        check_output(out, produced);
        if (!produced) continue;
        check(out.width <= size_cap && out.height <= size_cap, "upscale output above the cap");
        if (i < 5)
            check(out.width == W << (i + 1) && out.height == H << (i + 1),
                  "upscale level of the wrong size");
        total += output_bytes(out);
    }
    const fused_kernel_plan *plan = s.plan;
    check(plan->steps_mask == s.produced_flags, "plan steps differ from the produced steps");
    check((plan->pool == nullptr) == (plan->pool_size == 0), "pool pointer and size disagree");
    check((plan->up_line0 == nullptr) == (plan->up_line1 == nullptr), "one line buffer only");

    if (total <= run_limit_bytes) {
        run_frame(&s, seed, 0);
        if (run_flags & 1) run_frame(&s, seed, 16);
    }
    fused_scaler_free(&s);
    check(s.plan == nullptr, "free left the plan");
    check(live_count() == live_before, "free left blocks allocated");
    fused_scaler_free(&s);
    return 0;
}

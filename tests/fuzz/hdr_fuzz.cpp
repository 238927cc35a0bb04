// libFuzzer target for the 10-bit pipeline, in two modes chosen by bit 0 of
// the first byte.
//
// Record mode (bit 0 clear): builds a fused_hdr record from the input,
// injects at most one allocation failure into init, checks the record's
// invariants, runs one frame (aligned, then optionally misaligned to reach
// the scalar fallback) from source planes that end exactly at their last
// sample, checks that no output row padding was written, compares the whole
// run with the plan's scalar entry and the scalar tone-map members, runs the
// emulated AVX-512 entry of the plan's family when the build has one, and
// frees twice.
//
// Tone-map mode (bit 0 set): every apply member, planar or interleaved, on
// one picture of random size, strides and plane alignments, against the
// scalar member over every byte of the destination buffers; the custom-table
// mode of the dispatching entries against a plain model.
//
// Record mode input (little-endian; missing bytes read as zero):
//   0      mode (bit 0 clear)
//   1..2   width  (u16, low 12 bits)      3..4  height (u16, low 12 bits)
//   5      y stride extra, in 32-byte units beyond the minimum rounded up to 32
//   6      uv stride extra, the same for the layout's chroma row
//   7      src_format (low 3 bits: 4..7 are invalid)
//   8      src_transfer (low 2 bits)
//   9      requested_flags                10    hdr_flags (masked by requested)
//   11     sdr_flags (masked by requested)
//   12     options (low 2 bits); bit 7: hdr_flags and sdr_flags unmasked
//   13     tonemap_1x
//   14     upscale_flags (low 5 bits)     15    upscale_sdr_flags (masked)
//   16     bit 0 upscale_tail_1_5x, bit 1 upscale_sdr_tail_1_5x
//   17     bits 0-1 curve, bit 2 src_range, bit 3 dst_range, bit 4 custom
//          curve with a null table, bit 5 raw ranges and curve from byte 18
//   18     peak_nits / 8 (signed), or raw range/curve values with bit 5
//   19     target_nits (signed)
//   20     allocation to fail (1-based; 0: none)
//   21     raw-field mask: bit 0 width, 1 height, 2 y stride, 3 uv stride,
//          4 requested_flags, 5 hdr_flags, 6 sdr_flags, 7 upscale_flags;
//          each set bit takes the field from the next 4 bytes, in that order
//   22     bit 0: also run misaligned; bit 1: samples use all 16 bits; bit 2:
//          pass a V plane to an interleaved source
//   23     pixel seed (also the custom table's)
//   then   the raw fields named by the mask
//
// Tone-map mode input:
//   0      bit 0 set; bit 1 interleaved; bit 2 custom table; bit 3 HLG;
//          bit 4 full-range source; bit 5 full-range output; bits 6-7 curve
//   1..2   width (u16, low 9 bits)        3     height (low 6 bits)
//   4..7   src y, src uv, dst y, dst uv stride extra, in bytes (any value)
//   8..13  byte offsets of src y, u, v and dst y, u, v (low 6 bits)
//   14     seed                           15    sample pattern (low 2 bits)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/alloc.h"
#include "common/cpu.h"
#include "fuzz/fuzz_input.h"
#include "hdr/hdr_internal.h"
#include "support/emulated_entries.h"
#include "support/frame.h"
#include "support/hdr_frame.h"
#include "tallowmere.h"

extern "C" const char *__asan_default_options() {
    // An allocation the machine cannot serve must come back null, as it
    // would from the C library, so init's out-of-memory paths are reached.
    return "allocator_may_return_null=1";
}

// The emulated AVX-512 HDR entries exist once their families have AVX-512
// sources; until then these resolve to null and are skipped.
extern "C" {
#define TM_EMULATED_HDR(family)                                                              \
    void fused_kernel_##family##_hdr_avx512_emulated(                                        \
        const fused_hdr_kernel_plan *, const uint16_t *, const uint16_t *, const uint16_t *) \
        __attribute__((weak));
TM_EMULATED_HDR(pow2)
TM_EMULATED_HDR(thirds)
TM_EMULATED_HDR(upscale)
TM_EMULATED_HDR(pow2_up)
TM_EMULATED_HDR(thirds_up)
#undef TM_EMULATED_HDR
}

namespace {

using tallowmere::alloc_seam::live_count;

constexpr int64_t size_cap = 16384;
constexpr uint8_t marker = 0xA5;
// Records whose outputs exceed this are initialised and freed but not run.
constexpr uint64_t run_limit_bytes = 2u << 20;
// Declared sources above this are skipped: their legitimate outputs alone
// would exceed what a fuzzing process may allocate.
constexpr uint64_t source_limit_bytes = 1ull << 31;
constexpr int64_t upscale_budget_samples = 4 << 20;

using tmfuzz::check;
using tmfuzz::derived_stride;
using tmfuzz::reader;
using tmfuzz::round32;

bool interleaved(uint32_t format) {
    return format == FUSED_FMT_SEMIPLANAR_420 || format == FUSED_FMT_SEMIPLANAR_422;
}

// Messages of the pipeline carry its prefix; the tone-map tables' two
// messages carry the common one.
void check_message(int32_t level, const char *message, void *user_data) {
    const int32_t sink_level = *static_cast<const int32_t *>(user_data);
    check(level == sink_level, "message on the wrong sink level");
    check(strncmp(message, "tallowmere-hdr: ", 16) == 0 ||
              (level == FUSED_LOG_WARNING && strncmp(message, "tallowmere: ", 12) == 0),
          "message without the library prefix");
}

// An output descriptor is either all zero or a well-formed plane set of
// `sample_bytes` samples.
void check_output(const fused_output &out, bool produced, int sample_bytes) {
    if (!produced) {
        const fused_output zero{};
        check(memcmp(&out, &zero, sizeof out) == 0, "output not produced but not zero");
        return;
    }
    check(out.width >= 2 && out.height >= 2 && !(out.width & 1) && !(out.height & 1),
          "produced output with a bad size");
    check(out.y_stride == round32(int64_t(out.width) * sample_bytes),
          "luma stride not the row rounded up to 32");
    check(out.uv_stride == round32(int64_t(out.width / 2) * sample_bytes),
          "chroma stride not the row rounded up to 32");
    check(out.y && out.u && out.v, "produced output without planes");
    check(((reinterpret_cast<uintptr_t>(out.y) | reinterpret_cast<uintptr_t>(out.u) |
            reinterpret_cast<uintptr_t>(out.v)) &
           31) == 0,
          "output plane not 32-byte aligned");
    check(out.scalar_fallback == 0 || out.scalar_fallback == 1, "scalar_fallback not 0 or 1");
}

uint64_t output_bytes(const fused_output &out) {
    return uint64_t(out.y_stride) * out.height + 2 * uint64_t(out.uv_stride) * (out.height / 2);
}

bool same_set(const fused_plane_set16 &set, const fused_output &out) {
    return set.width == out.width && set.height == out.height && set.y_stride == out.y_stride &&
           set.uv_stride == out.uv_stride && reinterpret_cast<uint8_t *>(set.y) == out.y &&
           reinterpret_cast<uint8_t *>(set.u) == out.u &&
           reinterpret_cast<uint8_t *>(set.v) == out.v;
}

// ---- record mode ----

// One source plane of 16-bit samples, allocated so that its last row ends at
// its last sample: any read past what the layout declares hits the
// allocator's redzone.
uint16_t *make_plane(int64_t stride, int64_t row_bytes, int64_t rows, uint32_t seed, size_t offset,
                     uint16_t mask) {
    const size_t bytes = size_t(stride * (rows - 1) + row_bytes);
    void *block = nullptr;
    if (posix_memalign(&block, 64, bytes + offset) != 0) return nullptr;
    uint8_t *plane = static_cast<uint8_t *>(block) + offset;
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        state = state * 1664525u + 1013904223u;
        const uint16_t sample = uint16_t(state >> 16) & mask;
        memcpy(plane + i, &sample, 2);
    }
    if (bytes & 1) plane[bytes - 1] = 0;
    return reinterpret_cast<uint16_t *>(plane);
}

void fill_set(const fused_plane_set16 &set) {
    memset(set.y, marker, size_t(set.y_stride) * set.height);
    memset(set.u, marker, size_t(set.uv_stride) * (set.height / 2));
    memset(set.v, marker, size_t(set.uv_stride) * (set.height / 2));
}

// Every byte of every plane a run writes, padding included.
std::vector<uint8_t> snapshot(const fused_hdr &h) {
    std::vector<uint8_t> bytes;
    const auto append = [&](const uint8_t *p, size_t n) { bytes.insert(bytes.end(), p, p + n); };
    for (const tmtest::hdr_output_ref &o : tmtest::hdr_outputs(h)) {
        const fused_output &out = *o.out;
        if (!out.y) continue;
        append(out.y, size_t(out.y_stride) * out.height);
        append(out.u, size_t(out.uv_stride) * (out.height / 2));
        append(out.v, size_t(out.uv_stride) * (out.height / 2));
    }
    for (const fused_plane_set16 *set : tmtest::kernel_plane_sets(*h.plan)) {
        append(reinterpret_cast<const uint8_t *>(set->y), size_t(set->y_stride) * set->height);
        append(reinterpret_cast<const uint8_t *>(set->u),
               size_t(set->uv_stride) * (set->height / 2));
        append(reinterpret_cast<const uint8_t *>(set->v),
               size_t(set->uv_stride) * (set->height / 2));
    }
    return bytes;
}

void prefill(const fused_hdr &h) {
    for (const tmtest::hdr_output_ref &o : tmtest::hdr_outputs(h))
        tmtest::fill_output(*o.out, marker);
    for (const fused_plane_set16 *set : tmtest::kernel_plane_sets(*h.plan)) fill_set(*set);
}

// Bytes of each output row past its width keep the pre-fill marker.
void check_padding(const fused_hdr &h) {
    for (const tmtest::hdr_output_ref &o : tmtest::hdr_outputs(h)) {
        const fused_output &out = *o.out;
        if (!out.y) continue;
        const uint8_t *planes[3] = {out.y, out.u, out.v};
        for (int p = 0; p < 3; ++p) {
            const int64_t row_bytes = int64_t(p ? out.width / 2 : out.width) * o.sample_bytes;
            const int64_t rows = p ? out.height / 2 : out.height;
            const int64_t stride = p ? out.uv_stride : out.y_stride;
            for (int64_t r = 0; r < rows; ++r) {
                const uint8_t *line = planes[p] + r * stride;
                for (int64_t x = row_bytes; x < stride; ++x)
                    check(line[x] == marker, "the run wrote into output row padding");
            }
        }
    }
}

void tonemap_set_scalar(const fused_hdr_kernel_plan *plan, const fused_plane_set16 &from,
                        const fused_output &to) {
    fused_tonemap_apply_scalar(plan, from.y, from.y_stride, from.u, from.uv_stride, from.v, to.y,
                               to.y_stride, to.u, to.uv_stride, to.v, to.width, to.height);
}

// The run with every piece on its scalar path: the plan's scalar entry, then
// the scalar tone-map members in the run's order.
void scalar_run(const fused_hdr &h, const uint16_t *y, const uint16_t *u, const uint16_t *v) {
    const fused_hdr_kernel_plan *plan = h.plan;
    tallowmere::scalar_hdr_kernel_for (*plan)(plan, y, u, v);
    for (int i = 0; i < 8; ++i)
        if (plan->sdr_steps & (1u << i)) tonemap_set_scalar(plan, plan->steps[i], h.sdr_outputs[i]);
    for (int i = 0; i < 6; ++i)
        if (plan->up_sdr_mask & (1u << i))
            tonemap_set_scalar(plan, plan->upscale[i], h.upscale_sdr_outputs[i]);
    if (!plan->tonemap_1x) return;
    const fused_output &to = h.tonemap_1x_output;
    if (plan->interleaved_uv)
        fused_tonemap_apply_p010_scalar(plan, y, h.src_y_stride, u, plan->uv_stride, to.y,
                                        to.y_stride, to.u, to.uv_stride, to.v, h.src_width,
                                        h.src_height);
    else
        fused_tonemap_apply_scalar(plan, y, h.src_y_stride, u, plan->uv_stride, v, to.y,
                                   to.y_stride, to.u, to.uv_stride, to.v, h.src_width,
                                   h.src_height);
}

fused_hdr_kernel_fn emulated_entry(const fused_hdr_kernel_plan &plan) {
    const bool down = plan.steps_mask != 0, up = plan.upscale_mask != 0;
    if (!down && up) return fused_kernel_upscale_hdr_avx512_emulated;
    if (plan.pow2)
        return up ? fused_kernel_pow2_up_hdr_avx512_emulated
                  : fused_kernel_pow2_hdr_avx512_emulated;
    return up ? fused_kernel_thirds_up_hdr_avx512_emulated
              : fused_kernel_thirds_hdr_avx512_emulated;
}

// The kernels' planes as a scalar run leaves them.
std::vector<uint8_t> kernel_planes(const fused_hdr &h) {
    std::vector<uint8_t> bytes;
    for (const fused_plane_set16 *set : tmtest::kernel_plane_sets(*h.plan)) {
        const uint8_t *y = reinterpret_cast<const uint8_t *>(set->y);
        const uint8_t *u = reinterpret_cast<const uint8_t *>(set->u);
        const uint8_t *v = reinterpret_cast<const uint8_t *>(set->v);
        bytes.insert(bytes.end(), y, y + size_t(set->y_stride) * set->height);
        bytes.insert(bytes.end(), u, u + size_t(set->uv_stride) * (set->height / 2));
        bytes.insert(bytes.end(), v, v + size_t(set->uv_stride) * (set->height / 2));
    }
    return bytes;
}

void run_frame(fused_hdr *h, uint32_t seed, size_t offset, uint16_t mask, bool v_for_interleaved) {
    const int64_t w = h->src_width, rows = h->src_height;
    const bool semi = interleaved(h->src_format);
    const int64_t chroma_rows = h->src_format >= 2 ? rows : rows / 2;
    const int64_t chroma_row_bytes = (semi ? 4 : 2) * (w / 2);
    uint16_t *y = make_plane(h->src_y_stride, 2 * w, rows, seed, offset, mask);
    uint16_t *u =
        make_plane(h->src_uv_stride, chroma_row_bytes, chroma_rows, seed + 1, offset, mask);
    uint16_t *v = !semi || v_for_interleaved ? make_plane(h->src_uv_stride, 2 * (w / 2),
                                                          chroma_rows, seed + 2, offset, mask)
                                             : nullptr;
    const fused_hdr_kernel_plan *plan = h->plan;
    if (y && u && (v || semi)) {
        prefill(*h);
        fused_hdr_run(h, y, u, v);
        check_padding(*h);
        // The tiers promise the same output only when every scratch area is present.
        const bool scratch_complete = (plan->steps_mask == 0 || plan->pool) &&
                                      (plan->upscale_mask == 0 || plan->up_line0) &&
                                      (!plan->interleaved_uv || plan->deint_u);
        if (scratch_complete && offset == 0) {
            const std::vector<uint8_t> run_output = snapshot(*h);
            const std::vector<uint8_t> run_planes = kernel_planes(*h);
            prefill(*h);
            scalar_run(*h, y, u, v);
            const std::vector<uint8_t> scalar_planes = kernel_planes(*h);
            check(run_planes == scalar_planes, "the tier's kernel output differs from scalar");
            // The custom-table mode has no scalar member; its tone map is
            // checked in tone-map mode.
            if (!plan->custom_curve)
                check(run_output == snapshot(*h), "the run differs from the scalar run");
            const fused_hdr_kernel_fn emulated = emulated_entry(*plan);
            if (emulated && fused_detect_cpu()->avx2) {
                for (const fused_plane_set16 *set : tmtest::kernel_plane_sets(*plan))
                    fill_set(*set);
                emulated(plan, y, u, v);
                check(kernel_planes(*h) == scalar_planes,
                      "the emulated AVX-512 entry differs from scalar");
            }
        }
    }
    if (y) free(reinterpret_cast<uint8_t *>(y) - offset);
    if (u) free(reinterpret_cast<uint8_t *>(u) - offset);
    if (v) free(reinterpret_cast<uint8_t *>(v) - offset);
}

void check_initialised(const fused_hdr &h, int32_t result) {
    check(result <= 7, "unknown result bits");
    const fused_hdr_kernel_plan *plan = h.plan;
    check(plan != nullptr && plan->kernel != nullptr, "successful init without a kernel");
    check(h.hdr_produced_flags || h.sdr_produced_flags || h.upscale_produced_flags ||
              h.upscale_tail_produced || h.tonemap_1x,
          "successful init without any output");
    check((h.hdr_produced_flags & ~h.hdr_flags) == 0, "16-bit output not asked for");
    check((h.sdr_produced_flags & ~h.sdr_flags) == 0, "8-bit output not asked for");
    check(((h.hdr_produced_flags | h.sdr_produced_flags) & h.rejected_flags) == 0,
          "a step both produced and rejected");
    check((h.rejected_flags & ~h.requested_flags) == 0, "a step not requested was rejected");
    check(h.rejected_flags == 0 || (result & 2), "rejection without result bit 2");
    check((h.upscale_produced_flags & ~h.upscale_flags) == 0, "upscale level not asked for");
    check((h.upscale_sdr_produced_flags & ~(h.upscale_produced_flags & h.upscale_sdr_flags)) == 0,
          "8-bit copy of a missing or unrequested level");
    check(!h.upscale_tail_produced || h.upscale_tail_1_5x, "tail not asked for");
    check(!h.upscale_sdr_tail_produced || (h.upscale_tail_produced && h.upscale_sdr_tail_1_5x),
          "8-bit copy of a missing tail");
    const int64_t W = h.effective_width, H = h.effective_height;
    check(W >= 1 && W <= h.src_width && H >= 1 && H <= h.src_height, "bad effective size");
    const bool scalar_tier = strcmp(fused_hdr_tier(&h), "scalar") == 0;
    check(!scalar_tier || (result & 1), "scalar tier without result bit 1");

    for (const fused_scale_step &step : fused_scale_steps) {
        const int row = int(step.index);
        const bool hdr = (h.hdr_produced_flags & step.flag) != 0;
        const bool sdr = (h.sdr_produced_flags & step.flag) != 0;
        check_output(h.hdr_outputs[row], hdr, 2);
        check_output(h.sdr_outputs[row], sdr, 1);
        const bool in_plan = (plan->steps_mask & step.flag) != 0;
        check(in_plan == (hdr || sdr), "plan steps differ from the produced steps");
        if (!in_plan) continue;
        const fused_output &out = hdr ? h.hdr_outputs[row] : h.sdr_outputs[row];
        check(out.width == step.num * W / step.den && out.height == step.num * H / step.den,
              "downscale output size is not the step's ratio of the effective size");
        check(out.width >= 32, "downscale output below the minimum width");
        check(!scalar_tier || out.scalar_fallback == 1, "scalar tier output not marked");
        const fused_plane_set16 &set = plan->steps[row];
        if (hdr)
            check(same_set(set, h.hdr_outputs[row]), "plan step is not its 16-bit output");
        else
            check(set.y == plan->temp[row][0] && set.y && set.u && set.v &&
                      set.width == out.width && set.y_stride == round32(2 * int64_t(out.width)),
                  "plan step of an 8-bit-only output is not its hidden planes");
        if (hdr && sdr)
            check(h.sdr_outputs[row].width == out.width && h.sdr_outputs[row].height == out.height,
                  "8-bit and 16-bit outputs of a step differ in size");
    }
    check(plan->sdr_steps == h.sdr_produced_flags, "plan's tone-mapped steps differ");
    for (int i = 0; i < 6; ++i) {
        const bool level = i < 5 ? (h.upscale_produced_flags >> i) & 1 : h.upscale_tail_produced;
        const bool copy =
            i < 5 ? (h.upscale_sdr_produced_flags >> i) & 1 : h.upscale_sdr_tail_produced;
        const fused_output &out = h.upscale_outputs[i];
        check_output(out, level, 2);
        check_output(h.upscale_sdr_outputs[i], copy, 1);
        check(((plan->upscale_mask >> i) & 1) == level, "plan upscale mask differs");
        check(((plan->up_sdr_mask >> i) & 1) == copy, "plan copy mask differs");
        if (!level) continue;
        check(out.width <= size_cap && out.height <= size_cap, "upscale output above the cap");
        if (i < 5)
            check(out.width == W << (i + 1) && out.height == H << (i + 1),
                  "upscale level of the wrong size");
        check(same_set(plan->upscale[i], out), "plan upscale set is not its output");
        if (copy)
            check(h.upscale_sdr_outputs[i].width == out.width &&
                      h.upscale_sdr_outputs[i].height == out.height,
                  "8-bit copy of another size");
    }
    check_output(h.tonemap_1x_output, h.tonemap_1x != 0, 1);
    if (h.tonemap_1x)
        check(
            h.tonemap_1x_output.width == h.src_width && h.tonemap_1x_output.height == h.src_height,
            "1:1 copy not source-sized");
    check(plan->width == W && plan->height == H, "plan size is not the effective size");
    check(plan->interleaved_uv == (interleaved(h.src_format) ? 1 : 0), "plan layout flag");
    check((plan->pool == nullptr) == (plan->pool_size == 0), "pool pointer and size disagree");
    check((plan->up_line0 == nullptr) == (plan->up_line1 == nullptr), "one line buffer only");
    check((plan->deint_u == nullptr) == (plan->deint_v == nullptr), "one de-interleave buffer");
    check((plan->deint_u == nullptr) == (plan->deint_stride == 0), "de-interleave stride");
    check(!plan->deint_u || plan->interleaved_uv, "de-interleave buffers for a planar source");
    check(plan->custom_curve == (h.tonemap.curve == FUSED_TONEMAP_CUSTOM ? 1 : 0), "custom flag");
}

int record_mode(reader &in) {
    fused_hdr h;
    memset(&h, 0, sizeof h);
    h.src_width = int32_t(in.u16() & 0xFFF);
    h.src_height = int32_t(in.u16() & 0xFFF);
    const int64_t y_extra = in.u8();
    const int64_t uv_extra = in.u8();
    h.src_format = in.u8() & 7;
    h.src_transfer = in.u8() & 3;
    h.requested_flags = in.u8();
    const uint8_t hdr_byte = in.u8();
    const uint8_t sdr_byte = in.u8();
    const uint8_t options = in.u8();
    h.options = options & 3;
    const bool unmasked = (options & 0x80) != 0;
    h.hdr_flags = unmasked ? hdr_byte : hdr_byte & h.requested_flags;
    h.sdr_flags = unmasked ? sdr_byte : sdr_byte & h.requested_flags;
    h.tonemap_1x = in.u8() & 1;
    h.upscale_flags = in.u8() & 0x1F;
    h.upscale_sdr_flags = in.u8() & h.upscale_flags;
    const uint8_t tail = in.u8();
    h.upscale_tail_1_5x = tail & 1;
    h.upscale_sdr_tail_1_5x = h.upscale_tail_1_5x ? (tail >> 1) & 1 : 0;
    const uint8_t tone = in.u8();
    const int8_t peak = int8_t(in.u8());
    const int8_t target = int8_t(in.u8());
    h.tonemap.curve = tone & 3;
    h.tonemap.src_range = (tone >> 2) & 1;
    h.tonemap.dst_range = (tone >> 3) & 1;
    if (tone & 0x20) {
        h.tonemap.curve = uint8_t(peak) & 7;
        h.tonemap.src_range = (uint8_t(peak) >> 3) & 3;
        h.tonemap.dst_range = (uint8_t(peak) >> 5) & 3;
    } else {
        h.tonemap.peak_nits = 8 * peak;
    }
    h.tonemap.target_nits = target;
    const uint8_t fail_point = in.u8();
    const uint8_t raw = in.u8();
    const uint8_t run_flags = in.u8();
    const uint32_t seed = in.u8();
    uint8_t custom_table[1024];
    for (int i = 0; i < 1024; ++i) custom_table[i] = uint8_t((i * (seed | 1)) >> 2);
    if (h.tonemap.curve == FUSED_TONEMAP_CUSTOM && !(tone & 0x10))
        h.tonemap.custom_lut = custom_table;
    const bool semi = interleaved(h.src_format);
    if (raw & 0x01) h.src_width = int32_t(in.u32());
    if (raw & 0x02) h.src_height = int32_t(in.u32());
    h.src_y_stride =
        raw & 0x04 ? int32_t(in.u32()) : derived_stride(2 * int64_t(h.src_width), y_extra);
    h.src_uv_stride = raw & 0x08
                          ? int32_t(in.u32())
                          : derived_stride((semi ? 4 : 2) * int64_t(h.src_width / 2), uv_extra);
    if (raw & 0x10) h.requested_flags = in.u32();
    if (raw & 0x20) h.hdr_flags = in.u32();
    if (raw & 0x40) h.sdr_flags = in.u32();
    if (raw & 0x80) {
        h.upscale_flags = in.u32();
    } else {
        // Bounded levels stop where the deepest would exceed a budget of
        // samples (tail included), so one input stays within milliseconds;
        // the size cap is still reached by wide, short sources.
        const auto area = [&](int levels) {
            const double w = h.src_width > 0 ? h.src_width : 0;
            const double rows = h.src_height > 0 ? h.src_height : 0;
            return w * rows * double(1 << (2 * levels)) * (h.upscale_tail_1_5x ? 2.25 : 1.0);
        };
        int levels = 0;
        while (levels < 5 && (h.upscale_flags >> levels) & 1) ++levels;
        const bool prefix = h.upscale_flags == (1u << levels) - 1;  // else init rejects it
        while (prefix && levels > 0 && area(levels) > double(upscale_budget_samples)) --levels;
        if (prefix) h.upscale_flags = (1u << levels) - 1;
        h.upscale_sdr_flags &= h.upscale_flags;
    }

    const uint64_t declared = uint64_t(h.src_y_stride > 0 ? h.src_y_stride : 0) *
                              uint64_t(h.src_height > 0 ? h.src_height : 0);
    if (declared > source_limit_bytes) return 0;

    tmfuzz::checking_sinks(&h, check_message);
    const uint64_t live_before = live_count();
    bool finished = false;
    const int32_t result =
        tmfuzz::init_with_failure(&h, fused_hdr_init, fused_hdr_free, fail_point, &finished);
    if (finished) return 0;
    if (result < 0) {
        check(result == -2, "unknown init result");
        check(h.plan == nullptr && h.hdr_produced_flags == 0 && h.sdr_produced_flags == 0 &&
                  h.upscale_produced_flags == 0 && h.upscale_tail_produced == 0 &&
                  h.upscale_sdr_produced_flags == 0 && h.upscale_sdr_tail_produced == 0,
              "-2 left outputs behind");
        for (const tmtest::hdr_output_ref &o : tmtest::hdr_outputs(h))
            check_output(*o.out, false, o.sample_bytes);
        check(live_count() == live_before, "-2 left blocks allocated");
        fused_hdr_run(&h, nullptr, nullptr, nullptr);
        fused_hdr_free(&h);
        return 0;
    }

    check_initialised(h, result);
    uint64_t total =
        uint64_t(h.src_y_stride) * h.src_height + 2 * uint64_t(h.src_uv_stride) * h.src_height;
    for (const tmtest::hdr_output_ref &o : tmtest::hdr_outputs(h)) total += output_bytes(*o.out);
    if (total <= run_limit_bytes) {
        // Full 16-bit units everywhere but in the thirds steps, whose vector
        // tiers promise the scalar result only for samples up to 21845 (their
        // 16-bit sums of three must not wrap); 0x3FF keeps 10-bit data there.
        const bool thirds_steps = h.plan->steps_mask != 0 && !h.plan->pow2;
        const uint16_t mask = run_flags & 2 && !thirds_steps ? 0xFFFF : 0x3FF;
        run_frame(&h, seed, 0, mask, run_flags & 4);
        if (run_flags & 1) run_frame(&h, seed, 16, mask, run_flags & 4);
    }
    fused_hdr_free(&h);
    check(h.plan == nullptr, "free left the plan");
    for (const tmtest::hdr_output_ref &o : tmtest::hdr_outputs(h))
        check_output(*o.out, false, o.sample_bytes);
    check(live_count() == live_before, "free left blocks allocated");
    fused_hdr_free(&h);
    check(live_count() == live_before, "second free changed the count");
    return 0;
}

// ---- tone-map mode ----

// A buffer of `bytes` at `offset` bytes past a 64-byte boundary, exactly
// sized so that the allocator's redzone follows its last byte.
struct buffer {
    uint8_t *block = nullptr;
    uint8_t *data = nullptr;
    size_t bytes = 0;
    buffer(size_t n, size_t offset) : bytes(n) {
        void *p = nullptr;
        if (posix_memalign(&p, 64, n + offset + 1) != 0) abort();
        block = static_cast<uint8_t *>(p);
        data = block + offset;
    }
    ~buffer() { free(block); }
    buffer(const buffer &) = delete;
    buffer &operator=(const buffer &) = delete;
};

// Bytes a plane of `rows` rows of `row_bytes` at `stride` apart spans.
size_t plane_span(int64_t stride, int64_t row_bytes, int64_t rows) {
    return rows <= 0 ? 0 : size_t(stride * (rows - 1) + row_bytes);
}

uint8_t custom_chroma_model(uint16_t sample) {
    int32_t offset = (((sample & 0x3FF) - 512) * 64) >> 8;
    if (offset < -128) offset = -128;
    if (offset > 127) offset = 127;
    return uint8_t(128 + offset);
}

uint16_t sample_of(const uint8_t *p) {
    uint16_t s;
    memcpy(&s, p, 2);
    return s;
}

int tonemap_mode(reader &in, uint8_t mode) {
    const bool semi = (mode & 2) != 0;
    const bool custom = (mode & 4) != 0;
    const int32_t width = int32_t(in.u16() & 0x1FF);
    const int32_t height = int32_t(in.u8() & 0x3F);
    const int32_t extra[4] = {in.u8(), in.u8(), in.u8(), in.u8()};
    size_t offsets[6];
    for (size_t &o : offsets) o = in.u8() & 63;
    const uint32_t seed = in.u8();
    const int pattern = in.u8() & 3;

    fused_hdr_kernel_plan *plan =
        static_cast<fused_hdr_kernel_plan *>(calloc(1, sizeof(fused_hdr_kernel_plan)));
    if (!plan) return 0;
    uint8_t table[1024];
    for (int i = 0; i < 1024; ++i) table[i] = uint8_t(i * 7 + seed);
    fused_tonemap_settings settings{};
    settings.curve = custom ? FUSED_TONEMAP_CUSTOM : mode >> 6;
    settings.custom_lut = custom ? table : nullptr;
    settings.src_range = (mode >> 4) & 1;
    settings.dst_range = (mode >> 5) & 1;
    fused_log_sink silent{};
    silent.mode = FUSED_LOG_SILENT;
    fused_tonemap_generate_luts(plan, (mode >> 3) & 1, &settings, &silent);
    plan->custom_curve = custom ? 1 : 0;

    const int32_t chroma_rows = height / 2;
    const int32_t src_y_stride = 2 * width + extra[0];
    const int32_t src_uv_row = 2 * (width / 2) * (semi ? 2 : 1);
    const int32_t src_uv_stride = src_uv_row + extra[1];
    const int32_t dst_y_stride = width + extra[2];
    const int32_t dst_uv_stride = width / 2 + extra[3];
    // The members step source rows by the byte stride halved.
    buffer sy(plane_span(src_y_stride / 2 * 2, 2 * width, height), offsets[0]);
    buffer su(plane_span(src_uv_stride / 2 * 2, src_uv_row, chroma_rows), offsets[1]);
    buffer sv(semi ? 0 : plane_span(src_uv_stride / 2 * 2, src_uv_row, chroma_rows), offsets[2]);
    uint32_t state = seed * 2654435761u + 7;
    // Patterns: any 16 bits, 10-bit codes, the extremes 0 and 1023, all bits set.
    for (buffer *b : {&sy, &su, &sv})
        for (size_t i = 0; i < b->bytes; ++i) {
            state = state * 1664525u + 1013904223u;
            const uint8_t r = uint8_t(state >> 24);
            const bool high = i & 1;
            b->data[i] = pattern == 0   ? r
                         : pattern == 1 ? uint8_t(high ? r & 3 : r)
                         : pattern == 2 ? uint8_t((state >> 9) & 1 ? (high ? 3 : 0xFF) : 0)
                                        : uint8_t(0xFF);
        }
    const size_t dst_bytes[3] = {plane_span(dst_y_stride, width, height),
                                 plane_span(dst_uv_stride, width / 2, chroma_rows),
                                 plane_span(dst_uv_stride, width / 2, chroma_rows)};
    buffer dst[3] = {buffer(dst_bytes[0], offsets[3]), buffer(dst_bytes[1], offsets[4]),
                     buffer(dst_bytes[2], offsets[5])};
    const uint16_t *src_y = reinterpret_cast<const uint16_t *>(sy.data);
    const uint16_t *src_u = reinterpret_cast<const uint16_t *>(su.data);
    const uint16_t *src_v = reinterpret_cast<const uint16_t *>(sv.data);

    using planar_fn = void (*)(const fused_hdr_kernel_plan *, const uint16_t *, int32_t,
                               const uint16_t *, int32_t, const uint16_t *, uint8_t *, int32_t,
                               uint8_t *, int32_t, uint8_t *, int32_t, int32_t);
    using semi_fn =
        void (*)(const fused_hdr_kernel_plan *, const uint16_t *, int32_t, const uint16_t *,
                 int32_t, uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t, int32_t);
    const auto call = [&](planar_fn planar, semi_fn interleaved_fn) {
        for (buffer &d : dst) memset(d.data, marker, d.bytes);
        if (semi)
            interleaved_fn(plan, src_y, src_y_stride, src_u, src_uv_stride, dst[0].data,
                           dst_y_stride, dst[1].data, dst_uv_stride, dst[2].data, width, height);
        else
            planar(plan, src_y, src_y_stride, src_u, src_uv_stride, src_v, dst[0].data,
                   dst_y_stride, dst[1].data, dst_uv_stride, dst[2].data, width, height);
        std::vector<uint8_t> bytes;
        for (buffer &d : dst) bytes.insert(bytes.end(), d.data, d.data + d.bytes);
        return bytes;
    };

    if (custom) {
        // The dispatching entries apply the caller's table to every luma
        // sample and rescale chroma from 10 to 8 bits.
        const std::vector<uint8_t> got = call(fused_tonemap_apply, fused_tonemap_apply_p010);
        std::vector<uint8_t> want(got.size(), marker);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t x = 0; x < width; ++x)
                want[size_t(r) * dst_y_stride + x] =
                    plan->luts
                        .luma_lut[sample_of(sy.data + size_t(r) * (src_y_stride / 2 * 2) + 2 * x) &
                                  0x3FF];
        if (width >= 2 && height >= 2)
            for (int32_t k = 0; k < chroma_rows; ++k)
                for (int32_t j = 0; j < width / 2; ++j) {
                    const size_t row = size_t(k) * (src_uv_stride / 2 * 2);
                    const uint16_t cu =
                        semi ? sample_of(su.data + row + 4 * j) : sample_of(su.data + row + 2 * j);
                    const uint16_t cv = semi ? sample_of(su.data + row + 4 * j + 2)
                                             : sample_of(sv.data + row + 2 * j);
                    want[dst_bytes[0] + size_t(k) * dst_uv_stride + j] = custom_chroma_model(cu);
                    want[dst_bytes[0] + dst_bytes[1] + size_t(k) * dst_uv_stride + j] =
                        custom_chroma_model(cv);
                }
        check(got == want, "custom-table tone map differs from its model");
        free(plan);
        return 0;
    }

    const std::vector<uint8_t> reference =
        call(fused_tonemap_apply_scalar, fused_tonemap_apply_p010_scalar);
    const fused_cpu_info *cpu = fused_detect_cpu();
    if (cpu->avx2)
        check(call(fused_tonemap_apply_avx2, fused_tonemap_apply_p010_avx2) == reference,
              "AVX2 tone-map member differs from scalar");
    if (cpu->avx512)
        check(call(fused_tonemap_apply_avx512, fused_tonemap_apply_p010_avx512) == reference,
              "AVX-512 tone-map member differs from scalar");
#if defined(TALLOWMERE_HAVE_EMULATED_AVX512)
    if (cpu->avx2)
        check(call(fused_tonemap_apply_avx512_emulated, fused_tonemap_apply_p010_avx512_emulated) ==
                  reference,
              "emulated AVX-512 tone-map member differs from scalar");
#endif
    check(call(fused_tonemap_apply, fused_tonemap_apply_p010) == reference,
          "dispatched tone map differs from scalar");
    free(plan);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    const uint8_t mode = in.u8();
    return mode & 1 ? tonemap_mode(in, mode) : record_mode(in);
}

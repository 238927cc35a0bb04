/*
 * Builds HDR kernel plans field by field, without the library's init, and compares a scalar entry
 * with a tier entry on them. The constructor lays out the source planes, add_step adds one
 * downscale output at a time, and finish adds the deinterleave planes and the pool; only then can
 * compare_once run both entries. Everything in `outputs` is marked before each run and compared
 * after it. init_plan_outputs_equal does the same for a plan whose buffers are owned elsewhere,
 * looking at its step planes only.
 */
#include "simd/hdr_hand_made.h"

#include <cstring>

namespace tmsimd {
namespace {

using tmtest::guard_side;
using tmtest::guarded_plane;

// Rounds up to a multiple of 32: 100 becomes 128, and 128 stays.
size_t round32(size_t bytes) {
    return (bytes + 31) / 32 * 32;
}

// The list owns the plane. The returned pointer stays valid as the list grows, because only the
// unique_ptr moves, not the plane.
guarded_plane *add(std::vector<std::unique_ptr<guarded_plane>> &list, int32_t width_bytes,
                   int32_t rows, int32_t stride, guard_side side) {
    // With the guard after, rows are only sample-aligned, so that every
    // plane's last byte is the one before the guard (the tiers need no
    // alignment); with the guard before, every plane starts a page.
    const size_t alignment = side == guard_side::after_end ? 2 : 32;
    list.push_back(std::make_unique<guarded_plane>(width_bytes, rows, stride, alignment, side));
    return list.back().get();
}

uint16_t *samples_of(guarded_plane *plane) {
    return reinterpret_cast<uint16_t *>(plane->data());
}

}  // namespace

hdr_hand_made::hdr_hand_made(int32_t w, int32_t h, uint32_t format, guard_side side,
                             int32_t padding, int32_t pow2)
    : guard(side), stride_padding(padding) {
    const bool interleaved =
        format == FUSED_FMT_SEMIPLANAR_420 || format == FUSED_FMT_SEMIPLANAR_422;
    // This relies on the order of the format constants: FUSED_FMT_PLANAR_422 and every value above
    // it count as 4:2:2.
    const bool tall_chroma = format >= FUSED_FMT_PLANAR_422;  // one chroma row per luma row
    const int32_t cw = w / 2;
    const int32_t stored_chroma_rows = tall_chroma ? h : h / 2;
    plan.width = w;
    plan.height = h;
    plan.y_stride = static_cast<int32_t>(round32(2 * static_cast<size_t>(w))) + padding;
    // Samples take two bytes, and an interleaved row holds a U and a V for each chroma column:
    // width 50 gives 25 columns, so 100 bytes interleaved or 50 planar.
    const int32_t chroma_bytes = interleaved ? 4 * cw : 2 * cw;
    const int32_t caller_uv_stride = static_cast<int32_t>(round32(chroma_bytes)) + padding;
    // For tall chroma the plan's stride spans two stored rows, so stepping by it visits rows 0, 2,
    // 4 and so on, h / 2 of them. The planes themselves are allocated with the single stride.
    plan.uv_stride = tall_chroma ? 2 * caller_uv_stride : caller_uv_stride;
    plan.pow2 = pow2;
    // Strides are in bytes, pitches in 16-bit samples: a stride of 128 is a pitch of 64.
    plan.y_pitch = plan.y_stride / 2;
    plan.uv_pitch = plan.uv_stride / 2;
    plan.interleaved_uv = interleaved;
    y = samples_of(add(sources, 2 * w, h, plan.y_stride, side));
    u = samples_of(add(sources, chroma_bytes, stored_chroma_rows, caller_uv_stride, side));
    if (!interleaved)
        v = samples_of(add(sources, chroma_bytes, stored_chroma_rows, caller_uv_stride, side));
}

// `row` indexes plan.steps and `flag` goes into steps_mask; nothing checks that they belong
// together, so the caller must pass a matching pair.
void hdr_hand_made::add_step(int row, uint32_t flag, int32_t width, int32_t height) {
    plan.steps_mask |= flag;
    fused_plane_set16 &step = plan.steps[row];
    step.width = width;
    step.height = height;
    step.y_stride = static_cast<int32_t>(round32(2 * static_cast<size_t>(width))) + stride_padding;
    step.uv_stride =
        static_cast<int32_t>(round32(2 * static_cast<size_t>(width / 2))) + stride_padding;
    // Each plane has one row more than the step reports. It is marked and compared like the rest,
    // so a tier that writes one row too far shows up as a mismatch with the scalar entry instead
    // of hitting the guard.
    step.y = samples_of(add(outputs, 2 * width, height + 1, step.y_stride, guard));
    step.u = samples_of(add(outputs, 2 * (width / 2), height / 2 + 1, step.uv_stride, guard));
    step.v = samples_of(add(outputs, 2 * (width / 2), height / 2 + 1, step.uv_stride, guard));
}

void hdr_hand_made::finish(size_t pool_bytes) {
    // These planes join `outputs`, so the deinterleaved chroma is compared as well. They come
    // after all step planes if finish is called last, which fixes the plane numbers in mismatch
    // reports.
    if (plan.interleaved_uv) {
        const int32_t cw = plan.width / 2;
        plan.deint_stride = static_cast<int32_t>(round32(2 * static_cast<size_t>(cw)));
        plan.deint_u = samples_of(add(outputs, 2 * cw, plan.height / 2, plan.deint_stride, guard));
        plan.deint_v = samples_of(add(outputs, 2 * cw, plan.height / 2, plan.deint_stride, guard));
    }
    if (pool_bytes) {
        plan.pool_size = pool_bytes;
        // The plan only borrows the block; `pool` owns it. Its content is neither marked nor
        // compared, so entries may leave different bytes there.
        void *block = nullptr;
        if (posix_memalign(&block, 64, plan.pool_size) != 0) abort();
        pool.reset(static_cast<uint8_t *>(block));
        plan.pool = pool.get();
    }
}

void hdr_hand_made::mark_outputs() {
    for (auto &plane : outputs) memset(plane->data(), hand_made_marker, plane->span());
}

std::vector<std::vector<uint8_t>> hdr_hand_made::snapshot() const {
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto &plane : outputs)
        bytes.emplace_back(plane->data(), plane->data() + plane->span());
    return bytes;
}

// Works in whole samples and, unlike the 8-bit check, excuses no padding. Both lists must come
// from snapshots of `m`, since the plane index also picks the stride. At stride 128, byte 130 is
// reported as x 1, row 1.
std::string first_mismatch(const hdr_hand_made &m,
                           const std::vector<std::vector<uint8_t>> &expected,
                           const std::vector<std::vector<uint8_t>> &actual) {
    for (size_t i = 0; i < expected.size(); ++i) {
        for (size_t b = 0; b + 1 < expected[i].size(); b += 2) {
            if (expected[i][b] == actual[i][b] && expected[i][b + 1] == actual[i][b + 1]) continue;
            const size_t stride = static_cast<size_t>(m.outputs[i]->stride());
            uint16_t e, a;
            memcpy(&e, &expected[i][b], 2);
            memcpy(&a, &actual[i][b], 2);
            return "output plane " + std::to_string(i) + " x " + std::to_string((b % stride) / 2) +
                   " row " + std::to_string(b / stride) + ": scalar " + std::to_string(e) +
                   ", tier " + std::to_string(a);
        }
    }
    return "";
}

std::string compare_once(hdr_hand_made &m, fused_hdr_kernel_fn scalar, fused_hdr_kernel_fn entry) {
    m.mark_outputs();
    scalar(&m.plan, m.y, m.u, m.v);
    const auto expected = m.snapshot();
    // Marking again wipes the scalar results; otherwise samples the entry never writes would still
    // match.
    m.mark_outputs();
    entry(&m.plan, m.y, m.u, m.v);
    return first_mismatch(m, expected, m.snapshot());
}

namespace {

// Copies the planes of each step that has a luma pointer, full strides included, so differences in
// row padding count too.
std::vector<std::vector<uint8_t>> step_bytes(const fused_hdr_kernel_plan &plan) {
    std::vector<std::vector<uint8_t>> bytes;
    for (const fused_plane_set16 &s : plan.steps) {
        if (!s.y) continue;
        const uint8_t *planes[3] = {reinterpret_cast<uint8_t *>(s.y),
                                    reinterpret_cast<uint8_t *>(s.u),
                                    reinterpret_cast<uint8_t *>(s.v)};
        for (int p = 0; p < 3; ++p) {
            const size_t size =
                static_cast<size_t>(p ? s.uv_stride : s.y_stride) * (p ? s.height / 2 : s.height);
            bytes.emplace_back(planes[p], planes[p] + size);
        }
    }
    return bytes;
}

// Must cover the same bytes as step_bytes, or stale data from the scalar run could hide what the
// entry left unwritten.
void mark_steps(const fused_hdr_kernel_plan &plan) {
    for (const fused_plane_set16 &s : plan.steps) {
        if (!s.y) continue;
        memset(s.y, hand_made_marker, static_cast<size_t>(s.y_stride) * s.height);
        memset(s.u, hand_made_marker, static_cast<size_t>(s.uv_stride) * (s.height / 2));
        memset(s.v, hand_made_marker, static_cast<size_t>(s.uv_stride) * (s.height / 2));
    }
}

}  // namespace

bool init_plan_outputs_equal(const fused_hdr_kernel_plan &plan, const uint16_t *y,
                             const uint16_t *u, const uint16_t *v, fused_hdr_kernel_fn scalar,
                             fused_hdr_kernel_fn entry) {
    mark_steps(plan);
    scalar(&plan, y, u, v);
    const auto expected = step_bytes(plan);
    mark_steps(plan);
    entry(&plan, y, u, v);
    return step_bytes(plan) == expected;
}

}  // namespace tmsimd

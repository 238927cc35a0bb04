// The tone-map apply family on whole 10-bit pictures: each member (planar
// and interleaved chroma, each tier), the dispatching entry as the HDR run's
// 1:1 tone-mapped copy calls it, libswscale's 10-bit to 8-bit conversion of
// the same planar picture (yuv420p10le to yuv420p, no tone curve), and the
// memory floor of the pass (one read of the 16-bit planes, one write of the
// 8-bit planes).
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>
extern "C" {
#include <libswscale/swscale.h>
}

#include "frames.h"
#include "memory_floor.h"
#include "pictures16.h"
#include "tonemap_bench.h"

namespace bench {
namespace {

// A plan whose tables tone-map PQ limited range to SDR limited range with
// Hable, 1000 to 100 cd/m2: the zero-filled settings.
std::unique_ptr<fused_hdr_kernel_plan> make_plan() {
    // The caller owns the plan through the unique_ptr and must keep it alive while the apply
    // functions read its tables.
    std::unique_ptr<fused_hdr_kernel_plan> plan(new fused_hdr_kernel_plan());
    const fused_tonemap_settings settings{};
    fused_log_sink silent{};
    silent.mode = FUSED_LOG_SILENT;
    fused_tonemap_generate_luts(plan.get(), FUSED_TRANSFER_PQ, &settings, &silent);
    return plan;
}

// Holds both chroma layouts of one implementation, so the choice of tier is made once and
// apply_once only picks the layout.
struct member {
    fused_tonemap_planar_fn planar;
    fused_tonemap_interleaved_fn interleaved;
};

// Matches by name, and a tier that is neither AVX2 nor AVX-512 falls through to the scalar pair.
// The functions are called directly, so the processor must support the tier passed in.
member member_of(const tier &t) {
    if (strcmp(t.name, tier_avx2.name) == 0)
        return {fused_tonemap_apply_avx2, fused_tonemap_apply_p010_avx2};
    if (strcmp(t.name, tier_avx512.name) == 0)
        return {fused_tonemap_apply_avx512, fused_tonemap_apply_p010_avx512};
    return {fused_tonemap_apply_scalar, fused_tonemap_apply_p010_scalar};
}

// Only the source layout differs: both branches write separate 8-bit U and V planes. The size
// comes from the source picture, so d must be at least as large. The planar call passes one chroma
// stride for U and V.
void apply_once(const fused_hdr_kernel_plan &plan, const picture16 &s, picture &d, bool interleaved,
                const member &m) {
    if (interleaved)
        m.interleaved(&plan, s.y, s.y_stride, s.uv, s.uv_pair_stride, d.y, d.y_stride, d.u,
                      d.uv_stride, d.v, s.width, s.height);
    else
        m.planar(&plan, s.y, s.y_stride, s.u, s.uv_stride, s.v, d.y, d.y_stride, d.u, d.uv_stride,
                 d.v, s.width, s.height);
}

void set_pixel_counters(benchmark::State &state, const tonemap_run &run) {
    const double pixels = static_cast<double>(run.width) * run.height;
    state.counters["pixels"] = pixels;
    // The rate flag multiplies by the iterations and divides by the elapsed seconds, then the
    // invert flag turns the result over. With the 1e-9 factor that gives nanoseconds per pixel:
    // 2,073,600 pixels in 1 ms per iteration is a rate of 2.0736, inverted to about 0.48.
    state.counters["ns_per_pixel"] = benchmark::Counter(
        pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

void bench_tonemap_member(benchmark::State &state, const tonemap_run &run, const tier &t,
                          bool dispatch) {
    // The dispatching entry picks its tier from the CPU detection on every
    // call, so undo whatever tier the benchmark run before this one forced.
    if (dispatch) select_tier(tier{"native", false, false});
    const auto plan = make_plan();
    const auto &pool = pictures_for(run.width, run.height);
    picture out(run.width, run.height);
    const member m =
        dispatch ? member{fused_tonemap_apply, fused_tonemap_apply_p010} : member_of(t);
    picture_cursor pictures(pool, run.cold);
    apply_once(*plan, pictures.next(), out, run.interleaved, m);
    for (auto _ : state) {
        apply_once(*plan, pictures.next(), out, run.interleaved, m);
        benchmark::ClobberMemory();
    }
    set_pixel_counters(state, run);
}

void bench_tonemap_swscale(benchmark::State &state, const tonemap_run &run) {
    const auto &pool = pictures_for(run.width, run.height);
    picture out(run.width, run.height);
    // Source and destination sizes are equal, so the call converts the sample format without
    // resizing. One context serves the whole run.
    SwsContext *context =
        sws_getContext(run.width, run.height, AV_PIX_FMT_YUV420P10LE, run.width, run.height,
                       AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!context) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    uint8_t *const dst[3] = {out.y, out.u, out.v};
    const int dst_strides[3] = {out.y_stride, out.uv_stride, out.uv_stride};
    auto convert = [&](const picture16 &s) {
        // sws_scale takes byte pointers even for 16-bit samples, and picture16 already keeps its
        // strides in bytes, so neither needs scaling by the sample size.
        const uint8_t *const src[3] = {reinterpret_cast<const uint8_t *>(s.y),
                                       reinterpret_cast<const uint8_t *>(s.u),
                                       reinterpret_cast<const uint8_t *>(s.v)};
        const int src_strides[3] = {s.y_stride, s.uv_stride, s.uv_stride};
        sws_scale(context, src, src_strides, 0, run.height, dst, dst_strides);
    };
    picture_cursor pictures(pool, run.cold);
    convert(pictures.next());
    for (auto _ : state) {
        convert(pictures.next());
        benchmark::ClobberMemory();
    }
    // The convert lambda uses this context, so it is released only once the loop has ended.
    sws_freeContext(context);
    state.SetLabel("sws_scale yuv420p10le -> yuv420p, same size, SWS_POINT");
    set_pixel_counters(state, run);
}

void bench_tonemap_floor(benchmark::State &state, const tonemap_run &run, bool streaming) {
    // 8-bit 4:2:0 takes one and a half bytes per pixel: 1920x1080 gives 3,110,400. The cast comes
    // first so that the product is computed in size_t rather than int.
    const size_t dst_bytes = static_cast<size_t>(run.width) * run.height * 3 / 2;
    // On false the benchmark is already marked as skipped with its reason, so returning leaves out
    // the label and counters of a run that was never timed.
    if (!time_picture16_floor(state, run.width, run.height, run.cold, run.interleaved, dst_bytes,
                              streaming))
        return;
    state.SetLabel(streaming ? "read 16-bit + streaming write 8-bit" : "read 16-bit + write 8-bit");
    set_pixel_counters(state, run);
}

}  // namespace bench

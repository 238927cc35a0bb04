// The 16-bit upscale benchmarks (see hdr_upscale_bench.h).
#include "hdr_upscale_bench.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
extern "C" {
#include <libswscale/swscale.h>
}

#include "frames.h"
#include "memory_floor.h"
#include "pictures16.h"
#include "tallowmere.h"

namespace bench {
namespace {

// Works by integer division, so the multiple need not be a power of two but must not be zero:
// round_up(3850, 32) is 121 * 32 = 3872, and a value already on a multiple stays as it is.
size_t round_up(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Bytes of the 2x level's 16-bit planes, and of its 8-bit copy.
size_t output_bytes(const hdr_upscale_run &run) {
    // 4:2:0 has 1.5 samples per pixel, hence 3 bytes per pixel at 16 bits and 1.5 at 8 bits. A
    // 1920x1080 source doubles to 8,294,400 pixels: 24,883,200 bytes, plus 12,441,600 with the
    // copy.
    const size_t pixels = static_cast<size_t>(2 * run.width) * (2 * run.height);
    return pixels * 3 + (run.sdr_copy ? pixels * 3 / 2 : 0);
}

void set_counters(benchmark::State &state, const hdr_upscale_run &run) {
    const double source = static_cast<double>(run.width) * run.height * 3;
    state.counters["src_bytes"] = source;
    state.counters["out_bytes"] = static_cast<double>(output_bytes(run));
    // An iteration handles one frame, so the library multiplies this 1 by the iteration count and
    // divides by the elapsed time.
    state.counters["frames_per_second"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

void bench_hdr_upscale(benchmark::State &state, const hdr_upscale_run &run, const tier &t) {
    const auto &pool = pictures_for(run.width, run.height);
    fused_hdr h = hdr_record_for(pool, run.width, run.height);
    h.upscale_flags = FUSED_UPSCALE_2X;
    h.upscale_sdr_flags = run.sdr_copy ? FUSED_UPSCALE_2X : 0;
    int32_t result = 0;
    // A false return ends the case here, before the frame loop, fused_hdr_free and the counters.
    if (!init_hdr_on_tier(state, &h, t, &result)) return;
    picture_cursor frames(pool, run.cold);
    auto one = [&] {
        const picture16 &f = frames.next();
        fused_hdr_run(&h, f.y, f.u, f.v);
    };
    // One untimed frame first, so that first-use costs stay out of the measurement.
    one();
    for (auto _ : state) {
        one();
        // Makes the compiler assume the written pixels are observed, so it can't drop or defer the
        // stores across iterations.
        benchmark::ClobberMemory();
    }
    fused_hdr_free(&h);
    set_counters(state, run);
}

void bench_hdr_upscale_swscale(benchmark::State &state, const hdr_upscale_run &run) {
    const auto &pool = pictures_for(run.width, run.height);
    const int w2 = 2 * run.width, h2 = 2 * run.height;
    SwsContext *up =
        sws_getContext(run.width, run.height, AV_PIX_FMT_YUV420P10LE, w2, h2,
                       AV_PIX_FMT_YUV420P10LE, SWS_BILINEAR, nullptr, nullptr, nullptr);
    SwsContext *copy =
        run.sdr_copy ? sws_getContext(w2, h2, AV_PIX_FMT_YUV420P10LE, w2, h2, AV_PIX_FMT_YUV420P,
                                      SWS_POINT, nullptr, nullptr, nullptr)
                     : nullptr;
    // A null copy is an error only when the 8-bit copy was asked for. sws_freeContext accepts
    // null, so both pointers can be freed whichever one failed.
    if (!up || (run.sdr_copy && !copy)) {
        state.SkipWithError("sws_getContext failed");
        sws_freeContext(up);
        sws_freeContext(copy);
        return;
    }
    // The 16-bit output as this library lays it out, and the 8-bit copy.
    const int y_stride = static_cast<int>(round_up(2 * static_cast<size_t>(w2), 32));
    const int uv_stride = static_cast<int>(round_up(2 * static_cast<size_t>(w2 / 2), 32));
    std::vector<uint8_t> out16(static_cast<size_t>(y_stride) * h2 +
                               2 * static_cast<size_t>(uv_stride) * (h2 / 2) + 64);
    uint8_t *y16 = out16.data();
    // The planes lie back to back in out16, Y then U then V, with chroma at half the rows; these
    // offsets must agree with the size computed above.
    uint8_t *u16 = y16 + static_cast<size_t>(y_stride) * h2;
    uint8_t *v16 = u16 + static_cast<size_t>(uv_stride) * (h2 / 2);
    picture out8(w2, h2);
    picture_cursor frames(pool, run.cold);
    auto scale = [&](const picture16 &f) {
        const uint8_t *const src[3] = {reinterpret_cast<const uint8_t *>(f.y),
                                       reinterpret_cast<const uint8_t *>(f.u),
                                       reinterpret_cast<const uint8_t *>(f.v)};
        const int src_strides[3] = {f.y_stride, f.uv_stride, f.uv_stride};
        uint8_t *const dst[3] = {y16, u16, v16};
        const int dst_strides[3] = {y_stride, uv_stride, uv_stride};
        sws_scale(up, src, src_strides, 0, run.height, dst, dst_strides);
        if (!copy) return;
        const uint8_t *const mid[3] = {y16, u16, v16};
        uint8_t *const dst8[3] = {out8.y, out8.u, out8.v};
        const int dst8_strides[3] = {out8.y_stride, out8.uv_stride, out8.uv_stride};
        // Reads the planes the first call has just written, so the order is fixed and the timed
        // work with a copy is both passes. The slice is h2 rows, the height of the upscaled frame.
        sws_scale(copy, mid, dst_strides, 0, h2, dst8, dst8_strides);
    };
    scale(frames.next());
    for (auto _ : state) {
        scale(frames.next());
        benchmark::ClobberMemory();
    }
    sws_freeContext(up);
    sws_freeContext(copy);
    state.SetLabel(run.sdr_copy ? "SWS_BILINEAR yuv420p10le 2x, then SWS_POINT to yuv420p"
                                : "SWS_BILINEAR yuv420p10le 2x");
    set_counters(state, run);
}

void bench_hdr_upscale_floor(benchmark::State &state, const hdr_upscale_run &run, bool streaming) {
    // The floor writes as many bytes as the real outputs take, 8-bit copy included. When it
    // returns false, neither label nor counters are set.
    if (!time_picture16_floor(state, run.width, run.height, run.cold, false, output_bytes(run),
                              streaming))
        return;
    state.SetLabel(streaming ? "read 16-bit + streaming write" : "read 16-bit + write");
    set_counters(state, run);
}

}  // namespace bench

// The peers on the same frames and output sizes: libyuv's I420Scale (box
// filter down, bilinear up), each output from the source or each from the
// output it depends on (cascade), and libswscale (area down, bilinear up), each
// output from the source.
#include <libyuv/scale.h>

#include <memory>
#include <vector>
extern "C" {
#include <libswscale/swscale.h>
}

#include "benchmarks.h"
#include "frames.h"

namespace bench {
namespace {

using pictures = std::vector<std::unique_ptr<picture>>;

// Makes one picture per entry of g.outputs and in the same order, so index i names the same output
// in both lists. The scaling loops below and the cascade_parent lookup depend on that match.
pictures make_outputs(const case_geometry &g) {
    pictures out;
    for (const output_geometry &o : g.outputs)
        out.push_back(std::make_unique<picture>(o.width, o.height));
    return out;
}

struct yuv_source {
    const uint8_t *y, *u, *v;
    int y_stride, uv_stride, width, height;
};

void libyuv_frame(const case_geometry &g, const frame_pool &pool, const frame_view &f, bool cascade,
                  const pictures &out) {
    // Strides describe how the pool's rows lie in memory, while the size comes from the geometry's
    // effective width and height, so the scaler reads only that part of the frame.
    const yuv_source frame_source{
        f.y, f.u, f.v, pool.y_stride(), pool.uv_stride(), g.effective_width, g.effective_height};
    for (size_t i = 0; i < g.outputs.size(); ++i) {
        const output_geometry &o = g.outputs[i];
        yuv_source src = frame_source;
        // cascade_parent indexes the output list, and a negative value means the output is scaled
        // from the frame itself. Outputs are made in list order, so a parent must stand before its
        // children; otherwise a child would read what the previous frame left in the parent's
        // picture. For example, output 2 with parent 0 reads picture 0, filled two steps earlier
        // in this same call.
        if (cascade && o.cascade_parent >= 0) {
            const picture &p = *out[static_cast<size_t>(o.cascade_parent)];
            src = yuv_source{p.y, p.u, p.v, p.y_stride, p.uv_stride, p.width, p.height};
        }
        picture &d = *out[i];
        libyuv::I420Scale(src.y, src.y_stride, src.u, src.uv_stride, src.v, src.uv_stride,
                          src.width, src.height, d.y, d.y_stride, d.u, d.uv_stride, d.v,
                          d.uv_stride, d.width, d.height,
                          o.upscale ? libyuv::kFilterBilinear : libyuv::kFilterBox);
    }
}

}  // namespace

void bench_libyuv(benchmark::State &state, const bench_run &run, bool cascade) {
    const frame_pool &pool = pool_for(run.width, run.height);
    const pictures out = make_outputs(run.geometry);
    frame_cursor frames(pool, run.cold);
    // One pass outside the timed loop touches the outputs and the code first, so first-use costs
    // such as page faults stay out of the measurement.
    libyuv_frame(run.geometry, pool, frames.next(), cascade, out);
    for (auto _ : state) {
        libyuv_frame(run.geometry, pool, frames.next(), cascade, out);
        benchmark::ClobberMemory();
    }
    state.SetLabel(cascade ? "I420Scale cascade" : "I420Scale from source");
    set_counters(state, run);
}

void bench_swscale(benchmark::State &state, const bench_run &run) {
    const frame_pool &pool = pool_for(run.width, run.height);
    const case_geometry &g = run.geometry;
    const pictures out = make_outputs(g);
    std::vector<SwsContext *> contexts;
    for (const output_geometry &o : g.outputs) {
        SwsContext *context = sws_getContext(
            g.effective_width, g.effective_height, AV_PIX_FMT_YUV420P, o.width, o.height,
            AV_PIX_FMT_YUV420P, o.upscale ? SWS_BILINEAR : SWS_AREA, nullptr, nullptr, nullptr);
        // The vector holds raw pointers, so leaving early has to free the contexts already
        // created: if the third output fails, the first two are released here.
        if (!context) {
            for (SwsContext *c : contexts) sws_freeContext(c);
            state.SkipWithError("sws_getContext failed");
            return;
        }
        contexts.push_back(context);
    }
    // One pool serves the whole run, so its strides are built once and shared by all contexts; U
    // and V have the same stride.
    const int src_strides[3] = {pool.y_stride(), pool.uv_stride(), pool.uv_stride()};
    auto scale_frame = [&](const frame_view &f) {
        const uint8_t *const src[3] = {f.y, f.u, f.v};
        for (size_t i = 0; i < contexts.size(); ++i) {
            picture &d = *out[i];
            uint8_t *const dst[3] = {d.y, d.u, d.v};
            const int dst_strides[3] = {d.y_stride, d.uv_stride, d.uv_stride};
            // Slice start 0 with the full effective height hands over the whole picture in a
            // single call. contexts[i] was built for the size of out[i], so the two lists must
            // stay in step.
            sws_scale(contexts[i], src, src_strides, 0, g.effective_height, dst, dst_strides);
        }
    };
    frame_cursor frames(pool, run.cold);
    scale_frame(frames.next());
    for (auto _ : state) {
        scale_frame(frames.next());
        benchmark::ClobberMemory();
    }
    // Freed only after the last scale_frame call, since the lambda uses these contexts by
    // reference.
    for (SwsContext *c : contexts) sws_freeContext(c);
    state.SetLabel("sws_scale area down, bilinear up");
    set_counters(state, run);
}

}  // namespace bench

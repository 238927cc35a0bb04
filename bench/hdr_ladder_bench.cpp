// The 16-bit downscale ladders: this library's HDR pipeline per tier,
// libswscale, libyuv's 16-bit box scaler and the memory floor, on the same
// seeded 10-bit pictures and the same output sizes (see hdr_ladder_bench.h).
#include "hdr_ladder_bench.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>
extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/scale.h>

#include "memory_floor.h"
#include "pictures16.h"
#include "tallowmere.h"

namespace bench {
namespace {

// Times downscale ladders on 10-bit 4:2:0 pictures, with separate bodies for the library, swscale,
// libyuv and a plain read and write of memory. Each body takes its source region and step sizes
// from the same hdr_ladder, and the library's run stops if init arrived at other sizes. The
// scaling bodies prepare buffers and output_ref views of them, run one untimed frame through
// unwritten_outputs, time the loop, and then put any unwritten output into the label and call
// set_counters. The floor body has no marker check and simply runs one frame before timing.
size_t round_up(size_t value, size_t multiple) {
    // Adding multiple - 1 before the integer division makes a remainder count as one more unit:
    // 240 with a multiple of 64 gives 303 / 64 = 4, so 256, while 256 gives 319 / 64 = 4 and stays
    // 256.
    return (value + multiple - 1) / multiple * multiple;
}

// A peer's planar 16-bit 4:2:0 output, laid out like the library's: strides
// in bytes, multiples of 64.
struct planes16 {
    // Width and height count luma samples but the strides count bytes, so a call that wants
    // strides in samples must be given half of them.
    int width, height, y_stride, uv_stride;
    uint16_t *y, *u, *v;

    // A sample takes two bytes, so strides are rounded up from twice the plane width: an output
    // 120 samples wide gets a luma stride of 256 (from 240) and a chroma stride of 128 (from 120).
    planes16(int w, int h)
        : width(w),
          height(h),
          y_stride(static_cast<int>(round_up(2 * static_cast<size_t>(w), 64))),
          uv_stride(static_cast<int>(round_up(2 * static_cast<size_t>(w / 2), 64))) {
        y = allocate(static_cast<size_t>(y_stride) * h);
        u = allocate(static_cast<size_t>(uv_stride) * (h / 2));
        v = allocate(static_cast<size_t>(uv_stride) * (h / 2));
    }
    ~planes16() {
        free(y);
        free(u);
        free(v);
    }
    // A copy would free the same three blocks a second time, so peer_outputs holds these objects
    // through unique_ptr.
    planes16(const planes16 &) = delete;
    planes16 &operator=(const planes16 &) = delete;

  private:
    static uint16_t *allocate(size_t bytes) {
        void *block = nullptr;
        // The extra 64 bytes keep the request above zero even for an empty plane. posix_memalign
        // reports failure through its return value, and its blocks are released with free, as the
        // destructor does.
        if (posix_memalign(&block, 64, round_up(bytes, 64) + 64) != 0) throw std::bad_alloc();
        return static_cast<uint16_t *>(block);
    }
};

// Bytes one frame of the ladder reads (the effective source) and writes.
size_t source_bytes_of(const hdr_ladder &l) {
    const size_t w = l.effective_width, h = l.effective_height;
    // The outer 2 is the bytes per sample, the inner one the two chroma planes: an effective
    // 1920x1056 gives 2 * (2027520 + 2 * 506880) = 6082560 bytes.
    return 2 * (w * h + 2 * (w / 2) * (h / 2));
}
// Sums the samples of all steps, then multiplies by the bytes each sample costs in the chosen
// outputs. Steps of 960x528, 480x264, 240x132 and 120x66 hold 1009800 samples, so out16 writes
// 2019600 bytes, out8 1009800 and both 3029400.
size_t output_bytes_of(const hdr_ladder_run &run) {
    size_t samples = 0;
    for (const hdr_ladder_step &s : run.ladder.steps) {
        const size_t w = s.width, h = s.height;
        samples += w * h + 2 * (w / 2) * (h / 2);
    }
    switch (run.outputs) {
        case hdr_outputs::out16:
            return 2 * samples;
        case hdr_outputs::out8:
            return samples;
        default:
            return 3 * samples;
    }
}

// Called after the timed loop, when the iteration count is final. Throughput counts source bytes
// only; the bytes written are reported separately in out_bytes.
void set_counters(benchmark::State &state, const hdr_ladder_run &run) {
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(source_bytes_of(run.ladder)));
    // kIsRate divides the count by the elapsed time, and one iteration is one frame with all its
    // steps, so the result is frames per second.
    state.counters["fps"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["src_bytes"] = static_cast<double>(source_bytes_of(run.ladder));
    state.counters["out_bytes"] = static_cast<double>(output_bytes_of(run));
}

// The output check: every plane is filled with a marker, one untimed frame
// runs, and the outputs that still hold it are named.
constexpr uint8_t marker = 0xA5;

// A borrowed view of one plane. A row of 16-bit samples takes 2 * width bytes of the stride, a row
// of 8-bit samples width bytes.
struct plane_ref {
    uint8_t *data;
    int stride;  // bytes
    int width;   // samples
    int height;
};

// The planes of one output under the name that the label shows if the check fails; wide selects
// which test plane_written applies.
struct output_ref {
    std::string name;
    bool wide;  // 16-bit samples
    plane_ref planes[3];
};

// Keeps the record's own pointers, so the view must not be used once the record has been freed.
output_ref output_of(const std::string &name, const fused_output &o, bool wide) {
    return {name,
            wide,
            {{o.y, o.y_stride, o.width, o.height},
             {o.u, o.uv_stride, o.width / 2, o.height / 2},
             {o.v, o.uv_stride, o.width / 2, o.height / 2}}};
}

output_ref output_of(const std::string &name, const planes16 &p) {
    return {name,
            true,
            {{reinterpret_cast<uint8_t *>(p.y), p.y_stride, p.width, p.height},
             {reinterpret_cast<uint8_t *>(p.u), p.uv_stride, p.width / 2, p.height / 2},
             {reinterpret_cast<uint8_t *>(p.v), p.uv_stride, p.width / 2, p.height / 2}}};
}

// A 16-bit plane is written when every sample is a 10-bit code (the marker,
// 0xA5A5, is not one). An 8-bit plane is written when its first and last rows
// no longer hold only the marker: on random content no real scaler leaves a
// whole row at one value.
bool plane_written(const plane_ref &p, bool wide) {
    // An empty plane has nothing to write and counts as written; this also keeps
    // row_written(p.height - 1) below from being asked for row -1.
    if (p.width <= 0 || p.height <= 0) return true;
    if (wide) {
        for (int row = 0; row < p.height; ++row) {
            const uint8_t *line = p.data + static_cast<size_t>(p.stride) * row;
            for (int x = 0; x < p.width; ++x) {
                uint16_t sample;
                // Copying the two bytes avoids reading a byte buffer through a uint16_t pointer.
                memcpy(&sample, line + 2 * x, 2);
                // An untouched sample reads as 0xA5A5, which is 42405 and far above the largest
                // 10-bit code, 1023, so a single skipped sample fails the plane.
                if (sample > 0x3FF) return false;
            }
        }
        return true;
    }
    // Looks at the p.width samples only, so padding that still holds the marker does not count
    // against the row.
    auto row_written = [&p](int row) {
        const uint8_t *line = p.data + static_cast<size_t>(p.stride) * row;
        for (int x = 0; x < p.width; ++x)
            if (line[x] != marker) return true;
        return false;
    };
    return row_written(0) && row_written(p.height - 1);
}

// Calls one_frame exactly once, between the fill and the check. The result lists names separated
// by spaces, such as "2x 4x-8bit", and is empty when each output passed. Callers add it to the
// label and still time the run.
std::string unwritten_outputs(const std::vector<output_ref> &outputs,
                              const std::function<void()> &one_frame) {
    // The fill covers stride times height, padding included, so every plane's buffer must hold
    // that many bytes.
    for (const output_ref &o : outputs)
        for (const plane_ref &p : o.planes)
            memset(p.data, marker, static_cast<size_t>(p.stride) * p.height);
    one_frame();
    std::string unwritten;
    for (const output_ref &o : outputs) {
        bool written = true;
        for (const plane_ref &p : o.planes) written = written && plane_written(p, o.wide);
        if (!written) unwritten += (unwritten.empty() ? "" : " ") + o.name;
    }
    return unwritten;
}

std::string not_written_note(const std::string &unwritten) {
    return unwritten.empty() ? "" : " [not written: " + unwritten + "]";
}

// The peers' outputs, one per step.
std::vector<std::unique_ptr<planes16>> peer_outputs(const hdr_ladder &l,
                                                    std::vector<output_ref> *refs) {
    std::vector<std::unique_ptr<planes16>> out;
    for (const hdr_ladder_step &s : l.steps) {
        // Each planes16 stays at its heap address when the vector grows, and refs stores the plane
        // addresses, so the returned vector must live as long as refs is used.
        out.push_back(std::make_unique<planes16>(s.width, s.height));
        refs->push_back(output_of(s.name, *out.back()));
    }
    return out;
}

// Gives the index that the library's step table assigns to a flag. Callers use it as the position
// in hdr_outputs and sdr_outputs, so a ladder's flags must come from that table.
int row_of(uint32_t flag) {
    for (const fused_scale_step &s : fused_scale_steps)
        if (s.flag == flag) return static_cast<int>(s.index);
    return -1;
}

// Empty when init made the ladder the peers are given, else what differs.
std::string geometry_mismatch(const fused_hdr &h, const hdr_ladder &l, bool out16, bool out8) {
    // The crop is compared before the steps, since step sizes follow from it and this message then
    // names the cause.
    if (h.effective_width != l.effective_width || h.effective_height != l.effective_height)
        return "init kept " + std::to_string(h.effective_width) + "x" +
               std::to_string(h.effective_height) + ", the peers are given " +
               std::to_string(l.effective_width) + "x" + std::to_string(l.effective_height);
    for (const hdr_ladder_step &s : l.steps) {
        const int row = row_of(s.flag);
        // Pairs each kind of output with its own produced flags, so the same two tests serve both;
        // a kind that was not requested is skipped.
        const struct {
            bool wanted;
            uint32_t produced;
            const fused_output &o;
        } kinds[] = {{out16, h.hdr_produced_flags, h.hdr_outputs[row]},
                     {out8, h.sdr_produced_flags, h.sdr_outputs[row]}};
        for (const auto &k : kinds) {
            if (!k.wanted) continue;
            // The produced bit comes before the size test, because the size matters only for an
            // output that was made.
            if (!(k.produced & s.flag)) return std::string("init did not produce ") + s.name;
            if (k.o.width != s.width || k.o.height != s.height)
                return std::string("init made ") + s.name + " " + std::to_string(k.o.width) + "x" +
                       std::to_string(k.o.height) + ", the peers make " + std::to_string(s.width) +
                       "x" + std::to_string(s.height);
        }
    }
    return "";
}

}  // namespace

// The string becomes part of the registered benchmark names, as in
// hdr_pow2_scalar/out16/1920x1080/hot, so changing it renames benchmarks.
const char *hdr_outputs_name(hdr_outputs outputs) {
    switch (outputs) {
        case hdr_outputs::out16:
            return "out16";
        case hdr_outputs::out8:
            return "out8";
        default:
            return "both";
    }
}

void bench_hdr_ladder_tallowmere(benchmark::State &state, const hdr_ladder_run &run,
                                 const tier &t) {
    const hdr_ladder &l = run.ladder;
    const auto &pool = pictures_for(l.width, l.height);
    // Each flag excludes only the opposite kind, so hdr_outputs::both sets the two of them.
    const bool out16 = run.outputs != hdr_outputs::out8;
    const bool out8 = run.outputs != hdr_outputs::out16;
    fused_hdr h = hdr_record_for(pool, l.width, l.height);
    h.requested_flags = l.flags;
    h.hdr_flags = out16 ? l.flags : 0;
    h.sdr_flags = out8 ? l.flags : 0;
    int32_t result = 0;
    if (!init_hdr_on_tier(state, &h, t, &result)) return;
    // Read back from the initialised record, so the label shows the tier in use rather than the
    // one asked for.
    const char *chosen = fused_hdr_tier(&h);
    const std::string mismatch = geometry_mismatch(h, l, out16, out8);
    if (!mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
        fused_hdr_free(&h);
        return;
    }
    std::vector<output_ref> outputs;
    for (const hdr_ladder_step &s : l.steps) {
        const int row = row_of(s.flag);
        // With both kinds requested a step appears twice in the list, and the "-8bit" suffix tells
        // the two apart in the label.
        if (out16) outputs.push_back(output_of(s.name, h.hdr_outputs[row], true));
        if (out8)
            outputs.push_back(output_of(std::string(s.name) + "-8bit", h.sdr_outputs[row], false));
    }
    picture_cursor sources(pool, run.cold);
    // One untimed frame checks the outputs and warms the caches and the pages.
    const std::string unwritten = unwritten_outputs(outputs, [&] {
        const picture16 &s = sources.next();
        fused_hdr_run(&h, s.y, s.u, s.v);
    });
    for (auto _ : state) {
        const picture16 &s = sources.next();
        fused_hdr_run(&h, s.y, s.u, s.v);
        // Makes the compiler treat the written memory as observed, so it cannot drop the stores of
        // a frame nobody reads.
        benchmark::ClobberMemory();
    }
    std::string label = std::string("fused_hdr_run, ") + chosen + " tier";
    if (result & FUSED_RESULT_SCALAR_FALLBACK) label += " (scalar_fallback)";
    state.SetLabel(label + not_written_note(unwritten));
    set_counters(state, run);
    // Comes last because the views in outputs point into this record's buffers.
    fused_hdr_free(&h);
}

void bench_hdr_ladder_swscale(benchmark::State &state, const hdr_ladder_run &run) {
    const hdr_ladder &l = run.ladder;
    const int w = l.effective_width, h = l.effective_height;
    std::vector<output_ref> refs;
    const auto out = peer_outputs(l, &refs);
    std::vector<SwsContext *> contexts;
    for (const auto &step : out) {
        // A context is tied to one pair of sizes, so there is one per step, at the same index as
        // its output in out.
        contexts.push_back(sws_getContext(w, h, AV_PIX_FMT_YUV420P10LE, step->width, step->height,
                                          AV_PIX_FMT_YUV420P10LE, SWS_AREA, nullptr, nullptr,
                                          nullptr));
        if (!contexts.back()) {
            state.SkipWithError("sws_getContext failed");
            // The list includes the null context that just failed, which sws_freeContext accepts
            // and ignores.
            for (SwsContext *c : contexts) sws_freeContext(c);
            return;
        }
    }
    auto ladder = [&](const picture16 &s) {
        const uint8_t *src[3] = {reinterpret_cast<const uint8_t *>(s.y),
                                 reinterpret_cast<const uint8_t *>(s.u),
                                 reinterpret_cast<const uint8_t *>(s.v)};
        const int src_strides[3] = {s.y_stride, s.uv_stride, s.uv_stride};
        for (size_t i = 0; i < out.size(); ++i) {
            planes16 &d = *out[i];
            uint8_t *dst[3] = {reinterpret_cast<uint8_t *>(d.y), reinterpret_cast<uint8_t *>(d.u),
                               reinterpret_cast<uint8_t *>(d.v)};
            const int dst_strides[3] = {d.y_stride, d.uv_stride, d.uv_stride};
            // Passes the whole effective source as a single slice from row 0 to h, for every step.
            // Strides are in bytes here, as planes16 stores them.
            sws_scale(contexts[i], src, src_strides, 0, h, dst, dst_strides);
        }
    };
    picture_cursor sources(pictures_for(l.width, l.height), run.cold);
    const std::string unwritten = unwritten_outputs(refs, [&] { ladder(sources.next()); });
    for (auto _ : state) {
        ladder(sources.next());
        benchmark::ClobberMemory();
    }
    for (SwsContext *c : contexts) sws_freeContext(c);
    state.SetLabel("sws_scale yuv420p10le, SWS_AREA, each output from the source" +
                   not_written_note(unwritten));
    set_counters(state, run);
}

// With cascade set, each step scales the output of the one before, so the ladder's steps must run
// from largest to smallest; otherwise each starts from the source.
void bench_hdr_ladder_libyuv(benchmark::State &state, const hdr_ladder_run &run, bool cascade) {
    const hdr_ladder &l = run.ladder;
    std::vector<output_ref> refs;
    const auto out = peer_outputs(l, &refs);
    int failures = 0;
    auto ladder = [&](const picture16 &s) {
        const uint16_t *y = s.y, *u = s.u, *v = s.v;
        int y_stride = s.y_stride, uv_stride = s.uv_stride;
        int fw = l.effective_width, fh = l.effective_height;
        for (const auto &step : out) {
            planes16 &d = *step;
            // I420Scale_16 takes strides in samples, hence the halving of the byte strides. It
            // returns nonzero on failure, and each such return adds one to the count.
            failures +=
                libyuv::I420Scale_16(y, y_stride / 2, u, uv_stride / 2, v, uv_stride / 2, fw, fh,
                                     d.y, d.y_stride / 2, d.u, d.uv_stride / 2, d.v,
                                     d.uv_stride / 2, d.width, d.height, libyuv::kFilterBox) != 0;
            if (!cascade) continue;
            // The output just made becomes the next source: 1920x1056 makes 960x528, which then
            // makes 480x264. The locals start again from the picture on the next call.
            y = d.y;
            u = d.u;
            v = d.v;
            y_stride = d.y_stride;
            uv_stride = d.uv_stride;
            fw = d.width;
            fh = d.height;
        }
    };
    picture_cursor sources(pictures_for(l.width, l.height), run.cold);
    const std::string unwritten = unwritten_outputs(refs, [&] { ladder(sources.next()); });
    // A failure in the untimed frame ends the run before anything is timed.
    if (failures) {
        state.SkipWithError("I420Scale_16 failed");
        return;
    }
    for (auto _ : state) {
        ladder(sources.next());
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string("I420Scale_16 kFilterBox, each output from ") +
                   (cascade ? "the next larger one" : "the source") + not_written_note(unwritten));
    set_counters(state, run);
}

void bench_hdr_ladder_floor(benchmark::State &state, const hdr_ladder_run &run,
                            const floor_variant &variant) {
    // Checked before anything else, since running instructions the processor lacks would end the
    // whole process.
    if (!floor_variant_runs(variant)) {
        state.SkipWithError(
            "the memory floor needs AVX2 (and AVX-512 F, BW for its 512-bit passes)");
        return;
    }
    const hdr_ladder &l = run.ladder;
    const int w = l.effective_width, h = l.effective_height;
    // The pass writes whole 64-byte units, so 2019600 output bytes become 2019648; the out_bytes
    // counter keeps the unrounded figure.
    const size_t dst_bytes = round_up(output_bytes_of(run), 64);
    void *block = nullptr;
    if (posix_memalign(&block, 64, dst_bytes) != 0) {
        state.SkipWithError("out of memory");
        return;
    }
    uint8_t *dst = static_cast<uint8_t *>(block);
    // Touches every page of the block, so first-use page faults do not fall into the timed loop.
    memset(dst, 0, dst_bytes);
    auto one_frame = [&](const picture16 &s) {
        // Region widths are in bytes, so they are twice the sample counts; the stride skips the
        // samples that lie outside the effective width.
        const plane_region planes[3] = {
            {reinterpret_cast<const uint8_t *>(s.y), 2 * w, h, s.y_stride},
            {reinterpret_cast<const uint8_t *>(s.u), 2 * (w / 2), h / 2, s.uv_stride},
            {reinterpret_cast<const uint8_t *>(s.v), 2 * (w / 2), h / 2, s.uv_stride}};
        return floor_read_write(planes, 3, dst, dst_bytes, variant);
    };
    picture_cursor sources(pictures_for(l.width, l.height), run.cold);
    // Consuming the returned value keeps the compiler from discarding the reads.
    benchmark::DoNotOptimize(one_frame(sources.next()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(one_frame(sources.next()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string("read 16-bit + write, ") + variant.name);
    set_counters(state, run);
    free(block);
}

}  // namespace bench

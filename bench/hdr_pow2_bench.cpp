// The 16-bit pow2 ladder: this library's HDR pipeline per tier, libswscale,
// libyuv's 16-bit box scaler and the memory floor, on the same seeded 10-bit
// frames and the same output sizes (those init gives the ladder: the source
// cropped to a multiple of 32, then halved once per step).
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
#include <libyuv/scale.h>

#include "frames.h"
#include "hdr_pow2_bench.h"
#include "memory_floor.h"
#include "tallowmere.h"

namespace bench {
namespace {

size_t round_up(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

uint16_t *aligned_samples(size_t count) {
    void *block = nullptr;
    if (posix_memalign(&block, 64, round_up(count * 2, 64)) != 0) throw std::bad_alloc();
    return static_cast<uint16_t *>(block);
}

// A planar 10-bit 4:2:0 picture; strides in bytes, multiples of 64.
struct planes16 {
    int width, height, y_stride, uv_stride;
    uint16_t *y, *u, *v;

    planes16(int w, int h)
        : width(w),
          height(h),
          y_stride(static_cast<int>(round_up(2 * static_cast<size_t>(w), 64))),
          uv_stride(static_cast<int>(round_up(2 * static_cast<size_t>(w / 2), 64))) {
        y = aligned_samples(y_samples());
        u = aligned_samples(uv_samples());
        v = aligned_samples(uv_samples());
    }
    ~planes16() {
        free(y);
        free(u);
        free(v);
    }
    planes16(const planes16 &) = delete;
    planes16 &operator=(const planes16 &) = delete;
    size_t y_samples() const { return static_cast<size_t>(y_stride / 2) * height; }
    size_t uv_samples() const { return static_cast<size_t>(uv_stride / 2) * (height / 2); }
    size_t bytes() const { return 2 * (y_samples() + 2 * uv_samples()); }
};

// Seeded 10-bit content (xorshift).
void fill_10_bit(planes16 &p, uint64_t seed) {
    uint64_t state = seed | 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint16_t>(state & 0x3FF);
    };
    for (size_t i = 0; i < p.y_samples(); ++i) p.y[i] = next();
    for (size_t i = 0; i < p.uv_samples(); ++i) {
        p.u[i] = next();
        p.v[i] = next();
    }
}

// One frame for hot runs, a pool larger than the cold pool size for cold ones.
const std::vector<std::unique_ptr<planes16>> &sources_for(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<std::unique_ptr<planes16>>> pools;
    std::vector<std::unique_ptr<planes16>> &pool = pools[{width, height}];
    if (pool.empty()) {
        const size_t frame_bytes = static_cast<size_t>(width) * height * 3;
        const size_t wanted = (cold_pool_bytes() + frame_bytes - 1) / frame_bytes;
        for (size_t i = 0; i < (wanted < 2 ? 2 : wanted); ++i) {
            pool.push_back(std::make_unique<planes16>(width, height));
            fill_10_bit(*pool.back(), 0x10B17ull + i);
        }
    }
    return pool;
}

class source_cursor {
  public:
    source_cursor(const std::vector<std::unique_ptr<planes16>> &pool, bool cold)
        : pool_(pool), cold_(cold) {}
    const planes16 &next() {
        const planes16 &p = *pool_[index_];
        if (cold_ && ++index_ == pool_.size()) index_ = 0;
        return p;
    }

  private:
    const std::vector<std::unique_ptr<planes16>> &pool_;
    bool cold_;
    size_t index_ = 0;
};

constexpr int step_count = 4;  // 2x, 4x, 8x, 16x
constexpr int crop = 32;       // the 16x ladder's crop modulus

int effective(int size) {
    return size / crop * crop;
}

// Bytes one frame of the ladder reads (the effective source) and writes.
size_t source_bytes_of(const hdr_pow2_run &run) {
    const size_t w = effective(run.width), h = effective(run.height);
    return 2 * (w * h + 2 * (w / 2) * (h / 2));
}
size_t output_bytes_of(const hdr_pow2_run &run) {
    size_t samples = 0;
    for (int step = 1; step <= step_count; ++step) {
        const size_t w = effective(run.width) >> step, h = effective(run.height) >> step;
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

void set_hdr_counters(benchmark::State &state, const hdr_pow2_run &run) {
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(source_bytes_of(run)));
    state.counters["fps"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["src_bytes"] = static_cast<double>(source_bytes_of(run));
    state.counters["out_bytes"] = static_cast<double>(output_bytes_of(run));
}

// 16-bit output pictures of the ladder, laid out like the library's.
struct ladder16 {
    std::vector<std::unique_ptr<planes16>> steps;
    explicit ladder16(const hdr_pow2_run &run) {
        for (int step = 1; step <= step_count; ++step)
            steps.push_back(std::make_unique<planes16>(effective(run.width) >> step,
                                                       effective(run.height) >> step));
    }
};

}  // namespace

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

void bench_hdr_pow2_tallowmere(benchmark::State &state, const hdr_pow2_run &run, const tier &t) {
    const auto &pool = sources_for(run.width, run.height);
    select_tier(t);
    fused_hdr h;
    memset(&h, 0, sizeof h);
    h.src_width = run.width;
    h.src_height = run.height;
    h.src_y_stride = pool[0]->y_stride;
    h.src_uv_stride = pool[0]->uv_stride;
    h.src_format = FUSED_FMT_PLANAR_420;
    h.src_transfer = FUSED_TRANSFER_PQ;
    h.requested_flags = FUSED_FAMILY_POW2;
    h.hdr_flags = run.outputs != hdr_outputs::out8 ? FUSED_FAMILY_POW2 : 0;
    h.sdr_flags = run.outputs != hdr_outputs::out16 ? FUSED_FAMILY_POW2 : 0;
    h.error_sink.mode = FUSED_LOG_SILENT;
    h.warning_sink.mode = FUSED_LOG_SILENT;
    const int32_t result = fused_hdr_init(&h);
    if (result < 0) {
        state.SkipWithError("init failed");
        return;
    }
    const char *chosen = fused_hdr_tier(&h);
    if (strcmp(chosen, t.name) != 0) {
        state.SkipWithError((std::string("init chose the ") + chosen + " tier").c_str());
        fused_hdr_free(&h);
        return;
    }
    source_cursor sources(pool, run.cold);
    const planes16 *s = &sources.next();
    fused_hdr_run(&h, s->y, s->u, s->v);  // warms the caches and the pages
    for (auto _ : state) {
        s = &sources.next();
        fused_hdr_run(&h, s->y, s->u, s->v);
        benchmark::ClobberMemory();
    }
    std::string label = std::string("fused_hdr_run, ") + chosen + " tier";
    if (result & FUSED_RESULT_SCALAR_FALLBACK) label += " (scalar_fallback)";
    state.SetLabel(label);
    set_hdr_counters(state, run);
    fused_hdr_free(&h);
}

void bench_hdr_pow2_swscale(benchmark::State &state, const hdr_pow2_run &run) {
    const int w = effective(run.width), h = effective(run.height);
    ladder16 out(run);
    std::vector<SwsContext *> contexts;
    for (const auto &step : out.steps) {
        contexts.push_back(sws_getContext(w, h, AV_PIX_FMT_YUV420P10LE, step->width, step->height,
                                          AV_PIX_FMT_YUV420P10LE, SWS_AREA, nullptr, nullptr,
                                          nullptr));
        if (!contexts.back()) {
            state.SkipWithError("sws_getContext failed");
            for (SwsContext *c : contexts) sws_freeContext(c);
            return;
        }
    }
    auto ladder = [&](const planes16 &s) {
        const uint8_t *src[3] = {reinterpret_cast<const uint8_t *>(s.y),
                                 reinterpret_cast<const uint8_t *>(s.u),
                                 reinterpret_cast<const uint8_t *>(s.v)};
        const int src_strides[3] = {s.y_stride, s.uv_stride, s.uv_stride};
        for (size_t i = 0; i < out.steps.size(); ++i) {
            planes16 &d = *out.steps[i];
            uint8_t *dst[3] = {reinterpret_cast<uint8_t *>(d.y), reinterpret_cast<uint8_t *>(d.u),
                               reinterpret_cast<uint8_t *>(d.v)};
            const int dst_strides[3] = {d.y_stride, d.uv_stride, d.uv_stride};
            sws_scale(contexts[i], src, src_strides, 0, h, dst, dst_strides);
        }
    };
    source_cursor sources(sources_for(run.width, run.height), run.cold);
    ladder(sources.next());
    for (auto _ : state) {
        ladder(sources.next());
        benchmark::ClobberMemory();
    }
    for (SwsContext *c : contexts) sws_freeContext(c);
    state.SetLabel("sws_scale yuv420p10le, SWS_AREA, each output from the source");
    set_hdr_counters(state, run);
}

void bench_hdr_pow2_libyuv(benchmark::State &state, const hdr_pow2_run &run) {
    const int w = effective(run.width), h = effective(run.height);
    ladder16 out(run);
    auto scale = [](const uint16_t *src, int src_stride, int sw, int sh, uint16_t *dst,
                    int dst_stride, int dw, int dh) {
        libyuv::ScalePlane_16(src, src_stride / 2, sw, sh, dst, dst_stride / 2, dw, dh,
                              libyuv::kFilterBox);
    };
    auto ladder = [&](const planes16 &s) {
        const planes16 *from = &s;
        int fw = w, fh = h;
        for (const auto &step : out.steps) {
            planes16 &d = *step;
            scale(from->y, from->y_stride, fw, fh, d.y, d.y_stride, d.width, d.height);
            scale(from->u, from->uv_stride, fw / 2, fh / 2, d.u, d.uv_stride, d.width / 2,
                  d.height / 2);
            scale(from->v, from->uv_stride, fw / 2, fh / 2, d.v, d.uv_stride, d.width / 2,
                  d.height / 2);
            from = &d;
            fw = d.width;
            fh = d.height;
        }
    };
    source_cursor sources(sources_for(run.width, run.height), run.cold);
    ladder(sources.next());
    for (auto _ : state) {
        ladder(sources.next());
        benchmark::ClobberMemory();
    }
    state.SetLabel("ScalePlane_16 kFilterBox, each output from the next larger one");
    set_hdr_counters(state, run);
}

void bench_hdr_pow2_floor(benchmark::State &state, const hdr_pow2_run &run, bool streaming) {
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("the memory floor needs AVX2");
        return;
    }
    const int w = effective(run.width), h = effective(run.height);
    const size_t dst_bytes = round_up(output_bytes_of(run), 64);
    void *block = nullptr;
    if (posix_memalign(&block, 64, dst_bytes) != 0) {
        state.SkipWithError("out of memory");
        return;
    }
    uint8_t *dst = static_cast<uint8_t *>(block);
    memset(dst, 0, dst_bytes);
    auto one_frame = [&](const planes16 &s) {
        const plane_region planes[3] = {
            {reinterpret_cast<const uint8_t *>(s.y), 2 * w, h, s.y_stride},
            {reinterpret_cast<const uint8_t *>(s.u), 2 * (w / 2), h / 2, s.uv_stride},
            {reinterpret_cast<const uint8_t *>(s.v), 2 * (w / 2), h / 2, s.uv_stride}};
        return floor_read_write(planes, 3, dst, dst_bytes, floor_plain(streaming));
    };
    source_cursor sources(sources_for(run.width, run.height), run.cold);
    benchmark::DoNotOptimize(one_frame(sources.next()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(one_frame(sources.next()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(streaming ? "read 16-bit + streaming write" : "read 16-bit + write");
    set_hdr_counters(state, run);
    free(block);
}

}  // namespace bench

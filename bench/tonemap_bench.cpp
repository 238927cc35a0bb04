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
#include <utility>
#include <vector>
extern "C" {
#include <libswscale/swscale.h>
}

#include "frames.h"
#include "memory_floor.h"
#include "tonemap_bench.h"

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

// One 10-bit picture in both chroma layouts: Y, separate U and V, and the
// same chroma interleaved. Strides in bytes, multiples of 64.
struct picture16 {
    int width, height, y_stride, uv_stride, uv_pair_stride;
    uint16_t *y, *u, *v, *uv;

    picture16(int w, int h, uint64_t seed)
        : width(w),
          height(h),
          y_stride(static_cast<int>(round_up(2 * static_cast<size_t>(w), 64))),
          uv_stride(static_cast<int>(round_up(2 * static_cast<size_t>(w / 2), 64))),
          uv_pair_stride(static_cast<int>(round_up(4 * static_cast<size_t>(w / 2), 64))) {
        const size_t y_count = static_cast<size_t>(y_stride / 2) * h;
        const size_t uv_count = static_cast<size_t>(uv_stride / 2) * (h / 2);
        const size_t pair_count = static_cast<size_t>(uv_pair_stride / 2) * (h / 2);
        y = aligned_samples(y_count);
        u = aligned_samples(uv_count);
        v = aligned_samples(uv_count);
        uv = aligned_samples(pair_count);
        // Seeded 10-bit content (xorshift), the chroma identical in both layouts.
        uint64_t state = seed | 1;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return static_cast<uint16_t>(state & 0x3FF);
        };
        for (size_t i = 0; i < y_count; ++i) y[i] = next();
        memset(uv, 0, pair_count * 2);
        for (int k = 0; k < h / 2; ++k)
            for (int j = 0; j < w / 2; ++j) {
                const uint16_t cb = next(), cr = next();
                u[static_cast<size_t>(k) * (uv_stride / 2) + j] = cb;
                v[static_cast<size_t>(k) * (uv_stride / 2) + j] = cr;
                uv[static_cast<size_t>(k) * (uv_pair_stride / 2) + 2 * j] = cb;
                uv[static_cast<size_t>(k) * (uv_pair_stride / 2) + 2 * j + 1] = cr;
            }
    }
    ~picture16() {
        free(y);
        free(u);
        free(v);
        free(uv);
    }
    picture16(const picture16 &) = delete;
    picture16 &operator=(const picture16 &) = delete;
    size_t bytes() const {
        return static_cast<size_t>(y_stride) * height +
               static_cast<size_t>(2 * uv_stride + uv_pair_stride) * (height / 2);
    }
};

// The pictures of one size: one for hot runs, enough to exceed the cold
// pool size for cold ones.
const std::vector<std::unique_ptr<picture16>> &pictures_for(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<std::unique_ptr<picture16>>> pools;
    std::vector<std::unique_ptr<picture16>> &pool = pools[{width, height}];
    if (pool.empty()) {
        // Each picture holds the chroma twice; a run reads one layout of it.
        const size_t read_bytes = static_cast<size_t>(width) * height * 3;
        const size_t wanted = (cold_pool_bytes() + read_bytes - 1) / read_bytes;
        for (size_t i = 0; i < (wanted < 2 ? 2 : wanted); ++i)
            pool.push_back(std::make_unique<picture16>(width, height, 0x70AE3A9ull + i));
    }
    return pool;
}

class picture_cursor {
  public:
    picture_cursor(const std::vector<std::unique_ptr<picture16>> &pool, bool cold)
        : pool_(pool), cold_(cold) {}
    const picture16 &next() {
        const picture16 &p = *pool_[index_];
        if (cold_ && ++index_ == pool_.size()) index_ = 0;
        return p;
    }

  private:
    const std::vector<std::unique_ptr<picture16>> &pool_;
    bool cold_;
    size_t index_ = 0;
};

// A plan whose tables tone-map PQ limited range to SDR limited range with
// Hable, 1000 to 100 cd/m2: the zero-filled settings.
std::unique_ptr<fused_hdr_kernel_plan> make_plan() {
    std::unique_ptr<fused_hdr_kernel_plan> plan(new fused_hdr_kernel_plan());
    const fused_tonemap_settings settings{};
    fused_log_sink silent{};
    silent.mode = FUSED_LOG_SILENT;
    fused_tonemap_generate_luts(plan.get(), FUSED_TRANSFER_PQ, &settings, &silent);
    return plan;
}

struct member {
    fused_tonemap_planar_fn planar;
    fused_tonemap_interleaved_fn interleaved;
};

member member_of(const tier &t) {
    if (strcmp(t.name, tier_avx2.name) == 0)
        return {fused_tonemap_apply_avx2, fused_tonemap_apply_p010_avx2};
    if (strcmp(t.name, tier_avx512.name) == 0)
        return {fused_tonemap_apply_avx512, fused_tonemap_apply_p010_avx512};
    return {fused_tonemap_apply_scalar, fused_tonemap_apply_p010_scalar};
}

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
    state.counters["ns_per_pixel"] = benchmark::Counter(
        pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

void bench_tonemap_member(benchmark::State &state, const tonemap_run &run, const tier &t,
                          bool dispatch) {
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
    sws_freeContext(context);
    state.SetLabel("sws_scale yuv420p10le -> yuv420p, same size, SWS_POINT");
    set_pixel_counters(state, run);
}

void bench_tonemap_floor(benchmark::State &state, const tonemap_run &run, bool streaming) {
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("the memory floor needs AVX2");
        return;
    }
    const auto &pool = pictures_for(run.width, run.height);
    const size_t dst_bytes = static_cast<size_t>(run.width) * run.height * 3 / 2;
    void *block = nullptr;
    if (posix_memalign(&block, 64, dst_bytes + 64) != 0) {
        state.SkipWithError("out of memory");
        return;
    }
    uint8_t *dst = static_cast<uint8_t *>(block);
    memset(dst, 0, dst_bytes);
    auto one_picture = [&](const picture16 &s) {
        const auto *y = reinterpret_cast<const uint8_t *>(s.y);
        if (run.interleaved) {
            const plane_region planes[2] = {
                {y, 2 * run.width, run.height, s.y_stride},
                {reinterpret_cast<const uint8_t *>(s.uv), 4 * (run.width / 2), run.height / 2,
                 s.uv_pair_stride}};
            return floor_read_write(planes, 2, dst, dst_bytes, floor_plain(streaming));
        }
        const plane_region planes[3] = {{y, 2 * run.width, run.height, s.y_stride},
                                        {reinterpret_cast<const uint8_t *>(s.u),
                                         2 * (run.width / 2), run.height / 2, s.uv_stride},
                                        {reinterpret_cast<const uint8_t *>(s.v),
                                         2 * (run.width / 2), run.height / 2, s.uv_stride}};
        return floor_read_write(planes, 3, dst, dst_bytes, floor_plain(streaming));
    };
    picture_cursor pictures(pool, run.cold);
    benchmark::DoNotOptimize(one_picture(pictures.next()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(one_picture(pictures.next()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(streaming ? "read 16-bit + streaming write 8-bit" : "read 16-bit + write 8-bit");
    set_pixel_counters(state, run);
    free(block);
}

}  // namespace bench

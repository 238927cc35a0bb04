// The memory floor of each case on the same frames: one read of the effective
// source region, alone or with one write of as many bytes as the outputs hold
// in one of the floor's variants.
#include <cstdlib>
#include <cstring>

#include "benchmarks.h"
#include "frames.h"
#include "memory_floor.h"

namespace bench {

void bench_floor(benchmark::State &state, const bench_run &run, const floor_variant *variant) {
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("the memory floor needs AVX2");
        return;
    }
    const frame_pool &pool = pool_for(run.width, run.height);
    const case_geometry &g = run.geometry;
    const bool with_write = variant != nullptr;
    const size_t dst_bytes = with_write ? g.output_bytes : 0;
    void *block = nullptr;
    if (posix_memalign(&block, 64, dst_bytes + 64) != 0) {
        state.SkipWithError("out of memory");
        return;
    }
    uint8_t *dst = static_cast<uint8_t *>(block);
    memset(dst, 0, dst_bytes);
    auto one_frame = [&](const frame_view &f) {
        const plane_region planes[3] = {
            {f.y, g.effective_width, g.effective_height, pool.y_stride()},
            {f.u, g.effective_width / 2, g.effective_height / 2, pool.uv_stride()},
            {f.v, g.effective_width / 2, g.effective_height / 2, pool.uv_stride()},
        };
        return with_write ? floor_read_write(planes, 3, dst, dst_bytes, *variant)
                          : floor_read(planes, 3);
    };
    frame_cursor frames(pool, run.cold);
    benchmark::DoNotOptimize(one_frame(frames.next()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(one_frame(frames.next()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(with_write ? variant->name : "read");
    set_counters(state, run);
    free(block);
}

}  // namespace bench

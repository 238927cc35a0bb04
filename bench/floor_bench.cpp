// The memory floor of each case on the same frames: one read of the effective
// source region, alone or with one write of as many bytes as the outputs hold
// in one of the floor's variants.
#include <cstdlib>
#include <cstring>

#include "benchmarks.h"
#include "frames.h"
#include "memory_floor.h"

namespace bench {

namespace {

bool every_block_written(const uint8_t *dst, size_t bytes, uint8_t marker) {
    for (size_t i = 0; i + 32 <= bytes; i += 32) {
        bool untouched = true;
        for (size_t j = 0; j < 32; ++j) untouched = untouched && dst[i + j] == marker;
        if (untouched) return false;
    }
    return true;
}

}  // namespace

void bench_floor(benchmark::State &state, const bench_run &run, const floor_variant *variant) {
    if (!__builtin_cpu_supports("avx2") || (variant && !floor_variant_runs(*variant))) {
        state.SkipWithError(
            "the memory floor needs AVX2 (and AVX-512 F, BW for its 512-bit passes)");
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
    // The untimed first frames write over a marker: a pass that leaves any
    // 32-byte block of the output untouched is not doing the floor's work.
    // The bytes after the last whole block are one repeated value, which may
    // be the marker, so a second marker decides.
    auto writes_everything = [&](uint8_t marker) {
        memset(dst, marker, dst_bytes);
        benchmark::DoNotOptimize(one_frame(frames.next()));
        return every_block_written(dst, dst_bytes, marker);
    };
    if (!with_write) {
        benchmark::DoNotOptimize(one_frame(frames.next()));
    } else if (!writes_everything(0xA5) && !writes_everything(0x5A)) {
        state.SkipWithError("the floor pass left part of its output unwritten");
        free(block);
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(one_frame(frames.next()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(with_write ? variant->name : "read");
    set_counters(state, run);
    free(block);
}

}  // namespace bench

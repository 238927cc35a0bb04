// This library on one case, under one tier chosen the way a user would choose
// it: the two environment switches, then a fresh CPU detection before init.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "frames.h"
#include "kernel_list.h"

namespace bench {
namespace {

struct entry_name {
    fused_kernel_fn entry;
    const char *name;
};

// Every SDR kernel entry (from the library's kernel list; the names are its
// exported ones), so that the report can say which one init stored.
#define TM_ENTRY(family, ...)                                            \
    {fused_kernel_##family##_scalar, "fused_kernel_" #family "_scalar"}, \
        {fused_kernel_##family##_avx2, "fused_kernel_" #family "_avx2"}, \
        {fused_kernel_##family##_avx512, "fused_kernel_" #family "_avx512"},
const entry_name entry_names[] = {TALLOWMERE_SDR_KERNELS(TM_ENTRY, TM_ENTRY)};
#undef TM_ENTRY

const char *name_of(fused_kernel_fn entry) {
    for (const entry_name &e : entry_names)
        if (e.entry == entry) return e.name;
    return "unknown entry";
}

constexpr uint8_t marker = 0xA5;

bool row_written(const uint8_t *row, int width) {
    for (int x = 0; x < width; ++x)
        if (row[x] != marker) return true;
    return false;
}

// A plane counts as written when its first and last rows no longer hold only
// the marker: on random content a real kernel leaves no row of 32 or more
// samples equal to one value.
bool plane_written(const uint8_t *plane, int stride, int width, int height) {
    return row_written(plane, width) &&
           row_written(plane + static_cast<size_t>(stride) * (height - 1), width);
}

void mark_plane(uint8_t *plane, int stride, int height) {
    memset(plane, marker, static_cast<size_t>(stride) * height);
}

// Fills every output with the marker, runs one frame and names the outputs
// that the entry left untouched (kernels still being written do nothing).
std::string unwritten_outputs(fused_scaler *s, const bench_run &run, const frame_view &f) {
    std::vector<fused_output *> outputs;
    for (int i = 0; i < 8; ++i)
        if (s->produced_flags & fused_scale_steps[i].flag) outputs.push_back(&s->outputs[i]);
    for (int i = 0; i < 6; ++i)
        if (i < 5 ? (s->upscale_produced_flags >> i) & 1u : s->upscale_tail_produced != 0)
            outputs.push_back(&s->upscale_outputs[i]);
    for (fused_output *o : outputs) {
        mark_plane(o->y, o->y_stride, o->height);
        mark_plane(o->u, o->uv_stride, o->height / 2);
        mark_plane(o->v, o->uv_stride, o->height / 2);
    }
    fused_scaler_run(s, f.y, f.u, f.v);
    std::string unwritten;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const fused_output &o = *outputs[i];
        const bool written = plane_written(o.y, o.y_stride, o.width, o.height) &&
                             plane_written(o.u, o.uv_stride, o.width / 2, o.height / 2) &&
                             plane_written(o.v, o.uv_stride, o.width / 2, o.height / 2);
        if (!written) unwritten += (unwritten.empty() ? "" : " ") + run.geometry.outputs[i].name;
    }
    return unwritten;
}

}  // namespace

void select_tier(const tier &t) {
    if (t.force_scalar)
        setenv("TALLOWMERE_FORCE_SCALAR", "1", 1);
    else
        unsetenv("TALLOWMERE_FORCE_SCALAR");
    if (t.no_avx512)
        setenv("TALLOWMERE_NO_AVX512", "1", 1);
    else
        unsetenv("TALLOWMERE_NO_AVX512");
    fused_detect_cpu_reset();
}

const fused_cpu_info &native_cpu() {
    static const fused_cpu_info info = [] {
        unsetenv("TALLOWMERE_FORCE_SCALAR");
        unsetenv("TALLOWMERE_NO_AVX512");
        fused_detect_cpu_reset();
        return *fused_detect_cpu();
    }();
    return info;
}

void bench_tallowmere(benchmark::State &state, const bench_run &run, const tier &t) {
    const frame_pool &pool = pool_for(run.width, run.height);
    select_tier(t);
    fused_scaler s;
    std::string messages;
    describe_request(*run.request, run.width, run.height, pool.y_stride(), pool.uv_stride(),
                     &messages, &s);
    const int32_t result = fused_scaler_init(&s);
    if (result < 0) {
        state.SkipWithError(("init failed: " + messages).c_str());
        return;
    }
    const char *chosen = fused_scaler_tier(&s);
    if (strcmp(chosen, t.name) != 0) {
        state.SkipWithError((std::string("init chose the ") + chosen + " tier").c_str());
        fused_scaler_free(&s);
        return;
    }
    frame_cursor frames(pool, run.cold);
    // One untimed run checks the outputs and, hot, warms the caches.
    frame_view f = frames.next();
    const std::string unwritten = unwritten_outputs(&s, run, f);
    for (auto _ : state) {
        f = frames.next();
        fused_scaler_run(&s, f.y, f.u, f.v);
        benchmark::ClobberMemory();
    }
    std::string label = name_of(s.plan->kernel);
    if (result & FUSED_RESULT_SCALAR_FALLBACK) label += " (scalar_fallback)";
    if (!unwritten.empty()) label += " [not written: " + unwritten + "]";
    state.SetLabel(label);
    set_counters(state, run);
    fused_scaler_free(&s);
}

void set_counters(benchmark::State &state, const bench_run &run) {
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(run.geometry.source_bytes));
    state.counters["fps"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["src_bytes"] = static_cast<double>(run.geometry.source_bytes);
    state.counters["out_bytes"] = static_cast<double>(run.geometry.output_bytes);
}

}  // namespace bench

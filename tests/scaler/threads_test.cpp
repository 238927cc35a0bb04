// Several scalers running at once, one per thread, each on its own frames:
// every output of every frame must equal what the same scaler produces when
// it runs alone. Built on its own so that it can run under ThreadSanitizer
// (TALLOWMERE_TSAN), which reports any state the scalers share without
// synchronisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/frame.h"
#include "tallowmere.h"

namespace {

struct thread_case {
    const char *name;
    int32_t width, height;
    uint32_t requested, upscale;
    int32_t tail;
};

// Both families, upscale chains, the tail and upscale alone, so every kind of
// kernel entry runs concurrently with the others.
const thread_case cases[] = {
    {"pow2_all", 640, 352, 0xAA, 0, 0},
    {"thirds_all", 480, 264, 0x55, 0, 0},
    {"pow2_2x_up2_tail", 160, 96, FUSED_SCALE_2X, 0x03, 1},
    {"thirds_3x_up1", 192, 108, FUSED_SCALE_3X, 0x01, 0},
    {"upscale_only", 64, 48, 0, 0x07, 1},
};

constexpr int frames_per_case = 3;
constexpr int rounds = 4;

// Every output's written region (width x height of each plane), in record order.
std::vector<uint8_t> outputs_of(const fused_scaler &s) {
    std::vector<uint8_t> bytes;
    const auto append = [&bytes](const fused_output &out) {
        if (!out.y) return;
        const uint8_t *planes[3] = {out.y, out.u, out.v};
        for (int p = 0; p < 3; ++p) {
            const int32_t width = p ? out.width / 2 : out.width;
            const int32_t rows = p ? out.height / 2 : out.height;
            const int32_t stride = p ? out.uv_stride : out.y_stride;
            for (int32_t row = 0; row < rows; ++row) {
                const uint8_t *line = planes[p] + static_cast<size_t>(row) * stride;
                bytes.insert(bytes.end(), line, line + width);
            }
        }
    };
    for (const fused_output &out : s.outputs) append(out);
    for (const fused_output &out : s.upscale_outputs) append(out);
    return bytes;
}

// Odd frames are passed 16 bytes past their planes' start, so the run takes
// the scalar fallback (and its once-per-process note) on those frames; the
// strides leave room for the shift.
constexpr int32_t shift = 16;
bool shifted(int frame_index) {
    return frame_index & 1;
}

void run_frame(fused_scaler *s, const tmtest::frame &f, int frame_index) {
    const int32_t offset = shifted(frame_index) ? shift : 0;
    fused_scaler_run(s, f.y + offset, f.u + offset, f.v + offset);
}

struct worker {
    const thread_case *config;
    std::vector<std::unique_ptr<tmtest::frame>> frames;
    std::vector<std::vector<uint8_t>> expected;  // per frame, from a run alone
    int mismatches = 0;
    std::string first_mismatch;
};

fused_scaler scaler_for(const worker &w) {
    const thread_case &c = *w.config;
    return tmtest::make_scaler(*w.frames[0], c.requested, c.upscale, c.tail);
}

// Outputs start from the same bytes in every init, so that a region no kernel
// writes compares equal instead of holding whatever the allocator left.
void prefill_outputs(const fused_scaler &s) {
    for (const fused_output &out : s.outputs) tmtest::fill_output(out, 0xA5);
    for (const fused_output &out : s.upscale_outputs) tmtest::fill_output(out, 0xA5);
}

void prepare(worker *w, uint32_t seed) {
    const thread_case &c = *w->config;
    const int32_t y_stride = (c.width + shift + 31) / 32 * 32;
    const int32_t uv_stride = (c.width / 2 + shift + 31) / 32 * 32;
    for (int i = 0; i < frames_per_case; ++i) {
        w->frames.push_back(
            std::make_unique<tmtest::frame>(c.width, c.height, y_stride, uv_stride));
        w->frames.back()->fill_random(seed + static_cast<uint32_t>(i));
    }
    fused_scaler s = scaler_for(*w);
    ASSERT_GE(fused_scaler_init(&s), 0) << c.name;
    prefill_outputs(s);
    for (int i = 0; i < frames_per_case; ++i) {
        run_frame(&s, *w->frames[static_cast<size_t>(i)], i);
        w->expected.push_back(outputs_of(s));
    }
    fused_scaler_free(&s);
}

// Init, several rounds over the worker's frames, free: all on this thread.
void work(worker *w) {
    fused_scaler s = scaler_for(*w);
    if (fused_scaler_init(&s) < 0) {
        ++w->mismatches;
        w->first_mismatch = "init failed";
        return;
    }
    prefill_outputs(s);
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < frames_per_case; ++i) {
            run_frame(&s, *w->frames[static_cast<size_t>(i)], i);
            if (outputs_of(s) != w->expected[static_cast<size_t>(i)] && w->mismatches++ == 0)
                w->first_mismatch =
                    "round " + std::to_string(round) + " frame " + std::to_string(i);
        }
    fused_scaler_free(&s);
}

std::vector<worker> prepared_workers() {
    std::vector<worker> workers;
    // Two workers per configuration: identical plans run at once as well.
    for (int copy = 0; copy < 2; ++copy)
        for (const thread_case &c : cases) workers.push_back(worker{&c, {}, {}, 0, {}});
    for (size_t i = 0; i < workers.size(); ++i)
        prepare(&workers[i], tmtest::test_seed() + 17u * static_cast<uint32_t>(i));
    return workers;
}

// Starts every worker at once and waits for all of them.
void run_concurrently(std::vector<worker> &workers) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (worker &w : workers)
        threads.emplace_back([&go, &w] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            work(&w);
        });
    go.store(true, std::memory_order_release);
    for (std::thread &t : threads) t.join();
}

TEST(Threads, ConcurrentScalersMatchSingleThreadedRuns) {
    std::vector<worker> workers = prepared_workers();
    run_concurrently(workers);
    for (const worker &w : workers)
        EXPECT_EQ(w.mismatches, 0) << w.config->name << ": first mismatch at " << w.first_mismatch;
}

// The first CPU detection of the process may happen in several inits at once
// (a server starting its pipelines in parallel); each must get the same tier.
TEST(Threads, ConcurrentFirstDetection) {
    std::vector<worker> workers = prepared_workers();
    fused_detect_cpu_reset();
    run_concurrently(workers);
    for (const worker &w : workers)
        EXPECT_EQ(w.mismatches, 0) << w.config->name << ": first mismatch at " << w.first_mismatch;
}

}  // namespace

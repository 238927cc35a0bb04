// Several HDR records running at once, one per thread, with their tone maps:
// every output of every frame must equal what the same record produces when
// it runs alone. Part of the ThreadSanitizer suite (test_threads), which
// reports any state the records share without synchronisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/frame.h"
#include "support/hdr_frame.h"
#include "tallowmere.h"

namespace {

struct hdr_thread_case {
    const char *name;
    int32_t width, height;
    uint32_t format, requested, hdr, sdr;
    int32_t tonemap_1x;
};

const hdr_thread_case cases[] = {
    {"pow2_p010_both", 256, 64, FUSED_FMT_SEMIPLANAR_420, 0xAA, 0x82, 0x28, 1},
    {"thirds_planar_422", 384, 48, FUSED_FMT_PLANAR_422, 0x55, 0x11, 0x44, 0},
    {"tonemap_1x_only", 128, 32, FUSED_FMT_PLANAR_420, 0, 0, 0, 1},
};

constexpr int rounds = 4;

// Every output, 16-bit and 8-bit, padding included (zero-filled at init).
std::vector<uint8_t> outputs_of(const fused_hdr &h) {
    std::vector<uint8_t> bytes;
    const auto append = [&](const fused_output &out) {
        if (!out.y) return;
        const size_t y = static_cast<size_t>(out.y_stride) * out.height;
        const size_t uv = static_cast<size_t>(out.uv_stride) * (out.height / 2);
        bytes.insert(bytes.end(), out.y, out.y + y);
        bytes.insert(bytes.end(), out.u, out.u + uv);
        bytes.insert(bytes.end(), out.v, out.v + uv);
    };
    for (const fused_output &out : h.hdr_outputs) append(out);
    for (const fused_output &out : h.sdr_outputs) append(out);
    append(h.tonemap_1x_output);
    return bytes;
}

struct worker {
    const hdr_thread_case *config;
    std::unique_ptr<tmtest::hdr_frame> frame;
    std::vector<uint8_t> expected;
    int mismatches = 0;
};

fused_hdr record_for(const worker &w) {
    const hdr_thread_case &c = *w.config;
    fused_hdr h = tmtest::make_hdr(*w.frame, c.requested, c.hdr, c.sdr);
    h.tonemap_1x = c.tonemap_1x;
    return h;
}

void work(worker *w) {
    fused_hdr h = record_for(*w);
    if (fused_hdr_init(&h) < 0) {
        ++w->mismatches;
        return;
    }
    for (int round = 0; round < rounds; ++round) {
        fused_hdr_run(&h, w->frame->y, w->frame->u, w->frame->v);
        if (outputs_of(h) != w->expected) ++w->mismatches;
    }
    fused_hdr_free(&h);
}

TEST(Threads, ConcurrentHdrRecordsMatchSingleThreadedRuns) {
    std::vector<worker> workers;
    for (int copy = 0; copy < 2; ++copy)
        for (const hdr_thread_case &c : cases) workers.push_back(worker{&c, nullptr, {}, 0});
    for (size_t i = 0; i < workers.size(); ++i) {
        worker &w = workers[i];
        w.frame = std::make_unique<tmtest::hdr_frame>(w.config->width, w.config->height,
                                                      w.config->format);
        w.frame->fill_random(tmtest::test_seed() + static_cast<uint32_t>(i));
        fused_hdr h = record_for(w);
        ASSERT_GE(fused_hdr_init(&h), 0) << w.config->name;
        fused_hdr_run(&h, w.frame->y, w.frame->u, w.frame->v);
        w.expected = outputs_of(h);
        fused_hdr_free(&h);
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (worker &w : workers)
        threads.emplace_back([&go, &w] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            work(&w);
        });
    go.store(true, std::memory_order_release);
    for (std::thread &t : threads) t.join();
    for (const worker &w : workers) EXPECT_EQ(w.mismatches, 0) << w.config->name;
}

}  // namespace

// Ten HDR records of mixed kinds running at once, one per thread, next to
// SDR scalers on threads of their own, each record on an aligned frame and
// on the same frame passed 16 bytes off (the scalar fallback and its
// once-per-process note): every output of every frame must equal what the
// same record produces when it runs alone. Part of the ThreadSanitizer suite
// (test_threads), which reports any state the records share without
// synchronisation.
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

// Reference bytes are computed on the main thread first: for each worker a record is built from
// its case, run once on the aligned and once on the shifted frame, captured and freed. Each thread
// then builds a fresh record from the same case and frame, repeats the two runs for several rounds
// and compares bytes with its worker's references. Threads wait on a shared flag so that their
// inits and runs overlap. A worker is touched by one thread only until the join, after which the
// main thread reads its mismatch count.
struct hdr_thread_case {
    const char *name;
    int32_t width, height;
    uint32_t format, requested, hdr, sdr;
    int32_t tonemap_1x;
    uint32_t upscale, upscale_sdr;
    int32_t tail, tail_sdr;
};

// Both families with 16-bit, 8-bit and both kinds of output, the combined
// entries, upscale only with copies and the tail, the 1:1 copy alone; every
// source layout.
const hdr_thread_case cases[] = {
    {"pow2_p010_both", 256, 64, FUSED_FMT_SEMIPLANAR_420, 0xAA, 0x82, 0x28, 1, 0, 0, 0, 0},
    {"thirds_planar_422", 384, 48, FUSED_FMT_PLANAR_422, 0x55, 0x11, 0x44, 0, 0, 0, 0, 0},
    {"pow2_2x_up_copies_tail", 128, 32, FUSED_FMT_PLANAR_420, FUSED_SCALE_2X, FUSED_SCALE_2X, 0, 0,
     0x03, 0x02, 1, 1},
    {"upscale_only_p010_422", 64, 32, FUSED_FMT_SEMIPLANAR_422, 0, 0, 0, 0, 0x01, 0x01, 1, 0},
    {"tonemap_1x_only", 128, 32, FUSED_FMT_PLANAR_420, 0, 0, 0, 1, 0, 0, 0, 0},
};

struct sdr_thread_case {
    const char *name;
    int32_t width, height;
    uint32_t requested, upscale;
    int32_t tail;
};

const sdr_thread_case sdr_cases[] = {
    {"sdr_pow2_all", 640, 352, 0xAA, 0, 0},
    {"sdr_thirds_3x_up1", 192, 108, FUSED_SCALE_3X, 0x01, 0},
};

constexpr int rounds = 4;
constexpr int copies = 2;  // identical records run at once as well
// Odd frames are passed this many bytes past their planes' start; the
// strides leave room for the shift.
constexpr int32_t shift_bytes = 16;

// Every output, 16-bit and 8-bit, padding included (zero-filled at init).
std::vector<uint8_t> outputs_of(const fused_hdr &h) {
    // Planes are appended in a fixed order with no separators, so two results compare equal only
    // when both records have the same set of outputs with the same strides and heights.
    std::vector<uint8_t> bytes;
    const auto append = [&](const fused_output &out) {
        // An output without a Y plane adds nothing.
        if (!out.y) return;
        const size_t y = static_cast<size_t>(out.y_stride) * out.height;
        // Chroma has half the luma rows in every output, also when the source is 4:2:2.
        const size_t uv = static_cast<size_t>(out.uv_stride) * (out.height / 2);
        bytes.insert(bytes.end(), out.y, out.y + y);
        bytes.insert(bytes.end(), out.u, out.u + uv);
        bytes.insert(bytes.end(), out.v, out.v + uv);
    };
    for (const fused_output &out : h.hdr_outputs) append(out);
    for (const fused_output &out : h.sdr_outputs) append(out);
    append(h.tonemap_1x_output);
    for (const fused_output &out : h.upscale_outputs) append(out);
    for (const fused_output &out : h.upscale_sdr_outputs) append(out);
    return bytes;
}

struct hdr_worker {
    const hdr_thread_case *config;
    std::unique_ptr<tmtest::hdr_frame> frame;
    std::vector<uint8_t> expected[2];  // aligned, shifted
    int mismatches = 0;
    std::string first_mismatch;
};

// The reference run and the threaded run both build their record here, so they can differ only in
// what runs beside them. The fields set below must be in place before init.
fused_hdr record_for(const hdr_worker &w) {
    const hdr_thread_case &c = *w.config;
    fused_hdr h = tmtest::make_hdr(*w.frame, c.requested, c.hdr, c.sdr);
    h.tonemap_1x = c.tonemap_1x;
    h.upscale_flags = c.upscale;
    h.upscale_sdr_flags = c.upscale_sdr;
    h.upscale_tail_1_5x = c.tail;
    h.upscale_sdr_tail_1_5x = c.tail_sdr;
    return h;
}

void run_hdr(fused_hdr *h, const tmtest::hdr_frame &f, int shifted) {
    // HDR samples take two bytes, so 16 bytes are 8 samples. In an interleaved chroma plane that
    // is four whole pairs, which keeps U and V in their order.
    const int32_t offset = shifted ? shift_bytes / 2 : 0;  // in samples
    // A null V plane must stay null: adding the offset would turn it into a bogus pointer.
    fused_hdr_run(h, f.y + offset, f.u + offset, f.v ? f.v + offset : nullptr);
}

void work_hdr(hdr_worker *w) {
    fused_hdr h = record_for(*w);
    if (fused_hdr_init(&h) < 0) {
        // Counted as a mismatch so that the main thread's check after the join fails for this
        // worker.
        ++w->mismatches;
        w->first_mismatch = "init failed";
        return;
    }
    // From the second round on, the aligned frame follows a shifted one, while its reference came
    // from a newly initialised record. Bytes left over from the previous frame would therefore
    // show up as a mismatch.
    for (int round = 0; round < rounds; ++round)
        for (int shifted = 0; shifted < 2; ++shifted) {
            run_hdr(&h, *w->frame, shifted);
            // The count rises only when the bytes differ, and the post-increment lets only the
            // first difference set the message.
            if (outputs_of(h) != w->expected[shifted] && w->mismatches++ == 0)
                w->first_mismatch = "round " + std::to_string(round) +
                                    (shifted ? ", shifted frame" : ", aligned frame");
        }
    fused_hdr_free(&h);
}

struct sdr_worker {
    const sdr_thread_case *config;
    std::unique_ptr<tmtest::frame> frame;
    std::vector<uint8_t> expected[2];
    int mismatches = 0;
};

fused_scaler scaler_for(const sdr_worker &w) {
    return tmtest::make_scaler(*w.frame, w.config->requested, w.config->upscale, w.config->tail);
}

void run_sdr(fused_scaler *s, const tmtest::frame &f, int shifted) {
    // Samples here are single bytes, so the offset is the full 16, not halved as for HDR.
    const int32_t offset = shifted ? shift_bytes : 0;
    fused_scaler_run(s, f.y + offset, f.u + offset, f.v + offset);
}

void work_sdr(sdr_worker *w) {
    fused_scaler s = scaler_for(*w);
    if (fused_scaler_init(&s) < 0) {
        ++w->mismatches;
        return;
    }
    // The same fill precedes the reference runs, so both start from identical output bytes.
    tmtest::fill_outputs(s, 0xA5);
    for (int round = 0; round < rounds; ++round)
        for (int shifted = 0; shifted < 2; ++shifted) {
            run_sdr(&s, *w->frame, shifted);
            if (tmtest::written_regions(s) != w->expected[shifted]) ++w->mismatches;
        }
    fused_scaler_free(&s);
}

TEST(Threads, ConcurrentHdrRecordsNextToScalersMatchSingleThreadedRuns) {
    std::vector<hdr_worker> hdr_workers;
    for (int copy = 0; copy < copies; ++copy)
        for (const hdr_thread_case &c : cases)
            hdr_workers.push_back(hdr_worker{&c, nullptr, {}, 0, {}});
    ASSERT_EQ(hdr_workers.size(), 10u);
    for (size_t i = 0; i < hdr_workers.size(); ++i) {
        hdr_worker &w = hdr_workers[i];
        const hdr_thread_case &c = *w.config;
        const bool semi =
            c.format == FUSED_FMT_SEMIPLANAR_420 || c.format == FUSED_FMT_SEMIPLANAR_422;
        // Row bytes plus the shift, rounded up to 32: a width of 256 gives 512 + 16 = 528, so 544.
        // A shifted row thus still ends inside its own stride, on the last row too.
        const int32_t y_stride = (2 * c.width + shift_bytes + 31) / 32 * 32;
        // An interleaved row holds two samples, 4 bytes, per chroma column and a planar row 2: 384
        // wide planar gives 384 + 16 = 400, so 416.
        const int32_t uv_stride = ((semi ? 4 : 2) * (c.width / 2) + shift_bytes + 31) / 32 * 32;
        w.frame =
            std::make_unique<tmtest::hdr_frame>(c.width, c.height, c.format, y_stride, uv_stride);
        // The seed follows the worker's index, so the two copies of a case (0 and 5, for example)
        // get different seeds, and output that strayed from one to the other can be noticed.
        w.frame->fill_random(tmtest::test_seed() + static_cast<uint32_t>(i));
        fused_hdr h = record_for(w);
        // A fatal assertion may leave the test here because no thread has been started yet; past
        // that point it would destroy joinable threads and terminate the process.
        ASSERT_GE(fused_hdr_init(&h), 0) << c.name;
        for (int shifted = 0; shifted < 2; ++shifted) {
            run_hdr(&h, *w.frame, shifted);
            w.expected[shifted] = outputs_of(h);
        }
        fused_hdr_free(&h);
    }
    std::vector<sdr_worker> sdr_workers;
    for (int copy = 0; copy < copies; ++copy)
        for (const sdr_thread_case &c : sdr_cases)
            sdr_workers.push_back(sdr_worker{&c, nullptr, {}, 0});
    for (size_t i = 0; i < sdr_workers.size(); ++i) {
        sdr_worker &w = sdr_workers[i];
        const sdr_thread_case &c = *w.config;
        w.frame = std::make_unique<tmtest::frame>(c.width, c.height,
                                                  (c.width + shift_bytes + 31) / 32 * 32,
                                                  (c.width / 2 + shift_bytes + 31) / 32 * 32);
        w.frame->fill_random(tmtest::test_seed() + 101u * static_cast<uint32_t>(i + 1));
        fused_scaler s = scaler_for(w);
        ASSERT_GE(fused_scaler_init(&s), 0) << c.name;
        tmtest::fill_outputs(s, 0xA5);
        for (int shifted = 0; shifted < 2; ++shifted) {
            run_sdr(&s, *w.frame, shifted);
            w.expected[shifted] = tmtest::written_regions(s);
        }
        fused_scaler_free(&s);
    }

    // Threads hold this flag by reference, so it has to outlive them; the joins below ensure that.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const auto start = [&go](auto body) {
        return std::thread([&go, body] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            body();
        });
    };
    // Threads keep references to vector elements, so neither worker vector may grow or be moved
    // from here until the joins.
    for (hdr_worker &w : hdr_workers) threads.push_back(start([&w] { work_hdr(&w); }));
    for (sdr_worker &w : sdr_workers) threads.push_back(start([&w] { work_sdr(&w); }));
    go.store(true, std::memory_order_release);
    for (std::thread &t : threads) t.join();
    // The counts and messages are plain fields; the joins order the threads' writes before these
    // reads.
    for (const hdr_worker &w : hdr_workers)
        EXPECT_EQ(w.mismatches, 0) << w.config->name << ": first mismatch at " << w.first_mismatch;
    for (const sdr_worker &w : sdr_workers) EXPECT_EQ(w.mismatches, 0) << w.config->name;
}

}  // namespace

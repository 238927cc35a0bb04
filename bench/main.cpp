// Registers every benchmark and records the machine and the geometry of each
// case in the run's context, which bench/report.py turns into the report.
//
// Names are subject/case/WIDTHxHEIGHT/mode, with subject one of
// tallowmere_<tier>, libyuv_each, libyuv_cascade, swscale, floor_read and
// floor_rw_<variant> (one per read+write floor variant the processor can run:
// the 512-bit ones only with AVX-512 F and BW) and mode hot or cold;
// the tone-map, 16-bit ladder and 16-bit upscale benchmarks name their
// subjects tonemap_*, hdr_pow2_*, hdr_thirds_* and hdr_up_*.
#include <libyuv/version.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "benchmarks.h"
#include "frames.h"
#include "hdr_pow2_bench.h"
#include "hdr_thirds_bench.h"
#include "hdr_upscale_bench.h"
#include "memory_floor.h"
#include "tonemap_bench.h"

#ifndef TALLOWMERE_BENCH_COMPILER
// Builds the complete list of benchmarks at start-up and then hands control to the benchmark
// library. main detects the processor once, derives from it the tiers and the cold pool size, and
// stores machine and geometry facts as context entries. Nested loops over frame size, request and
// cache mode then register each subject through register_case, which copies the run description
// into the stored callback. Nothing is measured until RunSpecifiedBenchmarks, so the pool size
// must be set and all registrations made before that call.
#define TALLOWMERE_BENCH_COMPILER "unknown"
#endif

namespace {

using bench::bench_run;
using bench::tier;

// The full frame size before cropping; it is the size that appears in benchmark names.
struct frame_size {
    int width;
    int height;
};
// Walked by the loops for the 8-bit cases, the tone map and the 16-bit ladders. The 16-bit upscale
// at the end has its 1920x1080 written out instead.
const frame_size frame_sizes[] = {{1920, 1080}, {3840, 2160}};

// The value of the first /proc/cpuinfo line whose key is `key`, or "".
std::string cpuinfo_field(const char *key) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    // Only a match at the very start of a line counts, so "flags" does not pick up a line such as
    // "vmx flags". The first line that yields a value ends the search, which suits a file that
    // repeats its keys for each logical processor.
    while (std::getline(cpuinfo, line))
        if (line.rfind(key, 0) == 0) {
            const size_t colon = line.find(':');
            // The value starts after the colon and one space: in "model name", tab, colon, the
            // colon is at index 11 and the value at 13. The bound lets a line that ends right
            // after the space give "", while a shorter one is passed over, since substr throws on
            // a start beyond the end.
            if (colon != std::string::npos && colon + 2 <= line.size())
                return line.substr(colon + 2);
        }
    return "";
}

// Gives text such as "source 1920x1056; 2x 960x528 4x 480x264", with the effective size first and
// then the outputs in the order they were planned.
std::string geometry_text(const bench::case_geometry &g) {
    std::string text = "source " + std::to_string(g.effective_width) + "x" +
                       std::to_string(g.effective_height) + ";";
    for (const bench::output_geometry &o : g.outputs)
        text += " " + o.name + " " + std::to_string(o.width) + "x" + std::to_string(o.height);
    return text;
}

std::string size_text(const frame_size &size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Registers body(state, run) under `name`, timed in real milliseconds per
// frame like every case of the binary.
template <typename Run, typename Body>
void register_case(const std::string &name, const Run &run, Body body) {
    // The callback runs long after the registering loops have moved on, so run and body are
    // captured by value. Anything body itself refers to must also last until the benchmarks run.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [run, body](benchmark::State &state) { body(state, run); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

// Joins the name parts, for example swscale/<case>/1920x1080/hot. The other groups of benchmarks
// build their names in their own lambdas and go straight to register_case.
template <typename Body>
void add(const std::string &subject, const bench_run &run, Body body) {
    register_case(subject + "/" + run.request->name + "/" + std::to_string(run.width) + "x" +
                      std::to_string(run.height) + "/" + (run.cold ? "cold" : "hot"),
                  run, body);
}

}  // namespace

int main(int argc, char **argv) {
    // Set before any swscale context exists, so that messages below error level do not mix with
    // the benchmark output.
    av_log_set_level(AV_LOG_ERROR);
    const fused_cpu_info &cpu = bench::native_cpu();

    // Scalar is registered on every machine. AVX-512 needs the processor's support, AVX2 as well,
    // and a library built with that code, so the list runs from the plainest tier to the widest.
    std::vector<tier> tiers = {bench::tier_scalar};
    if (cpu.avx2) tiers.push_back(bench::tier_avx2);
    if (cpu.avx2 && cpu.avx512 && fused_avx512_compiled()) tiers.push_back(bench::tier_avx512);
    std::string tier_list;
    // Joins the names with commas, giving "scalar,avx2" on a machine with AVX2 alone.
    for (const tier &t : tiers) tier_list += std::string(tier_list.empty() ? "" : ",") + t.name;

    // A cold pool spans four times the largest cache, and at least 128 MiB
    // when the cache is small or unknown, at most 2 GiB.
    uint64_t cold_bytes = cpu.cache_bytes * 4;
    // The lower bound is applied first: an 8 MiB cache asks for 32 MiB and gets 128 MiB, a 64 MiB
    // cache gets 256 MiB, and a 1 GiB cache asks for 4 GiB and is held to 2 GiB. An unknown size
    // of 0 also ends at 128 MiB.
    if (cold_bytes < (uint64_t{128} << 20)) cold_bytes = uint64_t{128} << 20;
    if (cold_bytes > (uint64_t{2} << 30)) cold_bytes = uint64_t{2} << 30;
    // Has to precede the first benchmark, because the pools are built on first use from this
    // value.
    bench::set_cold_pool_bytes(static_cast<size_t>(cold_bytes));

    const std::string model = cpuinfo_field("model name");
    // The field is empty when /proc/cpuinfo cannot be read or has no such line, and the context
    // then says "unknown".
    benchmark::AddCustomContext("cpu_model", model.empty() ? "unknown" : model);
    // A virtual machine's memory bandwidth and caches are shared with its host.
    const std::string flags = " " + cpuinfo_field("flags") + " ";
    // The flags text was padded with a space at each end, so the search matches the whole word
    // even if it is the first or last flag.
    benchmark::AddCustomContext("virtual_machine",
                                flags.find(" hypervisor ") != std::string::npos ? "yes" : "no");
    benchmark::AddCustomContext("compiler", TALLOWMERE_BENCH_COMPILER);
    benchmark::AddCustomContext("tallowmere_cache_bytes", std::to_string(cpu.cache_bytes));
    benchmark::AddCustomContext("tallowmere_tiers", tier_list);
    benchmark::AddCustomContext("cold_pool_bytes", std::to_string(cold_bytes));
    benchmark::AddCustomContext("libyuv_version", std::to_string(LIBYUV_VERSION));
    const unsigned sws = swscale_version();
    // The version is packed as major, minor and micro, with eight bits each for the last two:
    // 0x010203 prints as 1.2.3.
    benchmark::AddCustomContext("swscale_version", std::to_string(sws >> 16) + "." +
                                                       std::to_string((sws >> 8) & 0xFF) + "." +
                                                       std::to_string(sws & 0xFF));

    for (const frame_size &size : frame_sizes) {
        for (size_t c = 0; c < bench::bench_case_count; ++c) {
            const bench::bench_case &request = bench::bench_cases[c];
            bench::case_geometry geometry;
            std::string error;
            const std::string key = std::string("case/") + request.name + "/" + size_text(size);
            // A case that cannot be planned leaves its reason in the context under its usual key
            // and on stderr, and gets no benchmarks at this size; the loop goes on with the next
            // case.
            if (!bench::plan_geometry(request, size.width, size.height, &geometry, &error)) {
                benchmark::AddCustomContext(key, "not planned: " + error);
                fprintf(stderr, "%s: %s\n", key.c_str(), error.c_str());
                continue;
            }
            benchmark::AddCustomContext(key, geometry_text(geometry));
            // If every output comes from the source, a cascade would do the same work as
            // libyuv_each, so the cascade is registered only when some output has a parent.
            bool cascades = false;
            for (const bench::output_geometry &o : geometry.outputs)
                cascades = cascades || o.cascade_parent >= 0;
            for (const bool cold : {false, true}) {
                // Holds its own copy of the geometry, but only a pointer to the request, which is
                // an element of the global bench_cases array and so outlives the loop.
                const bench_run run{&request, geometry, size.width, size.height, cold};
                // t is a reference to the loop's current element, so the callback captures a copy
                // of the tier. The same pattern is used in the later groups.
                for (const tier &t : tiers)
                    add(std::string("tallowmere_") + t.name, run,
                        [t](benchmark::State &state, const bench_run &s) {
                            bench::bench_tallowmere(state, s, t);
                        });
                add("libyuv_each", run, [](benchmark::State &state, const bench_run &s) {
                    bench::bench_libyuv(state, s, false);
                });
                if (cascades)
                    add("libyuv_cascade", run, [](benchmark::State &state, const bench_run &s) {
                        bench::bench_libyuv(state, s, true);
                    });
                add("swscale", run, bench::bench_swscale);
                // A null variant selects the floor that only reads the source.
                add("floor_read", run, [](benchmark::State &state, const bench_run &s) {
                    bench::bench_floor(state, s, nullptr);
                });
                for (int v = 0; v < bench::floor_variant_count; ++v) {
                    const bench::floor_variant *variant = &bench::floor_variants[v];
                    // Leaves out passes that this processor cannot run, so they do not show up as
                    // failed benchmarks. The captured pointer refers to the floor_variants table
                    // and stays valid until the run.
                    if (!bench::floor_variant_runs(*variant)) continue;
                    add(std::string("floor_rw_") + variant->name, run,
                        [variant](benchmark::State &state, const bench_run &s) {
                            bench::bench_floor(state, s, variant);
                        });
                }
            }
        }
    }

    for (const frame_size &size : frame_sizes)
        for (const bool interleaved : {false, true})
            for (const bool cold : {false, true}) {
                // Filled by position as width, height, interleaved, cold, so the order must follow
                // the fields of tonemap_run.
                const bench::tonemap_run run{size.width, size.height, interleaved, cold};
                // The part of the name shared by all subjects of this round, such as
                // /tm_planar/1920x1080/hot.
                const std::string tail = std::string(interleaved ? "/tm_p010/" : "/tm_planar/") +
                                         size_text(size) + (cold ? "/cold" : "/hot");
                // Capturing by reference is enough here, because the lambda is only called within
                // this round and register_case makes the lasting copy of run.
                auto add_tonemap = [&tail, &run](const std::string &subject, auto body) {
                    register_case(subject + tail, run, body);
                };
                for (const tier &t : tiers)
                    add_tonemap(std::string("tonemap_") + t.name,
                                [t](benchmark::State &state, const bench::tonemap_run &r) {
                                    bench::bench_tonemap_member(state, r, t, false);
                                });
                // Uses the same body as the tiers but with its last argument true and a fixed
                // tier, so it is registered once rather than per tier.
                add_tonemap("tonemap_copy",
                            [](benchmark::State &state, const bench::tonemap_run &r) {
                                bench::bench_tonemap_member(state, r, bench::tier_scalar, true);
                            });
                // The swscale subject takes part for planar input only.
                if (!interleaved) add_tonemap("tonemap_swscale", bench::bench_tonemap_swscale);
                // The two floors that follow share one body and differ only in its last argument,
                // false for the write subject and true for the stream subject.
                add_tonemap("tonemap_floor_write",
                            [](benchmark::State &state, const bench::tonemap_run &r) {
                                bench::bench_tonemap_floor(state, r, false);
                            });
                add_tonemap("tonemap_floor_stream",
                            [](benchmark::State &state, const bench::tonemap_run &r) {
                                bench::bench_tonemap_floor(state, r, true);
                            });
            }

    // The 16-bit downscale ladders: pow2 with 16-bit, 8-bit or both outputs,
    // thirds with 16-bit outputs; the peers make the 16-bit outputs only.
    for (const frame_size &size : frame_sizes)
        for (const bool thirds : {false, true}) {
            // Computed once per size and family, then copied into each run below, so every subject
            // of the round is given the same step sizes.
            const bench::hdr_ladder ladder = thirds
                                                 ? bench::hdr_thirds_ladder(size.width, size.height)
                                                 : bench::hdr_pow2_ladder(size.width, size.height);
            std::string geometry = "source " + std::to_string(ladder.effective_width) + "x" +
                                   std::to_string(ladder.effective_height) + ";";
            for (const bench::hdr_ladder_step &s : ladder.steps)
                geometry += std::string(" ") + s.name + " " + std::to_string(s.width) + "x" +
                            std::to_string(s.height);
            // The key has the form hdr_ladder/pow2/1920x1080 and is added once, ahead of the loops
            // over outputs and cache mode that share this geometry.
            benchmark::AddCustomContext(
                std::string("hdr_ladder/") + ladder.family + "/" + size_text(size), geometry);
            for (const bench::hdr_outputs outputs :
                 {bench::hdr_outputs::out16, bench::hdr_outputs::out8, bench::hdr_outputs::both}) {
                // Thirds skip out8 and both, leaving two runs per size (hot and cold) against six
                // for pow2.
                if (thirds && outputs != bench::hdr_outputs::out16) continue;
                for (const bool cold : {false, true}) {
                    const bench::hdr_ladder_run run{ladder, outputs, cold};
                    // Together with the prefix added below, this gives names such as
                    // hdr_thirds_libyuv_each/out16/3840x2160/cold.
                    const std::string tail = std::string("/") + bench::hdr_outputs_name(outputs) +
                                             "/" + size_text(size) + (cold ? "/cold" : "/hot");
                    auto add_hdr = [&tail, &run](const std::string &subject, auto body) {
                        register_case("hdr_" + std::string(run.ladder.family) + "_" + subject + tail,
                                      run, body);
                    };
                    using bench::hdr_ladder_run;
                    for (const tier &t : tiers)
                        add_hdr(t.name, [t](benchmark::State &state, const hdr_ladder_run &r) {
                            bench::bench_hdr_ladder_tallowmere(state, r, t);
                        });
                    // The condition keeps the peers out of rounds with 8-bit outputs, where they
                    // would be doing different work from the library.
                    if (outputs == bench::hdr_outputs::out16) {
                        add_hdr("swscale", bench::bench_hdr_ladder_swscale);
                        add_hdr("libyuv_each",
                                [](benchmark::State &state, const hdr_ladder_run &r) {
                                    bench::bench_hdr_ladder_libyuv(state, r, false);
                                });
                        // Registered without a test like the one for the 8-bit cases, since in
                        // these ladders each step after the first has a larger one to start from.
                        add_hdr("libyuv_cascade",
                                [](benchmark::State &state, const hdr_ladder_run &r) {
                                    bench::bench_hdr_ladder_libyuv(state, r, true);
                                });
                    }
                    // The read+write floor: every pass for the 16-bit outputs (the
                    // report keeps the fastest), the plain pass with ordinary and
                    // with streaming stores for the others.
                    for (int v = 0; v < bench::floor_variant_count; ++v) {
                        const bench::floor_variant *variant = &bench::floor_variants[v];
                        if (!bench::floor_variant_runs(*variant)) continue;
                        // Compares addresses, not contents, so it depends on floor_plain returning
                        // references to the entries of floor_variants themselves.
                        if (outputs != bench::hdr_outputs::out16 &&
                            variant != &bench::floor_plain(false) &&
                            variant != &bench::floor_plain(true))
                            continue;
                        // The pointer is captured and dereferenced only when the benchmark runs;
                        // the ladder floor takes a reference, so it has no read-only form like the
                        // null variant above.
                        add_hdr(std::string("floor_rw_") + variant->name,
                                [variant](benchmark::State &state, const hdr_ladder_run &r) {
                                    bench::bench_hdr_ladder_floor(state, r, *variant);
                                });
                    }
                }
            }
        }

    // The 16-bit 2x upscale of 10-bit 1080p, alone and with its 8-bit copy.
    for (const bool sdr_copy : {false, true})
        for (const bool cold : {false, true}) {
            // Filled by position as width, height, sdr_copy, cold. The size is repeated as text in
            // the name on the next line, so the two must be changed together.
            const bench::hdr_upscale_run run{1920, 1080, sdr_copy, cold};
            const std::string tail = std::string(sdr_copy ? "/up2x_16_8/" : "/up2x_16/") +
                                     "1920x1080" + (cold ? "/cold" : "/hot");
            auto add_upscale = [&tail, &run](const std::string &subject, auto body) {
                register_case(subject + tail, run, body);
            };
            for (const tier &t : tiers)
                add_upscale(std::string("hdr_up_") + t.name,
                            [t](benchmark::State &state, const bench::hdr_upscale_run &r) {
                                bench::bench_hdr_upscale(state, r, t);
                            });
            // Registered with and without the 8-bit copy; the body learns which from run.sdr_copy.
            add_upscale("hdr_up_swscale", bench::bench_hdr_upscale_swscale);
            add_upscale("hdr_up_floor_write",
                        [](benchmark::State &state, const bench::hdr_upscale_run &r) {
                            bench::bench_hdr_upscale_floor(state, r, false);
                        });
            add_upscale("hdr_up_floor_stream",
                        [](benchmark::State &state, const bench::hdr_upscale_run &r) {
                            bench::bench_hdr_upscale_floor(state, r, true);
                        });
        }

    // Removes the options the benchmark library knows from argv, so whatever remains is
    // unrecognised, and the next line reports it and exits with 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Runs the registered benchmarks that pass the command line filter; the pools and library
    // records are needed only from here on.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

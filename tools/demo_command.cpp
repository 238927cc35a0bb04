// tallowmere demo: a synthetic clip through a full ladder and upscale.
#include <cstdio>

#include "commands.h"
#include "console.h"
#include "demo_clip.h"
#include "exit_codes.h"
#include "hdr_job.h"
#include "output_file.h"
#include "scale_job.h"

namespace tmcli {
namespace {

// The demo draws its clip into a Y4M file in the output folder, opens that file again by path and
// feeds it to the 8-bit or the HDR job, then prints a table of the results. The source therefore
// has to be finished and published before the reader opens it. The hdr option settles the sample
// size, the chroma tag, the reader's depth and the choice of job, and these have to agree with
// each other. A stage that fails ends the command with its status, so no later stage works on a
// partial result.
constexpr const char source_name[] = "source.y4m";
constexpr int32_t demo_peak_nits = 1000;

y4m_header demo_header(bool hdr) {
    y4m_header header;
    header.width = demo_width;
    header.height = demo_height;
    header.frame_rate = demo_frame_rate;
    header.interlace = "p";
    header.aspect = "1:1";
    header.chroma = hdr ? "420p10" : "420jpeg";
    return header;
}

// Writes the clip as DIR/source.y4m, frame by frame.
bool write_source(const std::string &dir, int32_t frames, bool hdr, console *con) {
    std::string error;
    aligned_frame frame;
    output_file file;
    const std::string line = format_y4m_header(demo_header(hdr), demo_width, demo_height);
    frame_layout layout;
    // The HDR renderer stores uint16_t samples through the plane pointers, so the planes need two
    // bytes per sample here; the same count goes to write_frame below.
    layout.sample_bytes = hdr ? 2 : 1;
    if (!frame.allocate(demo_width, demo_height, layout)) {
        con->error("out of memory allocating the demo frame");
        return false;
    }
    if (!file.open(dir, source_name, &error) || !file.write(line.data(), line.size(), &error)) {
        con->error(error);
        return false;
    }
    // These planes borrow the frame's memory. The pointers and strides stay the same for the whole
    // clip, so one setup before the loop serves every frame, and each render overwrites the last
    // one.
    fused_output planes = {};
    planes.width = frame.width;
    planes.height = frame.height;
    planes.y_stride = frame.y_stride;
    planes.uv_stride = frame.uv_stride;
    planes.y = frame.y;
    planes.u = frame.u;
    planes.v = frame.v;
    for (int32_t index = 0; index < frames; ++index) {
        if (hdr)
            render_demo_hdr_frame(frame, index, demo_peak_nits);
        else
            render_demo_frame(frame, index);
        if (!file.write_frame(planes, std::string(), &error, layout.sample_bytes)) {
            con->error(error);
            return false;
        }
    }
    // The short circuit matters: publish runs only after finish has succeeded.
    if (!file.finish(&error) || !file.publish(&error)) {
        con->error(error);
        return false;
    }
    return true;
}

}  // namespace

int demo_command(int argc, char **argv) {
    demo_options options;
    std::string error;
    switch (parse_demo_options(argc, argv, &options, &error)) {
        case parse_result::help:
            fputs(demo_help, stdout);
            return exit_success;
        case parse_result::error:
            return usage_error(error.c_str(), demo_usage);
        case parse_result::ok:
            break;
    }
    console con(options.quiet);
    install_interrupt_cleanup();
    if (!prepare_output_dir(options.output_dir, &error)) {
        con.error(error);
        return exit_bad_input;
    }
    // write_source has already reported its own error, so only the status is returned.
    if (!write_source(options.output_dir, options.frames, options.hdr, &con)) return exit_bad_input;

    const std::string source_path = options.output_dir + "/" + source_name;
    y4m_reader reader;
    y4m_header header;
    const y4m_depth depth = options.hdr ? y4m_depth::ten_bit : y4m_depth::eight_bit;
    if (!reader.open(source_path, &error) || !reader.read_header(&header, &error, depth)) {
        con.error(error);
        return exit_bad_input;
    }
    scale_options job;
    job.output_dir = options.output_dir;
    // At 512x288 the deepest step comes to 32x18, still whole in both directions.
    job.request.down_flags = FUSED_SCALE_2X | FUSED_SCALE_4X | FUSED_SCALE_8X | FUSED_SCALE_16X;
    job.request.up_levels = 1;
    job.request.tail = true;
    job_summary summary;
    int status;
    if (options.hdr) {
        // Every output in 16 and 8 bits, and the 1:1 tone-mapped copy.
        hdr_options hdr_job;
        hdr_job.common = job;
        // Both sets hold all four steps, so each step is asked for in 16 bits and in 8 bits.
        // init_hdr masks both with the steps it is given.
        hdr_job.hdr.hdr_steps = hdr_job.hdr.sdr_steps = job.request.down_flags;
        // Bit 0 is the single level that up_levels = 1 turns on, since init_hdr computes (1 << 1)
        // - 1 = 1.
        hdr_job.hdr.up_sdr_levels = 0x01;
        hdr_job.hdr.tail_sdr = true;
        hdr_job.hdr.tonemap_1x = true;
        hdr_job.hdr.peak_nits = demo_peak_nits;
        status = run_hdr_job(hdr_job, &reader, header, nullptr, &con, &summary);
    } else {
        status = run_scale_job(job, &reader, header, &con, &summary);
    }
    if (status != exit_success) return status;

    printf("tallowmere demo: %d frames of a %dx%d synthetic %sclip, %s kernels\n", options.frames,
           demo_width, demo_height, options.hdr ? "10-bit PQ " : "", summary.tier);
    // The size column is padded only when a remark follows, so rows without one have no trailing
    // blanks.
    const auto row = [](const std::string &name, int32_t width, int32_t height,
                        const char *remark) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        if (remark[0])
            printf("  %-17s %-10s%s\n", name.c_str(), size.c_str(), remark);
        else
            printf("  %-17s %s\n", name.c_str(), size.c_str());
    };
    row(source_name, demo_width, demo_height,
        options.hdr ? "  the synthetic input (C420p10, PQ, peak 1000 cd/m2)"
                    : "  the synthetic input");
    for (const job_output &out : summary.outputs)
        row(out.name, out.width, out.height,
            out.scalar_fallback ? "  scalar path (chroma width not a multiple of 32)" : "");
    printf("%s\n", format_summary(summary, options.output_dir).c_str());
    printf("look at one: ffplay %s/%s\n", options.output_dir.c_str(),
           options.hdr ? "down-4x.sdr.y4m" : "down-4x.y4m");
    return exit_success;
}

}  // namespace tmcli

// tallowmere demo: a synthetic clip through a full ladder and upscale.
#include <cstdio>

#include "commands.h"
#include "console.h"
#include "demo_clip.h"
#include "exit_codes.h"
#include "output_file.h"
#include "scale_job.h"

namespace tmcli {
namespace {

constexpr const char source_name[] = "source.y4m";

y4m_header demo_header() {
    y4m_header header;
    header.width = demo_width;
    header.height = demo_height;
    header.frame_rate = demo_frame_rate;
    header.interlace = "p";
    header.aspect = "1:1";
    header.chroma = "420jpeg";
    return header;
}

// Writes the clip as DIR/source.y4m, frame by frame.
bool write_source(const std::string &dir, int32_t frames, console *con) {
    std::string error;
    aligned_frame frame;
    output_file file;
    const std::string line = format_y4m_header(demo_header(), demo_width, demo_height);
    if (!frame.allocate(demo_width, demo_height)) {
        con->error("out of memory allocating the demo frame");
        return false;
    }
    if (!file.open(dir, source_name, &error) || !file.write(line.data(), line.size(), &error)) {
        con->error(error);
        return false;
    }
    fused_output planes = {};
    planes.width = frame.width;
    planes.height = frame.height;
    planes.y_stride = frame.y_stride;
    planes.uv_stride = frame.uv_stride;
    planes.y = frame.y;
    planes.u = frame.u;
    planes.v = frame.v;
    for (int32_t index = 0; index < frames; ++index) {
        render_demo_frame(frame, index);
        if (!file.write_frame(planes, std::string(), &error)) {
            con->error(error);
            return false;
        }
    }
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
    if (!write_source(options.output_dir, options.frames, &con)) return exit_bad_input;

    const std::string source_path = options.output_dir + "/" + source_name;
    y4m_reader reader;
    y4m_header header;
    if (!reader.open(source_path, &error) || !reader.read_header(&header, &error)) {
        con.error(error);
        return exit_bad_input;
    }
    scale_options job;
    job.output_dir = options.output_dir;
    job.request.down_flags = FUSED_SCALE_2X | FUSED_SCALE_4X | FUSED_SCALE_8X | FUSED_SCALE_16X;
    job.request.up_levels = 1;
    job.request.tail = true;
    job_summary summary;
    const int status = run_scale_job(job, &reader, header, &con, &summary);
    if (status != exit_success) return status;

    printf("tallowmere demo: %d frames of a %dx%d synthetic clip, %s kernels\n", options.frames,
           demo_width, demo_height, summary.tier);
    const auto row = [](const std::string &name, int32_t width, int32_t height,
                        const char *remark) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        if (remark[0])
            printf("  %-15s %-10s%s\n", name.c_str(), size.c_str(), remark);
        else
            printf("  %-15s %s\n", name.c_str(), size.c_str());
    };
    row(source_name, demo_width, demo_height, "  the synthetic input");
    for (const job_output &out : summary.outputs)
        row(out.name, out.width, out.height,
            out.scalar_fallback ? "  scalar path (chroma width not a multiple of 32)" : "");
    printf("%s\n", format_summary(summary, options.output_dir).c_str());
    printf("look at one: ffplay %s/down-4x.y4m\n", options.output_dir.c_str());
    return exit_success;
}

}  // namespace tmcli

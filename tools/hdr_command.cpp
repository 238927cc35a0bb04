// tallowmere hdr INPUT -o DIR [options]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "hdr_job.h"
#include "output_file.h"

namespace tmcli {
namespace {

// Sets up an HDR job from the command line: it loads the custom curve if one is chosen, opens the
// input, and fills a stream header either from the Y4M file or from the raw-format options. From
// then on both kinds of input take the same path through run_hdr_job. Curve and input errors are
// found before the job runs, so a bad argument costs no output work. The curve table lives in the
// command's own stack frame and has to stay there until the job returns.
constexpr size_t custom_curve_bytes = 1024;

// Reads the custom curve table; it must be exactly 1024 bytes.
bool read_curve(const std::string &path, uint8_t *table, std::string *error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "--curve: cannot open '" + path + "': " + strerror(errno) +
                 " (the curves are hable, reinhard, bt2390, or a 1024-byte table file)";
        return false;
    }
    struct stat info;
    // The check uses the open descriptor, not the path, so it describes the very file that is read
    // below. A directory can be opened read-only and is turned away here.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) {
        *error = "--curve: '" + path + "' is not a regular file (need a 1024-byte table)";
    } else if (static_cast<uint64_t>(info.st_size) != custom_curve_bytes) {
        *error = "--curve: '" + path + "' holds " + std::to_string(info.st_size) +
                 " bytes; a custom curve is a table of exactly 1024 bytes (entry i is the "
                 "8-bit output luma for 10-bit input luma code i)";
        ok = false;
    } else {
        size_t got = 0;
        // A read may deliver fewer bytes than asked, so the loop continues from where it stopped.
        // An interrupted call is repeated; end of file or another error leaves got short, which
        // the check below catches.
        while (got < custom_curve_bytes) {
            const ssize_t n = read(fd, table + got, custom_curve_bytes - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got != custom_curve_bytes) {
            *error = "--curve: cannot read '" + path + "'" +
                     (errno ? ": " + std::string(strerror(errno)) : "");
            ok = false;
        }
    }
    // Each path after a successful open comes through here, so the descriptor is closed once
    // whatever the outcome.
    close(fd);
    return ok;
}

}  // namespace

int hdr_command(int argc, char **argv) {
    hdr_options options;
    std::string error;
    switch (parse_hdr_options(argc, argv, &options, &error)) {
        case parse_result::help:
            fputs(hdr_help, stdout);
            return exit_success;
        case parse_result::error:
            return usage_error(error.c_str(), hdr_usage);
        case parse_result::ok:
            break;
    }
    console con(options.common.quiet);
    uint8_t custom_lut[custom_curve_bytes];
    const bool custom = options.hdr.curve == FUSED_TONEMAP_CUSTOM;
    if (custom && !read_curve(options.hdr.curve_file, custom_lut, &error)) {
        con.error(error);
        return exit_bad_input;
    }
    y4m_reader reader;
    y4m_header header;
    if (!reader.open(options.common.input, &error)) {
        con.error(error);
        return exit_bad_input;
    }
    if (options.format == input_format::y4m) {
        if (!reader.read_header(&header, &error, y4m_depth::ten_bit)) {
            con.error(error);
            return exit_bad_input;
        }
    } else {
        // Raw frames carry no header, so the one the job expects is built from the options: 16-bit
        // samples, chroma in U,V pairs, and a chroma row for each luma row only with P210.
        header.width = options.raw_width;
        header.height = options.raw_height;
        header.frame_rate = options.raw_rate;
        header.interlace = "p";
        header.layout.sample_bytes = 2;
        header.layout.interleaved = true;
        header.layout.full_chroma_rows = options.format == input_format::p210;
        if (!reader.start_raw(header.width, header.height, header.layout, &error)) {
            con.error(error);
            return exit_bad_input;
        }
    }
    install_interrupt_cleanup();
    job_summary summary;
    const int status =
        run_hdr_job(options, &reader, header, custom ? custom_lut : nullptr, &con, &summary);
    // The summary depends on the outputs recorded and not on the status, so a job that ends early
    // can still report what it listed.
    if (!summary.outputs.empty()) con.summary(format_summary(summary, options.common.output_dir));
    return status;
}

}  // namespace tmcli

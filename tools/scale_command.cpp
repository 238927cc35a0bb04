// tallowmere scale INPUT -o DIR [options]
#include <cstdio>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "output_file.h"
#include "scale_job.h"

namespace tmcli {

// Takes the scale command from its arguments to an exit status. The parsed options name the input,
// whose stream header has to be read before the job gets the reader, and the job fills the summary
// that is printed at the end.
int scale_command(int argc, char **argv) {
    scale_options options;
    std::string error;
    switch (parse_scale_options(argc, argv, &options, &error)) {
        case parse_result::help:
            fputs(scale_help, stdout);
            return exit_success;
        case parse_result::error:
            return usage_error(error.c_str(), scale_usage);
        case parse_result::ok:
            break;
    }
    console con(options.quiet);
    y4m_reader reader;
    y4m_header header;
    if (!reader.open(options.input, &error) || !reader.read_header(&header, &error)) {
        con.error(error);
        return exit_bad_input;
    }
    // Comes before the job because the job creates the temporaries that this removes on a signal.
    install_interrupt_cleanup();
    job_summary summary;
    const int status = run_scale_job(options, &reader, header, &con, &summary);
    // Also after --keep-partial kept the complete frames of a truncated input.
    if (!summary.outputs.empty()) con.summary(format_summary(summary, options.output_dir));
    return status;
}

}  // namespace tmcli

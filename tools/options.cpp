// Option parsing for scale, demo and info, and the help texts.
#include "options.h"

#include <cstring>

namespace tmcli {

const char usage_text[] =
    "usage: tallowmere scale INPUT -o DIR [--down STEPS] [--up N] [--tail] [--no-crop]\n"
    "                        [--strict-chroma] [--stdout NAME] [--keep-partial] [--quiet]\n"
    "       tallowmere demo [-o DIR] [--frames N] [--quiet]\n"
    "       tallowmere info\n"
    "       tallowmere --help | --version\n";

const char scale_usage[] =
    "usage: tallowmere scale INPUT -o DIR [--down STEPS] [--up N] [--tail] [options]"
    " (see --help)\n";
const char demo_usage[] = "usage: tallowmere demo [-o DIR] [--frames N] [--quiet]\n";
const char info_usage[] = "usage: tallowmere info\n";
const char general_usage[] = "usage: tallowmere scale|demo|info ... (see tallowmere --help)\n";

const char help_text[] =
    "tallowmere: every resized copy of a video in one pass over each frame.\n"
    "\n"
    "Commands:\n"
    "  scale INPUT -o DIR   read a Y4M clip (8-bit 4:2:0; '-' for standard input) and\n"
    "                       write one Y4M file per output into DIR\n"
    "  demo [-o DIR]        make a built-in synthetic clip and run a full ladder and\n"
    "                       upscale on it (default DIR: ./tallowmere-demo)\n"
    "  info                 show the kernel tier (and why another is off), the cache\n"
    "                       size and the environment switches\n"
    "\n"
    "Scale options:\n"
    "  --down STEPS     downscale steps of one family, comma-separated:\n"
    "                   2x,4x,8x,16x (pow2) or 1.5x,3x,6x,12x (thirds)\n"
    "  --up N           upscale levels, 0 to 5: 2x, 4x, 8x, 16x, 32x (each at most\n"
    "                   16384 samples wide and high)\n"
    "  --tail           also a 1.5x upscale of the deepest level (or of the source),\n"
    "                   named by its factor: up-1.5x, or up-3x on top of --up 1\n"
    "  --no-crop        keep the source size; steps that do not divide it are dropped\n"
    "                   (default: crop right and bottom so that every step fits)\n"
    "  --strict-chroma  drop steps whose chroma width is not a multiple of 32 instead\n"
    "                   of running them on the slower path\n"
    "  --stdout NAME    write the output NAME (down-2x, up-4x, ...) to standard\n"
    "                   output instead of DIR; -o is then needed only for others\n"
    "  --keep-partial   on a truncated input keep the complete frames (exit 1)\n"
    "  -o, --output DIR the output folder (created when missing)\n"
    "  -q, --quiet      no progress line, notes or summary; warnings and errors stay\n"
    "\n"
    "Outputs are named down-2x.y4m, up-4x.y4m, ...; the tail by its factor from\n"
    "the source (up-1.5x alone, up-3x on --up 1). They keep the input's frame rate,\n"
    "pixel aspect and chroma tag; interlaced input gives progressive outputs. An\n"
    "output path that already is a FIFO is written straight into (mkfifo\n"
    "out/down-2x.y4m, start the encoder on it, then run the tool). A source of odd\n"
    "width or height loses its right column or bottom row.\n"
    "\n"
    "Exit status: 0 success, 1 bad usage or input (also a truncated input kept\n"
    "with --keep-partial), 2 the library refused the configuration. A requested\n"
    "output the library cannot make (too small, not exact, over the size cap) is\n"
    "named in a warning and the others are written.\n"
    "\n"
    "Environment: TALLOWMERE_FORCE_SCALAR (non-empty: scalar kernels only),\n"
    "TALLOWMERE_NO_AVX512 (non-empty: no AVX-512 kernels).\n"
    "\n"
    "Example:\n"
    "  ffmpeg -i in.mp4 -f yuv4mpegpipe -pix_fmt yuv420p - | \\\n"
    "      tallowmere scale - --down 2x,4x,8x --up 1 -o out\n";

const char scale_help[] =
    "usage: tallowmere scale INPUT -o DIR [--down STEPS] [--up N] [--tail] [--no-crop]\n"
    "                        [--strict-chroma] [--stdout NAME] [--keep-partial] [--quiet]\n"
    "\n"
    "INPUT is a Y4M file, or '-' for standard input, in 8-bit 4:2:0 (C420, C420jpeg,\n"
    "C420mpeg2, C420paldv, or no C tag).\n"
    "  --down STEPS     2x,4x,8x,16x or 1.5x,3x,6x,12x (one family)\n"
    "  --up N           upscale levels 0 to 5 (2x ... 32x)\n"
    "  --tail           1.5x upscale of the deepest level (or of the source)\n"
    "  --no-crop        no crop-to-fit\n"
    "  --strict-chroma  drop steps whose chroma width is not a multiple of 32\n"
    "  --stdout NAME    write output NAME (down-2x, up-4x, ...) to standard output\n"
    "  --keep-partial   on a truncated input keep the complete frames (exit 1)\n"
    "  -o, --output DIR output folder (an existing FIFO there is written into)\n"
    "  -q, --quiet      no progress line, notes or summary\n";

const char demo_help[] =
    "usage: tallowmere demo [-o DIR] [--frames N] [--quiet]\n"
    "\n"
    "Makes a synthetic 512x288 clip (moving gradients, edges and text), writes it to\n"
    "DIR/source.y4m, runs the 2x,4x,8x,16x ladder, a 2x upscale and the 1.5x tail on\n"
    "it and writes every output next to it. DIR defaults to ./tallowmere-demo;\n"
    "--frames defaults to 24, one second (1 to 10000).\n";

const char info_help[] =
    "usage: tallowmere info\n"
    "\n"
    "Shows the kernel tier this machine gets, the largest cache size found and the\n"
    "environment switches in effect.\n";

namespace {

// Walks argv, splitting "--name=value" and handing out option values.
class arg_cursor {
  public:
    arg_cursor(int argc, char **argv) : argc_(argc), argv_(argv) {}
    bool done() const { return index_ >= argc_; }
    // The next argument; for "--name=value" sets the attached value.
    std::string next() {
        std::string arg = argv_[index_++];
        attached_.clear();
        has_attached_ = false;
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            attached_ = arg.substr(equals + 1);
            has_attached_ = true;
            arg.resize(equals);
        }
        return arg;
    }
    bool value(const std::string &option, std::string *out, std::string *error) {
        if (has_attached_) {
            *out = attached_;
            has_attached_ = false;
            return true;
        }
        if (index_ >= argc_) {
            *error = "option " + option + " needs a value";
            return false;
        }
        *out = argv_[index_++];
        return true;
    }
    bool has_unused_value(const std::string &option, std::string *error) {
        if (!has_attached_) return false;
        *error = "option " + option + " takes no value";
        return true;
    }

  private:
    int argc_;
    char **argv_;
    int index_ = 1;
    std::string attached_;
    bool has_attached_ = false;
};

// A decimal count in [min, max]; nothing else (no sign, no spaces).
bool parse_count(const std::string &text, int32_t min, int32_t max, int32_t *value) {
    if (text.empty() || text.size() > 9) return false;
    int32_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    if (result < min || result > max) return false;
    *value = result;
    return true;
}

constexpr uint32_t pow2_family = FUSED_SCALE_2X | FUSED_SCALE_4X | FUSED_SCALE_8X | FUSED_SCALE_16X;

}  // namespace

std::string step_label(const fused_scale_step &step) {
    // Ratios are num/den = 1/n or 2/3: the factor is den/num, at most one decimal.
    const uint32_t tenths = step.den * 10 / step.num;
    std::string label = std::to_string(tenths / 10);
    if (tenths % 10) label += "." + std::to_string(tenths % 10);
    return label + "x";
}

bool parse_step_list(const std::string &list, uint32_t *flags, std::string *error) {
    // Adds to the steps already chosen, so --down may be repeated.
    uint32_t result = *flags;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty() && item.back() != 'x' && item.back() != 'X') item += 'x';
        if (!item.empty()) item.back() = 'x';
        uint32_t flag = 0;
        for (const fused_scale_step &step : fused_scale_steps)
            if (item == step_label(step)) flag = step.flag;
        if (!flag) {
            *error = "--down: unknown step '" + list.substr(start, comma - start) +
                     "' (steps: 2x,4x,8x,16x or 1.5x,3x,6x,12x)";
            return false;
        }
        result |= flag;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if ((result & pow2_family) && (result & ~pow2_family)) {
        *error =
            "--down mixes the two families: use steps from 2x,4x,8x,16x or from "
            "1.5x,3x,6x,12x";
        return false;
    }
    *flags = result;
    return true;
}

parse_result parse_scale_options(int argc, char **argv, scale_options *options,
                                 std::string *error) {
    arg_cursor args(argc, argv);
    bool have_input = false, only_positional = false;
    while (!args.done()) {
        const std::string arg = args.next();
        std::string value;
        if (only_positional || arg == "-" || arg.empty() || arg[0] != '-') {
            if (have_input) {
                *error = "more than one INPUT given ('" + options->input + "' and '" + arg + "')";
                return parse_result::error;
            }
            options->input = arg;
            have_input = true;
        } else if (arg == "--") {
            only_positional = true;
        } else if (arg == "-h" || arg == "--help") {
            return parse_result::help;
        } else if (arg == "-o" || arg == "--output") {
            if (!args.value(arg, &options->output_dir, error)) return parse_result::error;
        } else if (arg == "--down") {
            if (!args.value(arg, &value, error) ||
                !parse_step_list(value, &options->request.down_flags, error))
                return parse_result::error;
        } else if (arg == "--up") {
            if (!args.value(arg, &value, error)) return parse_result::error;
            if (!parse_count(value, 0, 5, &options->request.up_levels)) {
                *error = "--up takes a number of levels from 0 to 5, not '" + value + "'";
                return parse_result::error;
            }
        } else if (arg == "--stdout") {
            if (!args.value(arg, &value, error)) return parse_result::error;
            if (value.size() >= 4 && value.compare(value.size() - 4, 4, ".y4m") == 0)
                value.resize(value.size() - 4);
            if (value.empty()) {
                *error = "--stdout needs an output name such as down-2x";
                return parse_result::error;
            }
            options->stdout_name = value;
        } else if (arg == "--tail" || arg == "--no-crop" || arg == "--strict-chroma" ||
                   arg == "--keep-partial" || arg == "-q" || arg == "--quiet") {
            if (args.has_unused_value(arg, error)) return parse_result::error;
            bool &flag = arg == "--tail"            ? options->request.tail
                         : arg == "--no-crop"       ? options->request.no_crop
                         : arg == "--strict-chroma" ? options->request.strict_chroma
                         : arg == "--keep-partial"  ? options->keep_partial
                                                    : options->quiet;
            flag = true;
        } else {
            *error = "unknown option '" + arg + "' for scale";
            return parse_result::error;
        }
    }
    if (!have_input) {
        *error = "scale needs an INPUT (a Y4M file, or - for standard input)";
        return parse_result::error;
    }
    if (options->output_dir.empty() && options->stdout_name.empty()) {
        *error = "scale needs an output folder: -o DIR";
        return parse_result::error;
    }
    const scale_request &r = options->request;
    if (!r.down_flags && !r.up_levels && !r.tail) {
        *error = "nothing to do: give --down, --up or --tail";
        return parse_result::error;
    }
    return parse_result::ok;
}

parse_result parse_demo_options(int argc, char **argv, demo_options *options, std::string *error) {
    arg_cursor args(argc, argv);
    while (!args.done()) {
        const std::string arg = args.next();
        std::string value;
        if (arg == "-h" || arg == "--help") {
            return parse_result::help;
        } else if (arg == "-o" || arg == "--output") {
            if (!args.value(arg, &options->output_dir, error)) return parse_result::error;
        } else if (arg == "--frames") {
            if (!args.value(arg, &value, error)) return parse_result::error;
            if (!parse_count(value, 1, 10000, &options->frames)) {
                *error = "--frames takes a number from 1 to 10000, not '" + value + "'";
                return parse_result::error;
            }
        } else if (arg == "-q" || arg == "--quiet") {
            if (args.has_unused_value(arg, error)) return parse_result::error;
            options->quiet = true;
        } else {
            *error = "unexpected argument '" + arg + "' for demo";
            return parse_result::error;
        }
    }
    if (options->output_dir.empty()) {
        *error = "the output folder name is empty";
        return parse_result::error;
    }
    return parse_result::ok;
}

parse_result parse_info_options(int argc, char **argv, std::string *error) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) return parse_result::help;
        *error = std::string("unexpected argument '") + argv[i] + "' for info";
        return parse_result::error;
    }
    return parse_result::ok;
}

}  // namespace tmcli

// Option parsing for scale, demo and info, and the help texts.
#include "options.h"

#include <cstring>

namespace tmcli {

// main prints this to stderr when no command is given, and after help_text when help is asked for.
const char usage_text[] =
    "usage: tallowmere scale INPUT -o DIR [--down STEPS] [--up N] [--tail] [--no-crop]\n"
    "                        [--strict-chroma] [--stdout NAME] [--keep-partial] [--quiet]\n"
    "       tallowmere hdr INPUT -o DIR [--down STEPS] [--hdr STEPS] [--sdr STEPS] [options]\n"
    "       tallowmere demo [-o DIR] [--frames N] [--hdr] [--quiet]\n"
    "       tallowmere info\n"
    "       tallowmere --help | --version\n";

// The short usage strings below must end with a newline, because usage_error prints them last and
// adds none.
const char scale_usage[] =
    "usage: tallowmere scale INPUT -o DIR [--down STEPS] [--up N] [--tail] [options]"
    " (see --help)\n";
const char hdr_usage[] =
    "usage: tallowmere hdr INPUT -o DIR [--down STEPS] [--hdr STEPS] [--sdr STEPS] [--up N]"
    " [options] (see hdr --help)\n";
const char demo_usage[] = "usage: tallowmere demo [-o DIR] [--frames N] [--hdr] [--quiet]\n";
const char info_usage[] = "usage: tallowmere info\n";
const char general_usage[] = "usage: tallowmere scale|hdr|demo|info ... (see tallowmere --help)\n";

// The limits and step names quoted in the help texts are written out by hand. The parsers below
// hold the values that count, so a change to a range there needs the same change here.
const char help_text[] =
    "tallowmere: every resized copy of a video in one pass over each frame.\n"
    "\n"
    "Commands:\n"
    "  scale INPUT -o DIR   read a Y4M clip (8-bit 4:2:0; '-' for standard input) and\n"
    "                       write one Y4M file per output into DIR\n"
    "  hdr INPUT -o DIR     the same for 10-bit PQ or HLG video (Y4M C420p10 or\n"
    "                       C422p10, or raw p010/p210), with 16-bit outputs and 8-bit\n"
    "                       tone-mapped ones (see tallowmere hdr --help)\n"
    "  demo [-o DIR]        make a built-in synthetic clip and run a full ladder and\n"
    "                       upscale on it (default DIR: ./tallowmere-demo; --hdr: a\n"
    "                       10-bit PQ clip through the HDR pipeline)\n"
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

// The option list here matches parse_hdr_options together with the shared options of
// parse_common_option; a new option needs an entry in both the parser and this text.
const char hdr_help[] =
    "usage: tallowmere hdr INPUT -o DIR [--down STEPS] [--hdr STEPS] [--sdr STEPS] [--up N]\n"
    "                      [--up-sdr LEVELS] [--tail] [--tail-sdr] [--tonemap-1x] [options]\n"
    "\n"
    "INPUT is a file, or '-' for standard input: 10-bit Y4M (C420p10 or C422p10,\n"
    "16-bit little-endian samples), or with --format raw semi-planar frames.\n"
    "  --format p010|p210  raw 4:2:0 or 4:2:2 frames, Y then interleaved U,V, each\n"
    "                   sample in the high 10 bits of a 16-bit little-endian word\n"
    "                   (as ffmpeg's -pix_fmt p010le writes them); the tool shifts\n"
    "                   them down to the low 10 bits the library reads\n"
    "  --size WxH       raw input: the frame size (even)\n"
    "  --rate N/D       raw input: the frame rate written to the outputs\n"
    "  --down STEPS     2x,4x,8x,16x or 1.5x,3x,6x,12x (one family)\n"
    "  --hdr STEPS      steps with a 16-bit output (default: every step; none: no step)\n"
    "  --sdr STEPS      steps with an 8-bit tone-mapped output (default: every step)\n"
    "  --up N           upscale levels 0 to 5 (2x ... 32x), 16-bit\n"
    "  --up-sdr LEVELS  levels that also get an 8-bit copy: 2x,4x,... or all\n"
    "  --tail           1.5x upscale of the deepest level (or of the source)\n"
    "  --tail-sdr       the tail also gets an 8-bit copy\n"
    "  --tonemap-1x     an 8-bit tone-mapped copy of the whole source\n"
    "  --transfer pq|hlg                      source transfer (default pq)\n"
    "  --curve hable|reinhard|bt2390|FILE     tone curve (default hable); FILE is a\n"
    "                   table of exactly 1024 bytes: entry i is the 8-bit output luma\n"
    "                   for 10-bit input luma code i\n"
    "  --peak NITS      source peak luminance (default 1000)\n"
    "  --target NITS    SDR reference white (default 100)\n"
    "  --src-range limited|full               source range (default limited)\n"
    "  --dst-range limited|full               8-bit output range (default limited)\n"
    "  --no-crop, --strict-chroma, --stdout NAME, --keep-partial, -o DIR, -q\n"
    "                   as for scale\n"
    "\n"
    "Outputs: down-2x.hdr.y4m (C420p10, 16-bit samples) and down-2x.sdr.y4m (C420,\n"
    "8-bit), up-2x.hdr.y4m, up-2x.sdr.y4m, the tail by its factor (up-3x.hdr.y4m on\n"
    "--up 1), tonemap-1x.y4m; every output is 4:2:0, also from 4:2:2 input. Samples\n"
    "above 1023 are accepted: the scaling carries the 16-bit values through, tone\n"
    "mapping reads their low 10 bits.\n"
    "\n"
    "Example:\n"
    "  ffmpeg -i hdr.mkv -f yuv4mpegpipe -pix_fmt yuv420p10le -strict -1 - | \\\n"
    "      tallowmere hdr - --down 2x,4x --tonemap-1x -o out\n";

// The frame range repeats the one in parse_demo_options. The defaults are not set by that parser,
// which only overwrites what the user gives.
const char demo_help[] =
    "usage: tallowmere demo [-o DIR] [--frames N] [--hdr] [--quiet]\n"
    "\n"
    "Makes a synthetic 512x288 clip (moving gradients, edges and text), writes it to\n"
    "DIR/source.y4m, runs the 2x,4x,8x,16x ladder, a 2x upscale and the 1.5x tail on\n"
    "it and writes every output next to it. DIR defaults to ./tallowmere-demo;\n"
    "--frames defaults to 24, one second (1 to 10000).\n"
    "With --hdr the clip is 10-bit PQ (a moving gradient ramp and colour bars up to\n"
    "the 1000 cd/m2 peak), and every step, the 2x level and the tail get 16-bit and\n"
    "8-bit tone-mapped outputs, with the 1:1 tone-mapped copy.\n";

const char info_help[] =
    "usage: tallowmere info\n"
    "\n"
    "Shows the kernel tier this machine gets, the largest cache size found and the\n"
    "environment switches in effect.\n";

namespace {

// Walks argv, splitting "--name=value" and handing out option values.
class arg_cursor {
  public:
    // Keeps a pointer to argv without copying it, so argv must outlive the cursor.
    arg_cursor(int argc, char **argv) : argc_(argc), argv_(argv) {}
    bool done() const { return index_ >= argc_; }
    // The next argument; for "--name=value" sets the attached value.
    std::string next() {
        // Has no bounds check of its own: call it only while done() is false.
        std::string arg = argv_[index_++];
        // Forgets the previous option's attached value, so that it cannot be taken for this one's.
        attached_.clear();
        has_attached_ = false;
        // The split is at the first '=', so "--curve=a=b" gives the option "--curve" and the value
        // "a=b". Only arguments with two dashes are split: "-o=out" stays whole and is then not
        // recognised as -o.
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            attached_ = arg.substr(equals + 1);
            has_attached_ = true;
            arg.resize(equals);
        }
        return arg;
    }
    // Takes the attached value if there is one, else the next argument whatever it looks like: "-o
    // --quiet" names a folder "--quiet". Returns false with `error` set when the arguments have
    // run out.
    bool value(const std::string &option, std::string *out, std::string *error) {
        if (has_attached_) {
            *out = attached_;
            // An attached value is handed out once; a second call would go on to the next
            // argument.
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
    // The sense is the reverse of value(): true means failure, as for "--tail=1", and `error` is
    // set.
    bool has_unused_value(const std::string &option, std::string *error) {
        if (!has_attached_) return false;
        *error = "option " + option + " takes no value";
        return true;
    }

  private:
    int argc_;
    char **argv_;
    // Starts after argv[0], which holds the command name.
    int index_ = 1;
    std::string attached_;
    // Kept apart from the text because "--stdout=" attaches an empty value, which is not the same
    // as attaching none.
    bool has_attached_ = false;
};

// A decimal count in [min, max]; nothing else (no sign, no spaces).
bool parse_count(const std::string &text, int32_t min, int32_t max, int32_t *value) {
    // Nine digits give at most 999999999, which fits in int32_t, so the sum below cannot overflow.
    // Leading zeros count towards the nine: "007" is 7, but ten zeros are refused.
    if (text.empty() || text.size() > 9) return false;
    int32_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    // `value` is written only after this check, so a refused text leaves the caller's number as it
    // was.
    if (result < min || result > max) return false;
    *value = result;
    return true;
}

// Any step flag outside this mask counts as the other family (1.5x, 3x, 6x, 12x). Mixing is
// therefore found by testing the flags against the mask and against its complement.
constexpr uint32_t pow2_family = FUSED_SCALE_2X | FUSED_SCALE_4X | FUSED_SCALE_8X | FUSED_SCALE_16X;

}  // namespace

// These labels are more than display text: parse_step_list matches user input against them, and
// plan_outputs uses them to find the messages about a step.
std::string step_label(const fused_scale_step &step) {
    // Ratios are num/den = 1/n or 2/3: the factor is den/num, at most one decimal.
    const uint32_t tenths = step.den * 10 / step.num;
    std::string label = std::to_string(tenths / 10);
    if (tenths % 10) label += "." + std::to_string(tenths % 10);
    return label + "x";
}

// Both error texts must begin with "--down", because parse_hdr_options cuts off those six
// characters and puts its own option name there. On failure `flags` is left unchanged.
bool parse_step_list(const std::string &list, uint32_t *flags, std::string *error) {
    // Adds to the steps already chosen, so --down may be repeated.
    uint32_t result = *flags;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The two lines accept "4", "4x" and "4X" alike: a missing letter is appended, then the
        // last one is made lower case, as the labels have it.
        if (!item.empty() && item.back() != 'x' && item.back() != 'X') item += 'x';
        if (!item.empty()) item.back() = 'x';
        uint32_t flag = 0;
        for (const fused_scale_step &step : fused_scale_steps)
            if (item == step_label(step)) flag = step.flag;
        // An empty item matches no label, so "2x,,4x" and a trailing comma end here as well. For
        // the last item `comma` is npos and the length in the message is huge, which substr limits
        // to the end of the text.
        if (!flag) {
            *error = "--down: unknown step '" + list.substr(start, comma - start) +
                     "' (steps: 2x,4x,8x,16x or 1.5x,3x,6x,12x)";
            return false;
        }
        // Naming a step twice changes nothing, as its bit is already set.
        result |= flag;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // `result` includes the steps of earlier calls, so "--down 2x --down 3x" fails on the second
    // option.
    if ((result & pow2_family) && (result & ~pow2_family)) {
        *error =
            "--down mixes the two families: use steps from 2x,4x,8x,16x or from "
            "1.5x,3x,6x,12x";
        return false;
    }
    *flags = result;
    return true;
}

namespace {

// not_common leaves the argument to the command's own options; failed means that the error text is
// already set.
enum class common_result { handled, not_common, failed };

// The options scale and hdr share: INPUT, -o, the steps, levels and tail,
// --no-crop, --strict-chroma, --stdout, --keep-partial and --quiet.
common_result parse_common_option(const std::string &arg, arg_cursor *args, bool *have_input,
                                  bool *only_positional, scale_options *options,
                                  std::string *error) {
    std::string value;
    // A lone "-" is an INPUT, not an option, and so is an empty argument. After "--" everything is
    // taken as INPUT, even a name that starts with a dash.
    if (*only_positional || arg == "-" || arg.empty() || arg[0] != '-') {
        if (*have_input) {
            *error = "more than one INPUT given ('" + options->input + "' and '" + arg + "')";
            return common_result::failed;
        }
        options->input = arg;
        *have_input = true;
    } else if (arg == "--") {
        *only_positional = true;
    } else if (arg == "-o" || arg == "--output") {
        // Written straight into the options, so a repeated -o replaces the earlier folder.
        if (!args->value(arg, &options->output_dir, error)) return common_result::failed;
    } else if (arg == "--down") {
        if (!args->value(arg, &value, error) ||
            !parse_step_list(value, &options->request.down_flags, error))
            return common_result::failed;
    } else if (arg == "--up") {
        if (!args->value(arg, &value, error)) return common_result::failed;
        // The upper limit of 5 matches the five whole levels, 2x to 32x, that upscale_name and
        // parse_level_list know.
        if (!parse_count(value, 0, 5, &options->request.up_levels)) {
            *error = "--up takes a number of levels from 0 to 5, not '" + value + "'";
            return common_result::failed;
        }
    } else if (arg == "--stdout") {
        if (!args->value(arg, &value, error)) return common_result::failed;
        // Lets the file name stand for the output name: "down-2x.y4m" becomes "down-2x", the form
        // that open_outputs compares. A bare ".y4m" is left empty and refused below.
        if (value.size() >= 4 && value.compare(value.size() - 4, 4, ".y4m") == 0)
            value.resize(value.size() - 4);
        if (value.empty()) {
            *error = "--stdout needs an output name such as down-2x";
            return common_result::failed;
        }
        // Whether an output of this name exists is not known until the job is planned, so
        // open_outputs checks it.
        options->stdout_name = value;
    } else if (arg == "--tail" || arg == "--no-crop" || arg == "--strict-chroma" ||
               arg == "--keep-partial" || arg == "-q" || arg == "--quiet") {
        if (args->has_unused_value(arg, error)) return common_result::failed;
        // The last arm catches whatever is not named before it. A flag added to the condition
        // above but not here would silently set `quiet`.
        bool &flag = arg == "--tail"            ? options->request.tail
                     : arg == "--no-crop"       ? options->request.no_crop
                     : arg == "--strict-chroma" ? options->request.strict_chroma
                     : arg == "--keep-partial"  ? options->keep_partial
                                                : options->quiet;
        flag = true;
    } else {
        // Nothing has been taken from the cursor at this point, so a value attached to the
        // argument is still there for the caller to read.
        return common_result::not_common;
    }
    return common_result::handled;
}

// What every job needs once all options are read.
bool check_common(const char *command, bool have_input, const scale_options &options,
                  std::string *error) {
    // Runs after the loop because options may come in any order, with INPUT last or first.
    if (!have_input) {
        *error = std::string(command) + " needs an INPUT (a Y4M file, or - for standard input)";
        return false;
    }
    // Either destination will do here. Whether --stdout alone covers all outputs depends on the
    // plan and is decided in open_outputs.
    if (options.output_dir.empty() && options.stdout_name.empty()) {
        *error = std::string(command) + " needs an output folder: -o DIR";
        return false;
    }
    return true;
}

// One of `names` (a null-terminated list); its index, or -1.
int pick(const std::string &value, const char *const *names) {
    // Callers cast the index to an enum or pass it on as a number, so the order of the names
    // carries meaning. The match is exact, including case.
    for (int i = 0; names[i]; ++i)
        if (value == names[i]) return i;
    return -1;
}

// "WxH" with both even, from 2 to the size limit.
bool parse_size(const std::string &text, int32_t *width, int32_t *height) {
    const size_t x = text.find('x');
    // Must return here: npos + 1 wraps to 0, so the height would be read from the start of the
    // text.
    if (x == std::string::npos) return false;
    // A second 'x' falls into the height text and fails there as a non-digit. The width may
    // already be stored when the height is refused, so use the pair only on success.
    return parse_count(text.substr(0, x), 2, 16384, width) &&
           parse_count(text.substr(x + 1), 2, 16384, height) && *width % 2 == 0 && *height % 2 == 0;
}

// "N/D" or "N:D", both positive; stored as "N:D".
bool parse_rate(const std::string &text, std::string *rate) {
    // Either separator is accepted, but a bare "25" is not. "30000/1001" is stored as
    // "30000:1001"; the fraction is not reduced, so "50/2" stays "50:2".
    const size_t slash = text.find_first_of("/:");
    int32_t num = 0, den = 0;
    if (slash == std::string::npos || !parse_count(text.substr(0, slash), 1, 999999999, &num) ||
        !parse_count(text.substr(slash + 1), 1, 999999999, &den))
        return false;
    *rate = std::to_string(num) + ":" + std::to_string(den);
    return true;
}

// "2x,4x" as upscale levels (bits 0..4 for 2x..32x), or "all" (every level
// --up makes; masked once all options are read).
bool parse_level_list(const std::string &list, uint32_t *levels) {
    // Sets all five bits without regard to --up, which may come later on the command line;
    // parse_hdr_options narrows them at the end.
    if (list == "all") {
        *levels = 0x1F;
        return true;
    }
    // Starts from nothing, unlike parse_step_list, so a repeated --up-sdr replaces the earlier
    // list.
    uint32_t result = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The letter is optional: "8x", "8X" and "8" name the same level.
        if (!item.empty() && (item.back() == 'x' || item.back() == 'X')) item.pop_back();
        int level = -1;
        // Level i has the factor 2 << i, so "8" is found at i = 2. The list "2x,8x" then gives
        // bits 0 and 2, the value 5.
        for (int i = 0; i < 5; ++i)
            if (item == std::to_string(2 << i)) level = i;
        // An empty item also ends here. `levels` stays untouched, and the caller writes the error
        // text.
        if (level < 0) return false;
        result |= 1u << level;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *levels = result;
    return true;
}

}  // namespace

parse_result parse_scale_options(int argc, char **argv, scale_options *options,
                                 std::string *error) {
    arg_cursor args(argc, argv);
    bool have_input = false, only_positional = false;
    while (!args.done()) {
        const std::string arg = args.next();
        // Help takes effect as soon as it is reached, without checking the rest; an error in an
        // earlier argument is reported first. After "--" the same text is an INPUT name.
        if (!only_positional && (arg == "-h" || arg == "--help")) return parse_result::help;
        switch (parse_common_option(arg, &args, &have_input, &only_positional, options, error)) {
            case common_result::handled:
                // Goes on with the while loop, as `continue` is not caught by the switch.
                continue;
            case common_result::failed:
                return parse_result::error;
            case common_result::not_common:
                *error = "unknown option '" + arg + "' for scale";
                return parse_result::error;
        }
    }
    if (!check_common("scale", have_input, *options, error)) return parse_result::error;
    const scale_request &r = options->request;
    // "--up 0" counts as no upscale, so on its own it ends here too.
    if (!r.down_flags && !r.up_levels && !r.tail) {
        *error = "nothing to do: give --down, --up or --tail";
        return parse_result::error;
    }
    return parse_result::ok;
}

parse_result parse_hdr_options(int argc, char **argv, hdr_options *options, std::string *error) {
    // The order in these four tables must match the numbers that the indexes are turned into
    // below: input_format for the first, the values of the transfer, curve and range fields for
    // the others.
    static const char *const formats[] = {"y4m", "p010", "p210", nullptr};
    static const char *const transfers[] = {"pq", "hlg", nullptr};
    static const char *const curves[] = {"hable", "reinhard", "bt2390", nullptr};
    static const char *const ranges[] = {"limited", "full", nullptr};
    arg_cursor args(argc, argv);
    bool have_input = false, only_positional = false, have_size = false;
    hdr_request &r = options->hdr;
    while (!args.done()) {
        const std::string arg = args.next();
        if (!only_positional && (arg == "-h" || arg == "--help")) return parse_result::help;
        // The shared options are tried first and fill options->common; what is left over belongs
        // to hdr and mostly fills `r`.
        const common_result common =
            parse_common_option(arg, &args, &have_input, &only_positional, &options->common, error);
        if (common == common_result::handled) continue;
        if (common == common_result::failed) return parse_result::error;
        std::string value;
        // The two flags without a value are told apart first, so that the value can be fetched in
        // one place for all the others.
        const bool takes_value = arg != "--tail-sdr" && arg != "--tonemap-1x";
        if (takes_value) {
            // Unknown options have to be refused before a value is fetched, or the message would
            // complain of a missing value. A new option must be added to this list and get a
            // branch of its own below, as the last branch takes whatever remains.
            if (arg != "--hdr" && arg != "--sdr" && arg != "--up-sdr" && arg != "--format" &&
                arg != "--size" && arg != "--rate" && arg != "--transfer" && arg != "--curve" &&
                arg != "--peak" && arg != "--target" && arg != "--src-range" &&
                arg != "--dst-range") {
                *error = "unknown option '" + arg + "' for hdr";
                return parse_result::error;
            }
            if (!args.value(arg, &value, error)) return parse_result::error;
        } else if (args.has_unused_value(arg, error)) {
            return parse_result::error;
        }
        int index = 0;
        if (arg == "--tail-sdr") {
            r.tail_sdr = true;
        } else if (arg == "--tonemap-1x") {
            r.tonemap_1x = true;
        } else if (arg == "--hdr" || arg == "--sdr") {
            // The given mark is set for "none" as well. That is how "--hdr none" differs from
            // leaving the option out, which would select every requested step further down.
            uint32_t &steps = arg == "--hdr" ? r.hdr_steps : r.sdr_steps;
            (arg == "--hdr" ? r.hdr_given : r.sdr_given) = true;
            if (value != "none") {
                // The list parser words its errors for --down, so they go to a separate string
                // first: "--down: unknown step '5x'" loses six characters and becomes "--hdr:
                // unknown step '5x'".
                std::string list_error;
                if (!parse_step_list(value, &steps, &list_error)) {
                    *error = arg + list_error.substr(6);  // "--down: ..." names the option
                    return parse_result::error;
                }
            }
        } else if (arg == "--up-sdr") {
            // Remembered apart from the bits because "all" depends on --up; a later --up-sdr with
            // a plain list sets it back to false.
            r.up_sdr_all = value == "all";
            if (!parse_level_list(value, &r.up_sdr_levels)) {
                *error = "--up-sdr takes upscale levels such as 2x,4x (2x ... 32x) or all, not '" +
                         value + "'";
                return parse_result::error;
            }
        } else if (arg == "--format") {
            if ((index = pick(value, formats)) < 0) {
                *error = "--format takes y4m, p010 or p210, not '" + value + "'";
                return parse_result::error;
            }
            // The cast needs the enumerators of input_format in the order of `formats`.
            options->format = static_cast<input_format>(index);
        } else if (arg == "--size") {
            if (!parse_size(value, &options->raw_width, &options->raw_height)) {
                *error =
                    "--size takes WIDTHxHEIGHT, both even, from 2 to 16384, not '" + value + "'";
                return parse_result::error;
            }
            // Needed to tell a missing --size from a given one after the loop; for --rate the
            // stored text serves, as it is never empty once set.
            have_size = true;
        } else if (arg == "--rate") {
            if (!parse_rate(value, &options->raw_rate)) {
                *error =
                    "--rate takes a frame rate N/D such as 25/1 or 30000/1001, not '" + value + "'";
                return parse_result::error;
            }
        } else if (arg == "--transfer") {
            if ((index = pick(value, transfers)) < 0) {
                *error = "--transfer takes pq or hlg, not '" + value + "'";
                return parse_result::error;
            }
            r.transfer = static_cast<uint32_t>(index);
        } else if (arg == "--curve") {
            // The built-in names are tried first, so a table file called "hable" has to be given
            // with a path, such as ./hable.
            index = pick(value, curves);
            if (index >= 0) {
                r.curve = static_cast<uint32_t>(index);
            } else if (value.empty()) {
                *error = "--curve takes hable, reinhard, bt2390 or the path of a 1024-byte table";
                return parse_result::error;
            } else {
                r.curve = FUSED_TONEMAP_CUSTOM;
                // Only the path is stored; the table is neither opened nor measured while options
                // are parsed.
                r.curve_file = value;
            }
        } else if (arg == "--peak" || arg == "--target") {
            // Both options share one range and one message, and the reference selects the field.
            // parse_count leaves it alone when the text is refused.
            int32_t &nits = arg == "--peak" ? r.peak_nits : r.target_nits;
            if (!parse_count(value, 1, 10000, &nits)) {
                *error = arg + " takes a luminance in cd/m2 from 1 to 10000, not '" + value + "'";
                return parse_result::error;
            }
        } else {  // --src-range, --dst-range
            if ((index = pick(value, ranges)) < 0) {
                *error = arg + " takes limited or full, not '" + value + "'";
                return parse_result::error;
            }
            (arg == "--src-range" ? r.src_range : r.dst_range) = static_cast<uint32_t>(index);
        }
    }
    // Checks that involve more than one option wait until here, since their order on the command
    // line is free.
    if (!check_common("hdr", have_input, options->common, error)) return parse_result::error;
    // A Y4M header carries its own size and rate, so giving them as options is refused instead of
    // being ignored.
    if (options->format == input_format::y4m && (have_size || !options->raw_rate.empty())) {
        *error = "--size and --rate are for raw input: give --format p010 or p210";
        return parse_result::error;
    }
    // Raw frames have no header at all: without the size the frames could not be told apart, and
    // the outputs would have no rate.
    if (options->format != input_format::y4m && (!have_size || options->raw_rate.empty())) {
        *error = "raw input (--format p010 or p210) needs --size WxH and --rate N/D";
        return parse_result::error;
    }
    scale_request &common = options->common.request;
    // Steps named only in --hdr or --sdr are requested too; each kind
    // defaults to every requested step.
    uint32_t steps = common.down_flags | r.hdr_steps | r.sdr_steps;
    // parse_step_list compares steps within one option only. "--hdr 2x --sdr 3x" passes there
    // twice, and the mix shows up only in the union.
    if ((steps & pow2_family) && (steps & ~pow2_family)) {
        *error =
            "--down, --hdr and --sdr mix the two families: use steps from 2x,4x,8x,16x or "
            "from 1.5x,3x,6x,12x";
        return parse_result::error;
    }
    // The planner takes its steps from down_flags, so steps named only in --hdr or --sdr must be
    // added to it.
    common.down_flags = steps;
    // With "--down 2x,4x --sdr 2x" both steps get a 16-bit output, and only 2x gets an 8-bit one.
    if (!r.hdr_given) r.hdr_steps = steps;
    if (!r.sdr_given) r.sdr_steps = steps;
    // One bit for each level made: --up 3 gives 7, for 2x, 4x and 8x, and --up 0 gives 0.
    const uint32_t levels = (1u << common.up_levels) - 1u;
    // Has to come before the check below, which would otherwise refuse the five bits of "all"
    // whenever --up is less than 5. With --up 0, "all" quietly selects nothing.
    if (r.up_sdr_all) r.up_sdr_levels = levels;
    // With "--up 1 --up-sdr 4x" the mask is 1 and the request is 2, so one bit is left over and
    // the options are refused.
    if (r.up_sdr_levels & ~levels) {
        *error = "--up-sdr names a level that --up " + std::to_string(common.up_levels) +
                 " does not make";
        return parse_result::error;
    }
    if (r.tail_sdr && !common.tail) {
        *error = "--tail-sdr needs --tail";
        return parse_result::error;
    }
    // Tests the two kinds of step output and not down_flags, because "--down 2x --hdr none --sdr
    // none" requests a step but writes nothing. The 8-bit upscale copies need no test, as they
    // require a level or the tail.
    if (!r.hdr_steps && !r.sdr_steps && !common.up_levels && !common.tail && !r.tonemap_1x) {
        *error = "nothing to do: give --down, --hdr, --sdr, --up, --tail or --tonemap-1x";
        return parse_result::error;
    }
    return parse_result::ok;
}

parse_result parse_demo_options(int argc, char **argv, demo_options *options, std::string *error) {
    // The demo makes its own clip, so the shared options are not used: a positional argument, or
    // an option such as --down, ends in the error branch.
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
            // The limit bounds the length of the clip; a refused text leaves the default in place.
            if (!parse_count(value, 1, 10000, &options->frames)) {
                *error = "--frames takes a number from 1 to 10000, not '" + value + "'";
                return parse_result::error;
            }
        } else if (arg == "-q" || arg == "--quiet" || arg == "--hdr") {
            if (args.has_unused_value(arg, error)) return parse_result::error;
            (arg == "--hdr" ? options->hdr : options->quiet) = true;
        } else {
            *error = "unexpected argument '" + arg + "' for demo";
            return parse_result::error;
        }
    }
    // Reached by "-o" with an empty argument or by "--output=", both of which count as a given
    // value.
    if (options->output_dir.empty()) {
        *error = "the output folder name is empty";
        return parse_result::error;
    }
    return parse_result::ok;
}

parse_result parse_info_options(int argc, char **argv, std::string *error) {
    // The first argument settles the result, since both paths in the body return; the loop never
    // reaches a second one.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) return parse_result::help;
        *error = std::string("unexpected argument '") + argv[i] + "' for info";
        return parse_result::error;
    }
    return parse_result::ok;
}

}  // namespace tmcli

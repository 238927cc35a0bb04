// Command-line options of the tool's commands, and their help texts.
#pragma once

#include <cstdint>
#include <string>

#include "tallowmere.h"

namespace tmcli {

// What to ask the library for; maps one to one onto the fused_scaler inputs.
struct scale_request {
    uint32_t down_flags = 0;  // OR of FUSED_SCALE_*, one family
    int32_t up_levels = 0;    // 0..5: 2x, 4x, ... 32x
    bool tail = false;        // 1.5x upscale of the deepest level
    bool no_crop = false;
    bool strict_chroma = false;
};

struct scale_options {
    std::string input;        // path, or "-" for standard input
    std::string output_dir;   // may be empty when the one output goes to stdout
    std::string stdout_name;  // --stdout: the output written to standard output
    scale_request request;
    bool keep_partial = false;  // keep the complete frames of a truncated input
    bool quiet = false;
};

// The HDR pipeline's own inputs; the steps, levels and tail are in
// scale_request.
struct hdr_request {
    uint32_t hdr_steps = 0;  // steps with a 16-bit output
    uint32_t sdr_steps = 0;  // steps with an 8-bit tone-mapped output
    bool hdr_given = false, sdr_given = false;
    uint32_t up_sdr_levels = 0;  // levels with an 8-bit copy, bit 0 = 2x
    bool up_sdr_all = false;     // --up-sdr all: every level --up makes
    bool tail_sdr = false;
    bool tonemap_1x = false;
    uint32_t transfer = FUSED_TRANSFER_PQ;
    uint32_t curve = FUSED_TONEMAP_HABLE;
    std::string curve_file;  // the custom table for FUSED_TONEMAP_CUSTOM
    int32_t peak_nits = 1000;
    int32_t target_nits = 100;
    uint32_t src_range = FUSED_RANGE_LIMITED;
    uint32_t dst_range = FUSED_RANGE_LIMITED;
};

enum class input_format { y4m, p010, p210 };

struct hdr_options {
    scale_options common;
    hdr_request hdr;
    input_format format = input_format::y4m;
    int32_t raw_width = 0, raw_height = 0;  // --size, raw input only
    std::string raw_rate;                   // --rate as "num:den", raw input only
};

struct demo_options {
    std::string output_dir = "tallowmere-demo";
    int32_t frames = 24;
    bool quiet = false;
    bool hdr = false;  // a 10-bit PQ clip through the HDR pipeline
};

enum class parse_result { ok, help, error };

// argv[0] is the command name ("scale", "demo", "info").
parse_result parse_scale_options(int argc, char **argv, scale_options *options, std::string *error);
parse_result parse_hdr_options(int argc, char **argv, hdr_options *options, std::string *error);
parse_result parse_demo_options(int argc, char **argv, demo_options *options, std::string *error);
parse_result parse_info_options(int argc, char **argv, std::string *error);

// A step's short name from its ratio: "2x", "1.5x", "16x".
std::string step_label(const fused_scale_step &step);
// Adds the steps of a comma-separated list such as "2x,4x,8x" or "1.5x,3x"
// ("x" optional) to `flags`; fails on an unknown step or mixed families.
bool parse_step_list(const std::string &list, uint32_t *flags, std::string *error);

extern const char usage_text[];  // the usage lines of every command
// One line per command, printed after a usage error.
extern const char scale_usage[];
extern const char hdr_usage[];
extern const char demo_usage[];
extern const char info_usage[];
extern const char general_usage[];
extern const char help_text[];   // tallowmere --help
extern const char scale_help[];  // tallowmere scale --help
extern const char hdr_help[];    // tallowmere hdr --help
extern const char demo_help[];   // tallowmere demo --help
extern const char info_help[];   // tallowmere info --help

}  // namespace tmcli

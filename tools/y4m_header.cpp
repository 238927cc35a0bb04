// Parsing and writing the Y4M stream header line.
#include <cstdio>
#include <cstring>

#include "y4m.h"

namespace tmcli {
namespace {

// Turns a Y4M header line into a y4m_header and writes one back for an output. Parsing splits the
// line at spaces, checks the tokens with small strict parsers, and judges the chroma tag last,
// against the depth the caller reads. Results gather in a local struct that is copied out only on
// success, so a failed parse leaves the caller's header as it was. Tag values stay text, which
// lets the writer repeat them unchanged around a new size.
constexpr const char signature[] = "YUV4MPEG2";
constexpr const char supported_chroma[] = "C420, C420jpeg, C420mpeg2, C420paldv";
constexpr const char supported_ten_bit[] = "C420p10 or C422p10";

// Parses a decimal number of at most `limit` with no sign, no spaces and no
// leading "0x": only digits. False on anything else or on overflow.
bool parse_decimal(const std::string &text, uint64_t limit, uint64_t *value) {
    // 20 digits are enough for the largest 64-bit value; a longer text is refused even when the
    // extra digits are leading zeros.
    if (text.empty() || text.size() > 20) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so `result` can't overflow. With limit 64, "64" passes at its
        // last digit since 6 > (64 - 4) / 10 = 6 is false, and "65" fails since 6 > (64 - 5) / 10
        // = 5. The subtraction needs a limit of at least 9.
        if (result > (limit - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// "num:den" with both parts below 2^31.
bool parse_ratio(const std::string &text, uint64_t *num, uint64_t *den) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    // A second colon lands in the denominator's text and fails there as a non-digit: "1:2:3" is
    // refused. `num` may already be set when this returns false.
    return parse_decimal(text.substr(0, colon), 0x7FFFFFFF, num) &&
           parse_decimal(text.substr(colon + 1), 0x7FFFFFFF, den);
}

// The bit depth a Y4M chroma tag names: "420p10" -> 10, "mono16" -> 16,
// "420jpeg" -> 8.
int chroma_bit_depth(const std::string &tag) {
    size_t digits = tag.size();
    while (digits > 0 && tag[digits - 1] >= '0' && tag[digits - 1] <= '9') --digits;
    // "420jpeg" has no trailing digits and "420" has nothing else, so neither names a depth.
    if (digits == tag.size() || digits == 0) return 8;
    // The digits count only after a 'p' or the whole prefix "mono". In "420mpeg2" the 2 follows a
    // 'g', so the tag stays 8-bit.
    const bool marked = tag[digits - 1] == 'p' || tag.compare(0, digits, "mono") == 0;
    uint64_t depth = 0;
    if (!marked || !parse_decimal(tag.substr(digits), 64, &depth)) return 8;
    return static_cast<int>(depth);
}

// An empty tag does not match; the parser deals with a missing C tag separately.
bool is_supported_chroma(const std::string &tag) {
    return tag == "420" || tag == "420jpeg" || tag == "420mpeg2" || tag == "420paldv";
}

bool is_ten_bit_chroma(const std::string &tag) {
    return tag == "420p10" || tag == "422p10";
}

// The constant false lets callers report and fail in one return statement.
bool set_error(std::string *error, const std::string &message) {
    *error = message;
    return false;
}

bool parse_dimension(const std::string &token, const char *what, int32_t *value,
                     std::string *error) {
    uint64_t number = 0;
    // The limit here is wider than the accepted maximum on purpose: 20000 parses and gets the
    // message about the limit below, while text that is no number, zero or beyond 32 bits is
    // called bad.
    if (!parse_decimal(token.substr(1), 0xFFFFFFFFu, &number) || number == 0)
        return set_error(error, std::string("Y4M header has a bad ") + what + " '" + token +
                                    "' (need a positive decimal number)");
    if (number > static_cast<uint64_t>(max_y4m_dimension))
        return set_error(error, std::string("Y4M header ") + what + " " + token.substr(1) +
                                    " exceeds the limit of " + std::to_string(max_y4m_dimension));
    *value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

bool parse_y4m_header(const std::string &line, y4m_header *header, std::string *error,
                      y4m_depth depth) {
    // sizeof counts the terminating null, hence 10 - 1 = 9.
    const size_t signature_length = sizeof(signature) - 1;
    // A line shorter than the signature compares unequal, and the second test refuses a longer
    // word such as "YUV4MPEG2X".
    if (line.compare(0, signature_length, signature) != 0 ||
        (line.size() > signature_length && line[signature_length] != ' '))
        return set_error(error, "input is not a Y4M stream (it does not start with YUV4MPEG2)");
    // Runs before any token is quoted in a message, so no control byte gets into one. Tabs and a
    // trailing carriage return are refused as well.
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return set_error(error, "Y4M header contains a byte that is not printable text");

    y4m_header parsed;
    bool have_width = false, have_height = false;
    size_t pos = signature_length;
    while (pos < line.size()) {
        // `pos` rests on the space before a token. In "YUV4MPEG2 W640 H480" it starts at 9, the
        // next space is at 14, and the token is the 4 characters from 10: "W640".
        const size_t end = line.find(' ', pos + 1);
        const size_t stop = end == std::string::npos ? line.size() : end;
        const std::string token = line.substr(pos + 1, stop - pos - 1);
        pos = stop;
        // Doubled or trailing spaces give empty tokens; skipping them also keeps token[0] and
        // substr(1) valid below.
        if (token.empty()) continue;
        const std::string value = token.substr(1);
        uint64_t num = 0, den = 0;
        // A repeated tag replaces the earlier value, except X, whose values add up in order.
        switch (token[0]) {
            case 'W':
                if (!parse_dimension(token, "width", &parsed.width, error)) return false;
                have_width = true;
                break;
            case 'H':
                if (!parse_dimension(token, "height", &parsed.height, error)) return false;
                have_height = true;
                break;
            case 'F':
                if (!parse_ratio(value, &num, &den) || num == 0 || den == 0)
                    return set_error(error, "Y4M header has a bad frame rate '" + token +
                                                "' (need F<num>:<den>, both positive)");
                parsed.frame_rate = value;
                break;
            case 'I':
                // strchr would also match a null character, but the check for printable bytes has
                // already ruled that out.
                if (value.size() != 1 || !strchr("ptbm?", value[0]))
                    return set_error(error, "Y4M header has a bad interlacing tag '" + token +
                                                "' (need Ip, It, Ib, Im or I?)");
                parsed.interlace = value;
                break;
            case 'A':
                // Zeros pass here, unlike in the frame rate, because Y4M writes an unknown pixel
                // aspect as 0:0.
                if (!parse_ratio(value, &num, &den))
                    return set_error(error, "Y4M header has a bad pixel aspect '" + token +
                                                "' (need A<num>:<den>)");
                parsed.aspect = value;
                break;
            case 'C':
                parsed.chroma = value;
                break;
            case 'X':
                parsed.extensions.push_back(value);
                break;
            default:
                // Tags this reader does not know are skipped, as Y4M readers do.
                break;
        }
    }
    if (!have_width || !have_height)
        return set_error(error, have_width ? "Y4M header has no height (H tag)"
                                           : "Y4M header has no width (W tag)");
    if (depth == y4m_depth::ten_bit) {
        // No C tag means 8-bit 4:2:0.
        const std::string tag = parsed.chroma.empty() ? "420" : parsed.chroma;
        // The messages go from specific to general: "420" is sent to the scale command, "420p12"
        // is refused for its depth, and "444p10" has the right depth but an unsupported layout.
        if (!is_ten_bit_chroma(tag)) {
            const int bits = chroma_bit_depth(tag);
            const std::string shown = parsed.chroma.empty() ? "no C tag" : "C" + tag;
            if (bits == 8 && is_supported_chroma(tag))
                return set_error(error, "input is 8-bit (" + shown + "): need 10-bit " +
                                            supported_ten_bit + "; use tallowmere scale for 8-bit");
            if (bits != 10)
                return set_error(error, "input is " + std::to_string(bits) + "-bit (" + shown +
                                            "): need 10-bit " + supported_ten_bit);
            return set_error(error, "input chroma format " + shown +
                                        " is not supported: need 10-bit " + supported_ten_bit);
        }
        parsed.layout.sample_bytes = 2;
        parsed.layout.full_chroma_rows = tag == "422p10";
    } else if (!parsed.chroma.empty() && !is_supported_chroma(parsed.chroma)) {
        const int bits = chroma_bit_depth(parsed.chroma);
        const std::string hint =
            is_ten_bit_chroma(parsed.chroma) ? "; use tallowmere hdr for 10-bit" : "";
        // "422p10" is reported as 10-bit with the hint, "mono16" as 16-bit without one. "444"
        // counts as 8-bit and gets the message about its format below.
        if (bits != 8)
            return set_error(error, "input is " + std::to_string(bits) + "-bit (C" + parsed.chroma +
                                        "): need 8-bit 4:2:0 (" + supported_chroma + ")" + hint);
        return set_error(error, "input chroma format C" + parsed.chroma +
                                    " is not supported: need 8-bit 4:2:0 (" + supported_chroma +
                                    ")");
    }
    *header = parsed;
    return true;
}

std::string format_y4m_header(const y4m_header &input, int32_t width, int32_t height) {
    std::string line =
        std::string(signature) + " W" + std::to_string(width) + " H" + std::to_string(height);
    // A tag the input lacks is left out, not given a default, so a missing C tag stays missing in
    // the outputs.
    if (!input.frame_rate.empty()) line += " F" + input.frame_rate;
    if (!input.interlace.empty()) line += " I" + input.interlace;
    if (!input.aspect.empty()) line += " A" + input.aspect;
    if (!input.chroma.empty()) line += " C" + input.chroma;
    for (const std::string &extension : input.extensions) line += " X" + extension;
    line += '\n';
    return line;
}

}  // namespace tmcli

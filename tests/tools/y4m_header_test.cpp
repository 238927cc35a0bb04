// The tool's Y4M header parser and option helpers, on untrusted text.
#include <gtest/gtest.h>

#include <string>

#include "options.h"
#include "y4m.h"

namespace {

// Checks the header parser, the header formatter and the step-list helpers by feeding them literal
// text and comparing results. Malformed headers sit in a table whose entries pair a line with a
// fragment of the expected error, so the wording around that fragment can change freely. The other
// tests parse first and then inspect the header or flags that came back, stopping early if the
// parse they depend on fails.
struct header_case {
    const char *line;
    const char *error;  // substring of the error, or null when the line is valid
};

TEST(Y4mHeader, RejectsMalformedLinesWithAReason) {
    const header_case cases[] = {
        {"YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG", nullptr},
        {"YUV4MPEG2 W2 H2", nullptr},
        {"YUV4MPEG2  W64   H64 ", nullptr},  // repeated spaces
        {"YUV4MPEG2 W16384 H16384 C420paldv", nullptr},
        {"YUV4MPEG2 W64 H64 Zfuture", nullptr},  // unknown tags are skipped
        {"YUV4MPEG2X W64 H64", "not a Y4M stream"},
        {"YUV4MPEG W64 H64", "not a Y4M stream"},
        {"YUV4MPEG2 W16385 H64", "exceeds the limit of 16384"},
        {"YUV4MPEG2 W64 H4294967296", "bad height"},  // above 32 bits
        {"YUV4MPEG2 W64 H18446744073709551617", "bad height"},
        {"YUV4MPEG2 W-64 H64", "bad width"},
        {"YUV4MPEG2 W H64", "bad width"},
        {"YUV4MPEG2 W64 H64 F30:0", "bad frame rate"},
        {"YUV4MPEG2 W64 H64 F:1", "bad frame rate"},
        {"YUV4MPEG2 W64 H64 F99999999999:1", "bad frame rate"},
        {"YUV4MPEG2 W64 H64 Ipp", "bad interlacing"},
        {"YUV4MPEG2 W64 H64 A1:", "bad pixel aspect"},
        {"YUV4MPEG2 W64 H64 C422", "C422 is not supported"},
        {"YUV4MPEG2 W64 H64 C420p12", "is 12-bit"},
        {"YUV4MPEG2 W64 H64 Cmono16", "is 16-bit"},
        {"YUV4MPEG2 W64 H64 C420\x7f", "not printable"},
    };
    for (const header_case &c : cases) {
        tmcli::y4m_header header;
        // Header and error are new for each case, so a message left by an earlier line cannot
        // satisfy a later one.
        std::string error;
        const bool ok = tmcli::parse_y4m_header(c.line, &header, &error);
        if (!c.error) {
            EXPECT_TRUE(ok) << c.line << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.line;
            // Failing is not enough: the error must also name the right cause, or a line rejected
            // for some other reason would pass.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
        }
    }
}

TEST(Y4mHeader, OutputHeaderKeepsEverythingButTheSize) {
    tmcli::y4m_header header;
    std::string error;
    ASSERT_TRUE(tmcli::parse_y4m_header(
        "YUV4MPEG2 W1920 H1080 F30000:1001 It A4:3 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=FULL",
        &header, &error));
    EXPECT_EQ(tmcli::format_y4m_header(header, 960, 540),
              "YUV4MPEG2 W960 H540 F30000:1001 It A4:3 C420mpeg2 XYSCSS=420MPEG2 "
              "XCOLORRANGE=FULL\n");
    // Parses into the header already filled above. The expected line has no frame rate or other
    // tags, so parsing must drop the earlier ones; width also comes out before height whatever the
    // input order.
    ASSERT_TRUE(tmcli::parse_y4m_header("YUV4MPEG2 H8 W4", &header, &error));
    EXPECT_EQ(tmcli::format_y4m_header(header, 2, 4), "YUV4MPEG2 W2 H4\n");
}

TEST(StepList, LabelsAndParsingFollowTheStepTable) {
    const char *labels[8] = {"1.5x", "2x", "3x", "4x", "6x", "8x", "12x", "16x"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tmcli::step_label(fused_scale_steps[i]), labels[i]);

    uint32_t flags = 0;
    std::string error;
    ASSERT_TRUE(tmcli::parse_step_list("2x,4X,8,16x", &flags, &error)) << error;
    // Bits follow the order of the labels above: 2x, 4x, 8x and 16x are bits 1, 3, 5 and 7, which
    // makes 0xAA. The list also shows that the x may be a capital or left out.
    EXPECT_EQ(flags, 0xAAu);
    flags = 0;
    ASSERT_TRUE(tmcli::parse_step_list("1.5x,12x", &flags, &error)) << error;
    EXPECT_EQ(flags, FUSED_SCALE_1_5X | FUSED_SCALE_12X);
    flags = FUSED_SCALE_2X;  // a repeated --down adds to the earlier steps
    // The flags passed in count towards the check, so 3x is refused because 2x is already set,
    // though 3x alone would not be a mix.
    EXPECT_FALSE(tmcli::parse_step_list("3x", &flags, &error));
    EXPECT_NE(error.find("mixes"), std::string::npos) << error;
    flags = 0;
    ASSERT_TRUE(tmcli::parse_step_list("1.5", &flags, &error)) << error;
    EXPECT_EQ(flags, FUSED_SCALE_1_5X);
    // Covers an empty list, a missing number, wrong separators and factors that are not in the
    // step table.
    for (const char *bad : {"", "x", "2x;4x", "32x", "0.5x", "2x 4x"}) {
        flags = 0;
        EXPECT_FALSE(tmcli::parse_step_list(bad, &flags, &error)) << bad;
    }
}

}  // namespace

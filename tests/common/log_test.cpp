// The log sink's destinations and the once-only scratch note.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/log_capture.h"
#include "tallowmere.h"

namespace {

// The rewind is required between writing and reading the same stream, and it makes the whole text
// readable from its start.
std::string read_all(FILE *stream) {
    std::string text;
    rewind(stream);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    return text;
}

// Unknown modes, here 9 and -1, fall back to stderr. The message has no newline and none may be
// added.
TEST(Log, StreamModesWriteTheMessageAsIs) {
    struct mode_case {
        int32_t mode;
        bool to_stderr;
    } cases[] = {{FUSED_LOG_STDERR, true},
                 {9, true},
                 {-1, true},
                 {FUSED_LOG_STDOUT, false},
                 {FUSED_LOG_SILENT, false},
                 {FUSED_LOG_FILE, false},
                 {FUSED_LOG_CALLBACK, false}};
    for (const mode_case &c : cases) {
        SCOPED_TRACE(c.mode);
        fused_log_sink sink{};
        sink.mode = c.mode;  // FILE with a null stream and CALLBACK with a null callback: nothing
        const std::string err = tmtest::capture_stderr(
            [&] { fused_log(&sink, FUSED_LOG_WARNING, "tallowmere: %s %d", "x", 7); });
        EXPECT_EQ(err, c.to_stderr ? "tallowmere: x 7" : "");
    }
}

TEST(Log, NullSinkGoesToStderr) {
    const std::string err =
        tmtest::capture_stderr([] { fused_log(nullptr, FUSED_LOG_ERROR, "line\n"); });
    EXPECT_EQ(err, "line\n");
}

TEST(Log, StdoutMode) {
    fused_log_sink sink{};
    sink.mode = FUSED_LOG_STDOUT;
    testing::internal::CaptureStdout();
    fused_log(&sink, FUSED_LOG_ERROR, "to stdout %d\n", 1);
    // Pushes buffered text out to the redirected descriptor before the capture is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout 1\n");
}

TEST(Log, FileModeWritesToItsStream) {
    // Opened for both writing and reading, and removed when closed.
    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    fused_log_sink sink{};
    sink.mode = FUSED_LOG_FILE;
    sink.stream = stream;
    // Two calls must append to one line: nothing is inserted between messages and the first is not
    // overwritten.
    fused_log(&sink, FUSED_LOG_WARNING, "a=%d ", 1);
    fused_log(&sink, FUSED_LOG_ERROR, "b=%s\n", "two");
    EXPECT_EQ(read_all(stream), "a=1 b=two\n");
    fclose(stream);
}

TEST(Log, CallbackGetsLevelTextAndUserData) {
    tmtest::log_capture capture;
    // The sink refers to the capture, so both stay in this scope while messages are logged.
    fused_log_sink sink = capture.sink();
    fused_log(&sink, FUSED_LOG_WARNING, "w %d\n", 1);
    fused_log(&sink, FUSED_LOG_ERROR, "e %d\n", 2);
    ASSERT_EQ(capture.entries.size(), 2u);
    EXPECT_EQ(capture.entries[0].level, FUSED_LOG_WARNING);
    EXPECT_EQ(capture.entries[0].text, "w 1\n");
    EXPECT_EQ(capture.entries[1].level, FUSED_LOG_ERROR);
    EXPECT_EQ(capture.entries[1].text, "e 2\n");
}

// The 2000-character message must arrive as one shortened call, not as several pieces.
TEST(Log, CallbackMessagesAreCutAt1023Characters) {
    tmtest::log_capture capture;
    fused_log_sink sink = capture.sink();
    const std::string long_text(2000, 'q');
    fused_log(&sink, FUSED_LOG_ERROR, "%s", long_text.c_str());
    // Stops here if the callback never ran, since the next line indexes the first entry.
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].text, long_text.substr(0, 1023));
}

// The note is once per process: each death-test child re-runs only this
// test in a fresh process, so the flag starts clear there.
TEST(ScratchExhaustedDeathTest, PrintedOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Three calls are made, yet the pattern is anchored at both ends, so a second copy of the note
    // would fail the match. Exiting with 0 also shows that the note does not end the process.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 3; ++i) fused_scratch_exhausted_warn();
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^tallowmere: internal error: scratch pool exhausted - output for this frame is "
        "invalid\n$");
}

}  // namespace

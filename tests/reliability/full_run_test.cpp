// A full run of the real program: start-up, several hundred frames, left and
// right drags, space releases, resizes and the close request. The GL error
// flag must read GL_NO_ERROR at every swap (the shared probe reads it there;
// the flag is sticky, so an error raised anywhere between two swaps shows)
// and once more when the context is deleted at shut-down. In the sanitizer
// build the program carries AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer, and their reports must stay empty.
#include <gtest/gtest.h>

#include <sstream>

#include "run_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The environment that a sanitized program needs here, on top of what
// spawn() gives every sanitized program of the build (the ASan runtime first
// in LD_PRELOAD, modules kept mapped): reports stop the program.
RunOptions sanitizedOptions(RunOptions o) {
    if (!kSanitized) return o;
    o.env["ASAN_OPTIONS"] = "detect_leaks=1:halt_on_error=1";
    o.env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1";
    o.env["LSAN_OPTIONS"] = std::string("suppressions=") + TF_LSAN_SUPPRESSIONS + ":print_suppressions=0";
    return o;
}

std::vector<std::string> sanitizerLines(const std::string& err) {
    std::vector<std::string> found;
    for (const std::string& line : splitLines(err))
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
            found.push_back(line);
    return found;
}

TEST(FullRun, NoGLErrorAndNoSanitizerReportFromStartToClose) {
    RunOptions o;
    o.frames = 400;
    o.inputRounds = 3;
    const RunResult r = runProgram(sanitizedOptions(o));
    const std::string all = describe(r);
    std::cout << "full run: " << r.frames.size() << " frames in " << r.seconds << " s"
              << (kSanitized ? " (sanitized)" : "") << std::endl;

    EXPECT_TRUE(r.problems.empty()) << all;
    EXPECT_EQ(r.child.status, 0) << all;
    EXPECT_GE(static_cast<long>(r.frames.size()), o.frames) << all;

    std::ostringstream bad;
    int badCount = 0;
    for (const FrameLine& f : r.frames)
        if (f.error != 0 && badCount++ < 5) bad << "  " << f.text << "\n";
    EXPECT_EQ(badCount, 0) << badCount << " frames of " << r.frames.size()
                           << " saw a GL error at the swap (expected 0x0); first ones:\n" << bad.str();
    EXPECT_EQ(r.shutdownLine, "shutdown error 0x0") << "GL error flags when the context is deleted\n" << all;

    // The records the feedback pass writes advance from frame to frame, and
    // every space release starts them again from the initial data: seen in
    // the log, the releases have reached the program.
    int restarts = 0;
    for (size_t i = 1; i < r.frames.size(); ++i)
        if (r.frames[i].first < r.frames[i - 1].first) ++restarts;
    EXPECT_GE(restarts, 1) << "no frame log line shows the records starting again after a space release";

    const std::vector<std::string> reports = sanitizerLines(r.err);
    EXPECT_TRUE(reports.empty()) << "sanitizer output (expected none):\n" << all;
    if (kSanitized) {
        EXPECT_TRUE(r.sawSanitizerRuntime) << "the program under test did not map libasan";
    }
}

// The control run: an invalid glEnable injected after every swap from frame
// 20 on (by the shut-down probe, outside the program) shows up as
// GL_INVALID_ENUM in the frame log from frame 21 and at shut-down.
TEST(FullRun, AnInjectedGLErrorIsSeenAtTheNextSwapAndAtShutdown) {
    RunOptions o;
    o.frames = 40;
    o.inputRounds = 0;
    o.env["TF_REL_INJECT_FROM"] = "20";
    const RunResult r = runProgram(sanitizedOptions(o));
    const std::string all = describe(r);
    ASSERT_EQ(r.child.status, 0) << all;
    ASSERT_GE(r.frames.size(), 40u) << all;
    for (const FrameLine& f : r.frames)
        EXPECT_EQ(f.error, f.number <= 20 ? 0u : 0x500u) << "frame log line: " << f.text;
    EXPECT_EQ(r.shutdownLine, "shutdown error 0x500") << all;
}

// Why the runtime goes first: the shared probe preloaded alone into the
// sanitized program stops it before main. (Only in the sanitizer build.)
TEST(FullRun, ProbeAheadOfTheSanitizerRuntimeStopsTheProgram) {
    if (!kSanitized) GTEST_SKIP() << "only the sanitizer build has a runtime to order";
    const std::string display = startXvfb(320, 240);
    // Through env(1): spawn() would put the runtime first for the build's own programs.
    Child child = spawn({"env", "LD_PRELOAD=" + probePath(), programPath()}, {{"DISPLAY", display}});
    allowSanitizerReport(child);
    ASSERT_TRUE(waitFor(child, 60)) << "still running";
    const std::string err = readFile(child.errPath);
    EXPECT_NE(child.status, 0) << err;
    EXPECT_NE(err.find("ASan runtime does not come first"), std::string::npos) << "stderr:\n" << err;
}

}  // namespace

// A full run of the real program: start-up, several hundred frames, left and
// right drags, space releases, resizes and the close request. The GL error
// flag must read GL_NO_ERROR at every swap (the probe reads it there;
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

// A run on a display of its own. A sanitized program gets, on top of what
// spawn() gives every sanitized program of the build (the ASan runtime first
// in LD_PRELOAD, modules kept mapped), options that make reports stop it.
RunOptions runOptions() {
    RunOptions o;
    o.display = startXvfb(1920, 1080);
    o.tag = "full-run";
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
    // 400 frames, or as many as 90 s of the program's frames make (with
    // 3,000,000 records a frame takes most of a second), 40 at least.
    DriveOptions d;
    d.frames = 400;
    d.budgetSeconds = 90;
    d.inputRounds = 3;
    ProgramRun run(runOptions());
    const DriveResult r = drive(run, d);
    const std::string all = describe(run, r);
    const std::vector<FrameLine> frames = run.frames();
    std::cout << "full run: " << frames.size() << " frames in " << r.seconds << " s (" << r.frameSeconds
              << " s per frame at the start)"
              << (kSanitized ? " (sanitized)" : "") << std::endl;

    EXPECT_TRUE(r.problems.empty()) << all;
    EXPECT_EQ(run.child.status, 0) << all;
    EXPECT_GE(static_cast<long>(frames.size()), r.frames) << all;

    std::ostringstream bad;
    int badCount = 0;
    for (const FrameLine& f : frames)
        if (f.error != 0 && badCount++ < 5) bad << "  " << f.text << "\n";
    EXPECT_EQ(badCount, 0) << badCount << " frames of " << frames.size()
                           << " saw a GL error at the swap (expected 0x0); first ones:\n" << bad.str() << all;
    EXPECT_EQ(run.shutdownLine(), "shutdown error 0x0") << "GL error flags when the context is deleted\n" << all;

    // Every frame captures all the records, each the effect's step of the
    // frame before's, and the space releases start them again from the
    // initial records. Seen in the log, the releases have reached the program.
    std::vector<long> restarts;
    EXPECT_EQ(checkRecords(frames, r.spaceReleasesAfter, &restarts), "") << run.frameLog;
    EXPECT_GE(restarts.size(), 1u) << "no frame in " << run.frameLog
                                   << " holds the first frame's records again after a space release";

    const std::vector<std::string> reports = sanitizerLines(run.errors());
    EXPECT_TRUE(reports.empty()) << "sanitizer output (expected none):\n" << all;
    if (kSanitized) {
        EXPECT_TRUE(r.sawSanitizerRuntime) << "the program under test did not map libasan";
    }
}

// The control run: an invalid glEnable injected after every swap from frame
// 20 on (by the probe, outside the program) shows up as
// GL_INVALID_ENUM in the frame log from frame 21 and at shut-down.
TEST(FullRun, AnInjectedGLErrorIsSeenAtTheNextSwapAndAtShutdown) {
    DriveOptions d;
    d.frames = 40;
    d.inputRounds = 0;
    RunOptions o = runOptions();
    o.env["TF_PROBE_INJECT_FROM"] = "20";
    ProgramRun run(o);
    const DriveResult r = drive(run, d);
    const std::string all = describe(run, r);
    ASSERT_EQ(run.child.status, 0) << all;
    const std::vector<FrameLine> frames = run.frames();
    ASSERT_GE(frames.size(), 40u) << all;
    for (const FrameLine& f : frames)
        EXPECT_EQ(f.error, f.frame <= 20 ? 0u : 0x500u) << "frame log line: " << f.text << "\n(" << run.frameLog << ")";
    EXPECT_EQ(run.shutdownLine(), "shutdown error 0x500") << all;
}

// Why the runtime goes first: the shared probe preloaded alone into the
// sanitized program stops it before main. (Only in the sanitizer build.)
TEST(FullRun, ProbeAheadOfTheSanitizerRuntimeStopsTheProgram) {
    if (!kSanitized) GTEST_SKIP() << "only the sanitizer build has a runtime to order";
    RunOptions o;
    o.probeAloneFirst = true;
    o.tag = "probe-first";
    ProgramRun run(o);
    allowSanitizerReport(run.child);
    ASSERT_NE(run.waitForEnd(60), -1) << "still running";
    const std::string err = run.errors();
    EXPECT_NE(run.child.status, 0) << err;
    EXPECT_NE(err.find("ASan runtime does not come first"), std::string::npos) << "stderr:\n" << err;
}

}  // namespace

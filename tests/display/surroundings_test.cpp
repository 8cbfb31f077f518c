// The real program in hostile surroundings: its X server or Wayland
// compositor goes away while it runs; it starts with a standard stream
// closed, or with standard output on a pipe whose reader has gone; and the GL
// error flag from start to the context report, which clears it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "effect.h"
#include "runhelpers.h"
#include "weston.h"

namespace {

const char* const kLostLine = "Display connection lost";
constexpr int kLostStatus = 7;

int countLines(const std::string& path, const std::string& line) {
    int n = 0;
    for (const std::string& l : splitLines(readFile(path))) n += l == line;
    return n;
}

// --- A lost display ------------------------------------------------------------

struct LostCase {
    const char* name;
    bool wayland;
    int signal;  // sent to the X server or the compositor
    // The main thread stops returning from the swap after the 5th frame
    // (TF_PROBE_STALL_AFTER), as in one waiting on a frame callback that
    // never comes, or in a pump that never ends: the loss must still end it.
    bool stalled = false;
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostDisplay : public ::testing::TestWithParam<LostCase> {};

// The display server goes while the program draws: the program ends with
// status 7 and the one line "Display connection lost" as its last output,
// within seconds (on Wayland it used to draw on, ignoring SIGTERM).
TEST_P(LostDisplay, EndsWithItsOwnStatusAndOneLine) {
    const LostCase& c = GetParam();
    RunOptions options;
    options.tag = "lost-display";
    std::unique_ptr<OwnXvfb> xvfb;
    std::unique_ptr<Weston> weston;
    Child* server = nullptr;
    if (!c.wayland) {
        xvfb = startOwnXvfb(1600, 900);
        ASSERT_TRUE(xvfb) << "Xvfb did not report a display";
        options.display = xvfb->display;
        server = &xvfb->child;
    } else {
        std::string where;
        if (shell("command -v weston", &where) != 0)
            GTEST_SKIP() << c.name << ": no Wayland compositor (the Debian package weston is not installed)";
        const std::string display = startXvfb(1600, 900);
        weston = startWeston("x11-backend.so", display);
        options.display = kNoDisplay;
        options.env["SDL_VIDEODRIVER"] = "wayland";
        options.env["XDG_RUNTIME_DIR"] = weston->runtimeDir;
        options.env["WAYLAND_DISPLAY"] = weston->socket;
        if (sanitizedBuild())
            options.env["LSAN_OPTIONS"] = "suppressions=" TF_WAYLAND_LSAN_SUPPRESSIONS ":print_suppressions=0";
        server = &weston->child;
    }
    if (c.stalled) options.env["TF_PROBE_STALL_AFTER"] = "5";
    ProgramRun run(options);
    ASSERT_TRUE(run.waitForFrames(5, 60)) << c.name << ": no frames\n" << run.describe();
    sendSignal(*server, c.signal);
    if (run.waitForEnd(30) == -1) {
        // Where the program is: every thread's stack, kept with the run's
        // files, and whether the display server itself has ended.
        const std::string stacks = run.dir + "/stacks.txt";
        shell("gdb -p " + std::to_string(run.child.pid) + " -batch -ex 'thread apply all bt' > " + stacks + " 2>&1");
        const bool serverRunning = running(*server);
        FAIL() << c.name << ": still running 30 s after the display server got signal " << c.signal
               << "; the server " << (serverRunning ? "still runs" : "has ended") << "; stacks in " << stacks
               << "; server's log " << server->errPath << "\n"
               << tail(stacks, 6000);
    }
    EXPECT_EQ(run.child.status, kLostStatus) << c.name << "\n" << run.describe();
    EXPECT_EQ(lastLine(run.child.outPath), kLostLine) << c.name;
    EXPECT_EQ(countLines(run.child.outPath, kLostLine), 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, LostDisplay,
                         ::testing::Values(LostCase{"x11_server_killed", false, SIGKILL},
                                           LostCase{"x11_server_terminated", false, SIGTERM},
                                           LostCase{"wayland_compositor_killed", true, SIGKILL},
                                           LostCase{"wayland_compositor_terminated", true, SIGTERM},
                                           LostCase{"wayland_compositor_terminated_main_thread_stuck", true, SIGTERM,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The window destroyed by another client -------------------------------------

struct DestroyedCase {
    const char* name;
    Env env;
};
void PrintTo(const DestroyedCase& c, std::ostream* os) { *os << c.name; }

class DestroyedWindow : public ::testing::TestWithParam<DestroyedCase> {};

// Another client destroys the program's window (XDestroyWindow, as
// `xdotool windowclose` does) while it draws: the program ends with status 8
// and the one line "The window was destroyed" as its last output, not from
// Xlib's default error handler (BadDrawable on stderr, status 1).
TEST_P(DestroyedWindow, EndsWithStatus8AndOneLine) {
    const DestroyedCase& c = GetParam();
    RunOptions options;
    options.display = startXvfb(1600, 900);
    options.env = c.env;
    options.tag = "destroyed-window";
    ProgramRun run(options);
    const unsigned long window = run.waitForWindow(60);
    ASSERT_NE(window, 0u) << c.name << ": no window\n" << run.describe();
    ASSERT_TRUE(run.waitForFrames(5, 60)) << c.name << ": no frames\n" << run.describe();
    {
        XInput x(options.display);
        x.destroy(window);
        x.sync();
    }
    ASSERT_NE(run.waitForEnd(30), -1) << c.name << ": still running 30 s after its window was destroyed";
    EXPECT_EQ(run.child.status, 8) << c.name << "\n" << run.describe();
    EXPECT_EQ(lastLine(run.child.outPath), "The window was destroyed") << c.name;
    EXPECT_EQ(countLines(run.child.outPath, "The window was destroyed"), 1) << c.name;
    EXPECT_EQ(run.errors().find("BadDrawable"), std::string::npos) << c.name << ": " << tail(run.child.errPath);
}

INSTANTIATE_TEST_SUITE_P(Rows, DestroyedWindow,
                         ::testing::Values(DestroyedCase{"glx", {}},
                                           DestroyedCase{"egl", {{"SDL_VIDEO_X11_FORCE_EGL", "1"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Closed and broken standard streams ------------------------------------------

struct StreamCase {
    const char* name;
    const char* launch;  // tf_launch mode
    Env env;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ClosedStream : public ::testing::TestWithParam<StreamCase> {};

// Started with standard output or error closed (`>&-`, `2>&-`) or with
// standard output on a pipe nobody reads (`| true` after `true` has gone),
// the program opens its window, draws, and ends with status 0 on the close
// request: no connection lands on a closed descriptor (the context report,
// or Mesa's loader messages on standard error, would be written into the X
// connection), and a failed write of the report does not kill it. tf_launch
// runs the program with the stream closed or broken.
TEST_P(ClosedStream, RunsAndEndsNormally) {
    const StreamCase& c = GetParam();
    RunOptions options;
    options.display = startXvfb(1600, 900);
    options.wrapper = {launcherPath(), c.launch};
    options.env = c.env;
    options.tag = std::string("stream-") + c.launch;
    ProgramRun run(options);
    ASSERT_NE(run.waitForWindow(60), 0u) << c.name << ": no window\n" << run.describe();
    ASSERT_TRUE(run.waitForFrames(5, 60)) << c.name << ": no frames\n" << run.describe();
    ASSERT_TRUE(run.close());
    ASSERT_NE(run.waitForEnd(30), -1) << c.name << ": the close request did not end it";
    EXPECT_EQ(run.child.status, 0) << c.name << "\n" << run.describe();
}

INSTANTIATE_TEST_SUITE_P(Rows, ClosedStream,
                         ::testing::Values(StreamCase{"stdout_closed", "close1", {}},
                                           // Mesa's loader tells of its search on standard error.
                                           StreamCase{"stderr_closed", "close2", {{"LIBGL_DEBUG", "verbose"}}},
                                           StreamCase{"stdout_pipe_without_reader", "deadpipe", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The GL error flag during set-up ---------------------------------------------

struct ErrorCase {
    const char* name;
    const char* inject;  // TF_PROBE_INJECT_AFTER_UPLOAD: after which glBufferData an invalid glEnable comes
    unsigned expected;   // the flag before the report's first SDL_GL_GetAttribute
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SetupErrors : public ::testing::TestWithParam<ErrorCase> {};

// The context report's SDL_GL_GetAttribute calls glGetError and so clears
// the flag: an error raised during the scene set-up would never show at a
// swap. The probe reads the flag just before each of those calls
// (TF_PROBE_ATTRIBUTE_LOG), and from the first swap on at every swap. A
// clean run reads GL_NO_ERROR everywhere; an error injected right after the
// second buffer upload is read as GL_INVALID_ENUM before the report.
TEST_P(SetupErrors, FlagReadBeforeTheReportClearsIt) {
    const ErrorCase& c = GetParam();
    static int runs = 0;
    const std::string attributes = tempDir() + "/attributes-" + std::to_string(++runs) + ".log";
    RunOptions options;
    options.display = startXvfb(1600, 900);
    options.records = "";  // the error flags are enough here
    options.env["TF_PROBE_ATTRIBUTE_LOG"] = attributes;
    if (*c.inject) options.env["TF_PROBE_INJECT_AFTER_UPLOAD"] = c.inject;
    options.tag = "setup-errors";
    ProgramRun run(options);
    ASSERT_NE(run.waitForWindow(60), 0u) << run.describe();
    ASSERT_TRUE(run.waitForFramesAtFrameTime(20, 60)) << run.describe();
    ASSERT_TRUE(run.close());
    ASSERT_NE(run.waitForEnd(30), -1) << run.describe();
    EXPECT_EQ(run.child.status, 0) << run.describe();
    const std::vector<unsigned> before = readAttributeErrors(attributes);
    ASSERT_FALSE(before.empty()) << c.name << ": the report's SDL_GL_GetAttribute was never called (" << attributes
                                 << ")";
    EXPECT_EQ(before.front(), c.expected) << c.name << ": the error flag before the report, expected 0x" << std::hex
                                          << c.expected << ", got 0x" << before.front();
    for (size_t i = 1; i < before.size(); ++i) EXPECT_EQ(before[i], 0u) << c.name << ": attribute call " << i;
    const std::vector<FrameLine> swaps = run.frames();
    ASSERT_GE(swaps.size(), 20u);
    size_t bad = 0;
    for (const FrameLine& f : swaps) bad += f.error != 0;
    EXPECT_EQ(bad, 0u) << c.name << ": frames whose swap saw a GL error (" << run.frameLog << ")";
    std::cout << "[ figures  ] " << c.name << ": flag before the report 0x" << std::hex << before.front()
              << ", at the first swap 0x" << swaps.front().error << std::dec << ", " << swaps.size() << " frames"
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Rows, SetupErrors,
                         ::testing::Values(ErrorCase{"clean_run", "", 0},
                                           ErrorCase{"error_after_the_second_upload", "2", 0x500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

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
#include "hostile.h"

namespace {

const char* const kLostLine = "Display connection lost";
constexpr int kLostStatus = 7;

int countLines(const std::string& path, const std::string& line) {
    int n = 0;
    for (const std::string& l : splitLines(readFile(path))) n += l == line;
    return n;
}

// An Xvfb of this test, so that the test can end it by its pid.
struct OwnXvfb {
    Child child;
    std::string display;
    ~OwnXvfb() { killChild(child); }
};

std::unique_ptr<OwnXvfb> startOwnXvfb() {
    auto x = std::make_unique<OwnXvfb>();
    x->child = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x900x24", "-nolisten", "tcp", "-noreset"});
    if (!waitForOutput(x->child, "\n", 30)) return nullptr;
    std::string number = readFile(x->child.outPath);
    number = number.substr(0, number.find('\n'));
    x->display = ":" + number;
    return x;
}

// A Weston on the X11 back end of a private Xvfb, ended by its pid.
struct OwnWeston {
    Child child;
    std::string runtimeDir, socket;
    ~OwnWeston() { killChild(child); }
};

std::unique_ptr<OwnWeston> startOwnWeston(const std::string& display, std::string* why) {
    static int count = 0;
    auto w = std::make_unique<OwnWeston>();
    w->runtimeDir = tempDir() + "/hostile-xdg-" + std::to_string(++count);
    mkdir(w->runtimeDir.c_str(), 0700);
    w->socket = "tf-hostile-" + std::to_string(getpid()) + "-" + std::to_string(count);
    const std::string config = w->runtimeDir + "/weston.ini";
    if (FILE* file = std::fopen(config.c_str(), "w")) {
        std::fputs("[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\nanimation=none\n"
                   "startup-animation=none\n[input-method]\npath=/bin/true\n",
                   file);
        std::fclose(file);
    }
    w->child = spawn({"weston", "--backend=x11-backend.so", "--socket=" + w->socket, "--idle-time=0",
                      "--config=" + config, "--width=1280", "--height=800"},
                     {{"XDG_RUNTIME_DIR", w->runtimeDir}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", "<unset>"}});
    const std::string socketPath = w->runtimeDir + "/" + w->socket;
    struct stat st;
    if (!waitUntil([&] { return stat(socketPath.c_str(), &st) == 0 || !running(w->child); }, 30) ||
        !running(w->child)) {
        *why = "weston did not start: " + tail(w->child.errPath);
        return nullptr;
    }
    return w;
}

// --- A lost display ------------------------------------------------------------

struct LostCase {
    const char* name;
    bool wayland;
    int signal;  // sent to the X server or the compositor
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostDisplay : public ::testing::TestWithParam<LostCase> {};

// The display server goes while the program draws: the program ends with
// status 7 and the one line "Display connection lost" as its last output,
// within seconds (on Wayland it used to draw on, ignoring SIGTERM).
TEST_P(LostDisplay, EndsWithItsOwnStatusAndOneLine) {
    const LostCase& c = GetParam();
    Env env;
    std::unique_ptr<OwnXvfb> xvfb;
    std::unique_ptr<OwnWeston> weston;
    Child* server = nullptr;
    if (!c.wayland) {
        xvfb = startOwnXvfb();
        ASSERT_TRUE(xvfb) << "Xvfb did not report a display";
        env["DISPLAY"] = xvfb->display;
        server = &xvfb->child;
    } else {
        std::string where;
        if (shell("command -v weston", &where) != 0)
            GTEST_SKIP() << c.name << ": no Wayland compositor (the Debian package weston is not installed)";
        const std::string display = startXvfb(1600, 900);
        std::string why;
        weston = startOwnWeston(display, &why);
        ASSERT_TRUE(weston) << why;
        env["DISPLAY"] = "<unset>";
        env["SDL_VIDEODRIVER"] = "wayland";
        env["XDG_RUNTIME_DIR"] = weston->runtimeDir;
        env["WAYLAND_DISPLAY"] = weston->socket;
        if (sanitizedBuild())
            env["LSAN_OPTIONS"] = "suppressions=" TF_WAYLAND_LSAN_SUPPRESSIONS ":print_suppressions=0";
        server = &weston->child;
    }
    HostileRun run = startRun(env);
    ASSERT_TRUE(waitForFrames(run, 5, 60)) << c.name << ": no frames; status " << run.child.status << "\nstdout:\n"
                                           << tail(run.child.outPath) << "\nstderr:\n" << tail(run.child.errPath);
    sendSignal(*server, c.signal);
    const bool ended = waitFor(run.child, 30);
    ASSERT_TRUE(ended) << c.name << ": still running 30 s after the display server got signal " << c.signal;
    EXPECT_EQ(run.child.status, kLostStatus) << c.name << "\nstdout:\n" << tail(run.child.outPath, 500)
                                             << "\nstderr:\n" << tail(run.child.errPath);
    EXPECT_EQ(lastLine(run.child.outPath), kLostLine) << c.name;
    EXPECT_EQ(countLines(run.child.outPath, kLostLine), 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, LostDisplay,
                         ::testing::Values(LostCase{"x11_server_killed", false, SIGKILL},
                                           LostCase{"x11_server_terminated", false, SIGTERM},
                                           LostCase{"wayland_compositor_killed", true, SIGKILL},
                                           LostCase{"wayland_compositor_terminated", true, SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Closed and broken standard streams ------------------------------------------

struct StreamCase {
    const char* name;
    const char* launch;  // tf_launch mode
    Env env;             // on top of DISPLAY
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ClosedStream : public ::testing::TestWithParam<StreamCase> {};

// Started with standard output or error closed (`>&-`, `2>&-`) or with
// standard output on a pipe nobody reads (`| true` after `true` has gone),
// the program opens its window, draws, and ends with status 0 on the close
// request: no connection lands on a closed descriptor (the context report,
// or Mesa's loader messages on standard error, would be written into the X
// connection), and a failed write of the report does not kill it.
TEST_P(ClosedStream, RunsAndEndsNormally) {
    const StreamCase& c = GetParam();
    const std::string display = startXvfb(1600, 900);
    Env env = c.env;
    env["DISPLAY"] = display;
    HostileRun run = startRun(env, c.launch);
    const unsigned long window = findWindow(display, effectTitle, 60);
    ASSERT_NE(window, 0u) << c.name << ": no window; status " << run.child.status << "\nstderr:\n"
                          << tail(run.child.errPath);
    ASSERT_TRUE(waitForFrames(run, 5, 60)) << c.name << ": no frames; running " << running(run.child) << ", status "
                                           << run.child.status;
    sendCloseRequest(display, window);
    ASSERT_TRUE(waitFor(run.child, 30)) << c.name << ": the close request did not end it";
    EXPECT_EQ(run.child.status, 0) << c.name;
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
    const char* inject;  // TF_HOSTILE_INJECT: after which glBufferData an invalid glEnable comes
    unsigned expected;   // the flag before the report's first SDL_GL_GetAttribute
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SetupErrors : public ::testing::TestWithParam<ErrorCase> {};

// The context report's SDL_GL_GetAttribute calls glGetError and so clears
// the flag: an error raised during the scene set-up would never show at a
// swap. The hostile probe reads the flag just before each of those calls;
// from the first swap on, the shared probe reads it at every swap. A clean
// run reads GL_NO_ERROR everywhere; an error injected right after the second
// buffer upload is read as GL_INVALID_ENUM before the report.
TEST_P(SetupErrors, FlagReadBeforeTheReportClearsIt) {
    const ErrorCase& c = GetParam();
    const std::string display = startXvfb(1600, 900);
    Env env{{"DISPLAY", display}};
    if (*c.inject) env["TF_HOSTILE_INJECT"] = c.inject;
    HostileRun run = startRun(env);
    const unsigned long window = findWindow(display, effectTitle, 60);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForFrames(run, 20, 60));
    sendCloseRequest(display, window);
    ASSERT_TRUE(waitFor(run.child, 30));
    EXPECT_EQ(run.child.status, 0);
    const std::vector<unsigned> before = readAttributeErrors(run.hostileLog);
    ASSERT_FALSE(before.empty()) << c.name << ": the report's SDL_GL_GetAttribute was never called";
    EXPECT_EQ(before.front(), c.expected) << c.name << ": the error flag before the report, expected 0x" << std::hex
                                          << c.expected << ", got 0x" << before.front();
    for (size_t i = 1; i < before.size(); ++i) EXPECT_EQ(before[i], 0u) << c.name << ": attribute call " << i;
    const std::vector<unsigned> swaps = readProbeErrors(run.probeLog);
    ASSERT_GE(swaps.size(), 20u);
    size_t bad = 0;
    for (unsigned e : swaps) bad += e != 0;
    EXPECT_EQ(bad, 0u) << c.name << ": frames whose swap saw a GL error";
    std::cout << "[ figures  ] " << c.name << ": flag before the report 0x" << std::hex << before.front()
              << ", at the first swap 0x" << swaps.front() << std::dec << ", " << swaps.size() << " frames" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Rows, SetupErrors,
                         ::testing::Values(ErrorCase{"clean_run", "", 0},
                                           ErrorCase{"error_after_the_second_upload", "2", 0x500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Start-up without a display. SDL 2.26 falls back to its off-screen driver on
// its own when neither X11 nor Wayland can be reached; the program must not
// render there unseen (it ignores SIGINT and SIGTERM, so nothing but SIGKILL
// could end it) unless off-screen rendering was asked for by name.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "testsupport.h"

namespace {

struct NoDisplayCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool renders;            // asked for off-screen: frames go on until it is killed
    const char* lineSubstr;  // when it does not: what the one "SDL_Init() failed: " line names
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

// Polls `done` every 20 ms until it holds or `seconds` pass.
bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, FailsWithOneLineUnlessOffscreenIsAsked) {
    const NoDisplayCase& c = GetParam();
    static int count = 0;
    const std::string frameLog = tempDir() + "/nodisplay-" + std::to_string(++count) + ".log";
    // No window system for SDL to find; the case adds what it names.
    std::map<std::string, std::string> env = {{"DISPLAY", "<unset>"},
                                              {"WAYLAND_DISPLAY", "<unset>"},
                                              {"XDG_RUNTIME_DIR", "<unset>"},
                                              {"SDL_VIDEODRIVER", "<unset>"},
                                              {"LD_PRELOAD", probePath()},
                                              {"TF_PROBE_LOG", frameLog}};
    for (const auto& entry : c.env) env[entry.first] = entry.second;
    Child child = spawn({programPath()}, env);

    if (c.renders) {
        // Off-screen by request: it starts, reports and keeps presenting frames.
        const bool framesGoOn = waitUntil(
            [&] { return splitLines(readFile(frameLog)).size() >= 10 || !running(child); }, 90);
        const size_t frames = splitLines(readFile(frameLog)).size();
        const bool stillRunning = running(child);
        killChild(child);
        EXPECT_TRUE(framesGoOn && stillRunning)
            << c.name << ": expected at least 10 presented frames in a running program, got " << frames
            << " frames, running " << stillRunning << ", status " << child.status << "\nstdout:\n"
            << readFile(child.outPath).substr(0, 300);
        EXPECT_NE(readFile(child.outPath).find("created OpenGL-context:"), std::string::npos)
            << c.name << ": no context report";
        return;
    }

    // It must end without presenting a frame: the first frame is as good a
    // sign of the fault as a run that never ends.
    waitUntil([&] { return !running(child) || !readFile(frameLog).empty(); }, 60);
    const bool ended = !running(child);
    if (!ended) killChild(child);
    ASSERT_TRUE(ended) << c.name << ": expected status 1 at once, still running with "
                       << splitLines(readFile(frameLog)).size() << " frames presented";
    const std::string out = readFile(child.outPath);
    EXPECT_EQ(child.status, 1) << c.name << "\nstdout:\n" << out;
    const std::vector<std::string> lines = splitLines(out);
    ASSERT_EQ(lines.size(), 1u) << c.name << ": expected one line, got:\n" << out;
    EXPECT_EQ(lines[0].rfind("SDL_Init() failed: ", 0), 0u) << c.name << ": got \"" << lines[0] << "\"";
    EXPECT_NE(lines[0].find(c.lineSubstr), std::string::npos)
        << c.name << ": expected the line to name \"" << c.lineSubstr << "\", got \"" << lines[0] << "\"";
    EXPECT_EQ(splitLines(readFile(frameLog)).size(), 0u) << c.name << ": frames were presented";
}

INSTANTIATE_TEST_SUITE_P(
    Startup, NoDisplay,
    ::testing::Values(
        NoDisplayCase{"nothing_set", {}, false, "DISPLAY unset, WAYLAND_DISPLAY unset"},
        NoDisplayCase{"x_server_absent", {{"DISPLAY", ":99999"}}, false, "DISPLAY \":99999\" cannot be opened"},
        NoDisplayCase{"wayland_socket_absent",
                      {{"WAYLAND_DISPLAY", "/nonexistent/tf-wayland-0"}},
                      false,
                      "WAYLAND_DISPLAY \"/nonexistent/tf-wayland-0\" cannot be opened"},
        NoDisplayCase{"offscreen_asked", {{"SDL_VIDEODRIVER", "offscreen"}}, true, ""},
        NoDisplayCase{"offscreen_in_a_list", {{"SDL_VIDEODRIVER", "x11,offscreen"}}, true, ""},
        NoDisplayCase{"offscreen_in_capitals", {{"SDL_VIDEODRIVER", "OFFSCREEN"}}, true, ""}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

}  // namespace

// Start-up without a display. SDL 2.26 falls back to its off-screen driver on
// its own when neither X11 nor Wayland can be reached; the program must not
// render there unseen (it ignores SIGINT and SIGTERM, so nothing but SIGKILL
// could end it) unless off-screen rendering was asked for by name.
#include <gtest/gtest.h>
#include <signal.h>

#include "programrun.h"

namespace {

struct NoDisplayCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool renders;            // asked for off-screen: frames go on until it is killed
    const char* lineSubstr;  // when it does not: what the one "SDL_Init() failed: " line names
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, FailsWithOneLineUnlessOffscreenIsAsked) {
    const NoDisplayCase& c = GetParam();
    // No window system for SDL to find; the case adds what it names.
    RunOptions options;
    options.display = kNoDisplay;
    options.records = "";
    options.state = false;
    options.env = {{"WAYLAND_DISPLAY", "<unset>"}, {"XDG_RUNTIME_DIR", "<unset>"}, {"SDL_VIDEODRIVER", "<unset>"}};
    for (const auto& entry : c.env) options.env[entry.first] = entry.second;
    options.tag = "nodisplay";
    ProgramRun run(options);

    if (c.renders) {
        // Off-screen by request: it starts, reports and keeps presenting frames.
        const bool framesGoOn = run.waitForFramesAtFrameTime(10, 90);
        const bool stillRunning = run.running();
        run.kill();
        EXPECT_TRUE(framesGoOn && stillRunning)
            << c.name << ": expected at least 10 presented frames in a running program, running " << stillRunning
            << "\n" << run.describe();
        EXPECT_NE(run.output().find("created OpenGL-context:"), std::string::npos)
            << c.name << ": no context report";
        return;
    }

    // It must end without presenting a frame: the first frame is as good a
    // sign of the fault as a run that never ends.
    waitUntil([&] { return !run.running() || run.frameCount() > 0; }, 60);
    ASSERT_FALSE(run.running()) << c.name << ": expected status 1 at once, still running\n" << run.describe();
    const std::string out = run.output();
    EXPECT_EQ(run.child.status, 1) << c.name << "\n" << run.describe();
    const std::vector<std::string> lines = splitLines(out);
    ASSERT_EQ(lines.size(), 1u) << c.name << ": expected one line, got:\n" << out;
    EXPECT_EQ(lines[0].rfind("SDL_Init() failed: ", 0), 0u) << c.name << ": got \"" << lines[0] << "\"";
    EXPECT_NE(lines[0].find(c.lineSubstr), std::string::npos)
        << c.name << ": expected the line to name \"" << c.lineSubstr << "\", got \"" << lines[0] << "\"";
    EXPECT_EQ(run.frameCount(), 0u) << c.name << ": frames were presented";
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

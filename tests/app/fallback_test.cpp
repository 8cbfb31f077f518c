// The program on an EGL context, where glewInit fails although every entry
// point it needs is there: it says "OpenGL initialization failed", prints
// the context report and goes on drawing.
#include <gtest/gtest.h>
#include <signal.h>

#include "appsupport.h"

namespace {

struct FallbackCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool xWindow;  // whether the program has an X window that can be closed
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class LoaderFailure : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(LoaderFailure, SaysSoThenReportsAndDraws) {
    const FallbackCase& c = GetParam();
    AppRun run = startRun(c.env, c.xWindow);
    if (c.xWindow) {
        ASSERT_NE(run.window, 0u) << c.name << ": no window\n" << outputOf(run.child);
    }
    ASSERT_TRUE(waitForOutput(run.child, "double-buffered\n\n", 30)) << c.name << "\n" << outputOf(run.child);
    EXPECT_TRUE(drawsMoreFrames(run, 10, 30))
        << c.name << ": expected frames to go on; frames " << framesDrawn(run) << ", running " << running(run.child);

    const std::vector<std::string> lines = splitLines(readFile(run.child.outPath));
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0], "OpenGL initialization failed") << c.name;
    EXPECT_EQ(reportFormProblem(lines, 1), "") << c.name << ": the report after the first line\n"
                                               << readFile(run.child.outPath);

    if (c.xWindow) {
        sendCloseRequest(run.display, run.window);
        EXPECT_EQ(endStatus(run, 20), 0) << c.name << ": close request\n" << outputOf(run.child);
    } else {
        // Off-screen there is no window to close and no keyboard, and SDL
        // turns SIGTERM into the quit request the program ignores: nothing
        // but a kill can end it. Check that SIGTERM indeed leaves it drawing.
        sendSignal(run.child, SIGTERM);
        EXPECT_TRUE(drawsMoreFrames(run, 5, 30)) << c.name << ": SIGTERM ended it; status " << run.child.status;
        killChild(run.child);
        EXPECT_EQ(run.child.status, 128 + SIGKILL) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Startup, LoaderFailure,
    ::testing::Values(FallbackCase{"EGL_under_X", {{"SDL_VIDEO_X11_FORCE_EGL", "1"}}, true},
                      FallbackCase{"no_display_offscreen", {{"DISPLAY", "<unset>"}, {"SDL_VIDEODRIVER", "offscreen"}}, false}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

}  // namespace

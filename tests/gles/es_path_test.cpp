// The OpenGL ES 3.0 build (TF_GLES) end to end on the three display paths
// that give it an ES context here: X11 with GLX, X11 with EGL, and Wayland
// through Weston's X11 back end inside a private Xvfb (so Weston has a seat
// and real X input reaches the program as Wayland input). On each path:
// - the context report names an OpenGL ES 3.x context and GLSL ES, and says
//   double-buffered (SDL's own query fails on ES; the report asks EGL/GLX);
// - GLEW's line "OpenGL initialization failed" appears exactly where GLEW
//   cannot use GLX (EGL, Wayland) and the program goes on;
// - frames are presented without a GL error; the records the feedback pass
//   captures in the first frames are each the effect's own step (run in this
//   process's context) of the frame before, and no later frame starts over;
// - the window's close request (X11) or a released Escape ends it with 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "effect.h"
#include "programrun.h"
#include "weston.h"
#include "xinput.h"

namespace {

enum class Path { glx, egl, wayland };
enum class End { closeRequest, escape };

struct EsCase {
    const char* name;
    Path path;
    End end;
    bool glewLine;  // "OpenGL initialization failed" first
};

void PrintTo(const EsCase& c, std::ostream* os) { *os << c.name; }

// Frames whose records are checked step by step against the effect's own
// step; the rest are checked for no reset.
constexpr int kStepFrames = 5;

class EsPath : public ::testing::TestWithParam<EsCase> {};

TEST_P(EsPath, ReportsEsFramesAdvanceAndEnds) {
    const EsCase& c = GetParam();
    const std::string& display = testDisplay();
    RunOptions options;
    options.dumpFrames = kStepFrames;
    options.tag = std::string("es-") + c.name;
    std::unique_ptr<Weston> weston;
    if (c.path == Path::egl) options.env["SDL_VIDEO_X11_FORCE_EGL"] = "1";
    if (c.path == Path::wayland) {
        std::string where;
        const int found = shell("command -v weston", &where);
        if (found != 0)
            GTEST_SKIP() << c.name << ": no Wayland compositor: `command -v weston` ends with status " << found
                         << " (the Debian package weston is not installed)";
        try {
            weston = startWeston("x11-backend.so", display);
        } catch (const std::exception& e) {
            FAIL() << c.name << ": " << e.what();
        }
        options.display = kNoDisplay;
        options.env["SDL_VIDEODRIVER"] = "wayland";
        options.env["XDG_RUNTIME_DIR"] = weston->runtimeDir;
        options.env["WAYLAND_DISPLAY"] = weston->socket;
#ifdef TF_WAYLAND_LSAN_SUPPRESSIONS
        if (sanitizedBuild())
            options.env["LSAN_OPTIONS"] = "suppressions=" TF_WAYLAND_LSAN_SUPPRESSIONS ":print_suppressions=0";
#endif
    }
    ProgramRun run(options);

    // Frames go on; the report has been printed before the first one.
    const bool framed = run.waitForFramesAtFrameTime(30, 120);
    const std::string out = run.output();
    ASSERT_TRUE(framed && run.running()) << c.name << ": expected 30 frames of a running program\n" << run.describe();

    const std::vector<std::string> lines = splitLines(out);
    ASSERT_FALSE(lines.empty()) << c.name;
    const std::string glewFailed = "OpenGL initialization failed";
    if (c.glewLine)
        EXPECT_EQ(lines[0], glewFailed) << c.name << ": expected GLEW's failure as the first line";
    else
        EXPECT_EQ(out.find(glewFailed), std::string::npos) << c.name << ": GLEW failed on GLX";
    auto after = [&](const std::string& heading) {
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == heading) return lines[i + 1];
        return std::string("(no \"" + heading + "\" line)");
    };
    const std::string version = after("OpenGL-version:");
    int major = 0, minor = -1;
    EXPECT_TRUE(std::sscanf(version.c_str(), "\tOpenGL ES %d.%d", &major, &minor) == 2 && major == 3 && minor >= 0)
        << c.name << ": expected \"\\tOpenGL ES 3.<minor> ...\" (an ES 3.0 context or a later compatible one), got \""
        << version << "\"";
    const std::string language = after("OpenGL-shading-language:");
    EXPECT_EQ(language.rfind("\tOpenGL ES GLSL ES 3.", 0), 0u) << c.name << ": got \"" << language << "\"";
    const std::vector<std::string> tailLines(lines.end() - std::min<size_t>(lines.size(), 7), lines.end());
    EXPECT_EQ(std::count(tailLines.begin(), tailLines.end(), "\tis double-buffered"), 1)
        << c.name << ": the report's last lines:\n" << out.substr(out.rfind("created OpenGL-context:"));

    // End it the way the path allows.
    if (c.end == End::closeRequest) {
        ASSERT_TRUE(run.close(60)) << c.name << ": no window titled \"" << effectTitle << "\"\n" << run.describe();
        run.waitForEnd(60);
    } else {
        const unsigned long compositor = findWindow(display, "Weston Compositor - screen0", 60);
        ASSERT_NE(compositor, 0u) << c.name << ": no Weston window on " << display;
        // A click into the middle of Weston's 1600x900 output lies inside the
        // 1280x720 window wherever Weston placed it, and gives it the
        // keyboard; Escape follows. Repeated (three times at most) in case
        // Weston was still busy mapping the window on a loaded machine.
        for (int attempt = 0; attempt < 3 && run.running(); ++attempt) {
            sendInput(display, compositor, "windowfocus --sync WIN");
            sendInput(display, compositor, "mousemove --window WIN 1700 950");
            sendInput(display, compositor, "mousemove --window WIN 800 450 click 1");
            sendInput(display, compositor, "key --window WIN Escape");
            if (run.waitForEnd(20) != -1) break;
        }
    }
    ASSERT_FALSE(run.running()) << c.name << ": still running after the "
                                << (c.end == End::closeRequest ? "close request" : "Escape release") << "\n"
                                << run.describe();
    EXPECT_EQ(run.child.status, 0) << c.name << "\n" << run.describe();

    const std::vector<FrameLine> frames = run.frames();
    for (const FrameLine& f : frames)
        EXPECT_EQ(f.error, 0u) << c.name << ": GL error flag 0x" << std::hex << f.error << " in frame " << std::dec
                               << f.frame;
    EXPECT_EQ(checkSteps(run, kStepFrames), "") << c.name;
    EXPECT_EQ(checkRecords(frames), "") << c.name << " (" << frames.size() << " frames)";
    std::cout << "[ figures  ] " << c.name << ": " << version.substr(1) << "; " << frames.size() << " frames"
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Paths, EsPath,
                         ::testing::Values(EsCase{"x11_glx", Path::glx, End::closeRequest, false},
                                           EsCase{"x11_egl", Path::egl, End::closeRequest, true},
                                           EsCase{"wayland_escape", Path::wayland, End::escape, true}),
                         [](const ::testing::TestParamInfo<EsCase>& info) { return std::string(info.param.name); });

}  // namespace

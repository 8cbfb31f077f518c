// The context report's double buffering on OpenGL ES contexts, where SDL's
// own query (GL_DOUBLEBUFFER, absent from ES) fails and the library asks the
// window system. On GLX the expected value comes from the X window itself:
// the GLX_DOUBLEBUFFER of the visual the window was created with, looked up
// by this test on its own connection to the server.
#include <gtest/gtest.h>

#include <GL/glx.h>

#include "programrun.h"

namespace {

struct ReportCase {
    const char* name;
    const char* doubleBuffer;  // SDL_GL_DOUBLEBUFFER asked for
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// GLX_DOUBLEBUFFER of the window's visual, or -1 if it cannot be read.
int visualDoubleBuffered(const std::string& displayName, unsigned long window) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return -1;
    int result = -1;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        XVisualInfo wanted = {};
        wanted.visualid = XVisualIDFromVisual(attributes.visual);
        int count = 0;
        XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
        int value = 0;
        if (info != nullptr && count > 0 && glXGetConfig(display, info, GLX_DOUBLEBUFFER, &value) == 0) result = value;
        if (info != nullptr) XFree(info);
    }
    XCloseDisplay(display);
    return result;
}

class EsReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(EsReport, DoubleBufferingOfTheGlxVisual) {
    const ReportCase& c = GetParam();
    RunOptions options;
    options.program = TF_ES_REPORT_PATH;
    options.args = {c.doubleBuffer};
    options.title = "es report";
    options.records = "";
    options.state = false;
    options.tag = "es-report";
    ProgramRun run(options);
    const bool reported = run.waitForOutput("double-buffered\n\n", 60);
    const std::string out = run.output();
    ASSERT_TRUE(reported) << c.name << ": no report\n" << run.describe();
    ASSERT_NE(run.waitForWindow(60), 0u) << c.name << ": no window\n" << run.describe();
    const int expected = visualDoubleBuffered(run.display, run.window);
    run.close();
    EXPECT_EQ(run.waitForEnd(60), 0) << c.name << "\n" << run.describe();

    ASSERT_GE(expected, 0) << c.name << ": the window's visual has no GLX configuration";
    ASSERT_NE(out.find("\tOpenGL ES 3."), std::string::npos) << c.name << ": not an ES context:\n" << out;
    const std::string line = expected != 0 ? "\tis double-buffered\n" : "\tnot double-buffered\n";
    EXPECT_NE(out.find("created OpenGL-context:"), std::string::npos) << c.name;
    EXPECT_NE(out.find(line, out.find("created OpenGL-context:")), std::string::npos)
        << c.name << ": the window's visual has GLX_DOUBLEBUFFER " << expected << ", so expected \"" << line
        << "\" in:\n" << out.substr(out.find("created OpenGL-context:"));
}

INSTANTIATE_TEST_SUITE_P(Library, EsReport,
                         ::testing::Values(ReportCase{"double_buffer_asked", "1"},
                                           ReportCase{"single_buffer_asked", "0"}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace

// The context report's double buffering on OpenGL ES contexts, where SDL's
// own query (GL_DOUBLEBUFFER, absent from ES) fails and the library asks the
// window system. On GLX the expected value comes from the X window itself:
// the GLX_DOUBLEBUFFER of the visual the window was created with, looked up
// by this test on its own connection to the server.
#include <gtest/gtest.h>

#include <GL/glx.h>

#include "testsupport.h"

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
    const std::string display = startXvfb(640, 480);
    // The probe in LD_PRELOAD changes nothing here; in sanitized builds it
    // makes spawn() keep the driver's modules, so that leak reports resolve.
    Child child = spawn({TF_ES_REPORT_PATH, c.doubleBuffer}, {{"DISPLAY", display}, {"LD_PRELOAD", probePath()}});
    const bool reported = waitForOutput(child, "double-buffered\n\n", 60);
    const unsigned long window = findWindow(display, "es report", 60);
    const std::string out = readFile(child.outPath);
    if (!reported || window == 0) killChild(child);
    ASSERT_TRUE(reported) << c.name << ": no report; status " << child.status << "\n" << out;
    ASSERT_NE(window, 0u) << c.name << ": no window";
    const int expected = visualDoubleBuffered(display, window);
    sendCloseRequest(display, window);
    const bool ended = waitFor(child, 60);
    if (!ended) killChild(child);
    EXPECT_EQ(child.status, 0) << c.name;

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

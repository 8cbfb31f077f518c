// The context report exactly as the real program prints it at start-up,
// against values this test finds itself on the same driver: the GL strings
// from its own OpenGL 3.0 context (ensureGLContext), the framebuffer
// properties from the GLX configuration of the visual of the program's own
// window, read through the X server.
#include <gtest/gtest.h>  // before the X headers, whose macros (None, Bool) clash with it

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

#include "calllog.h"

namespace {

std::string glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "<none>";
}

// Splits at runs of blanks, tabs, line ends, vertical tabs, form feeds and
// carriage returns.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::string word;
    for (char c : text) {
        if (std::strchr(" \t\n\v\f\r", c) != nullptr) {
            if (!word.empty()) found.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) found.push_back(word);
    return found;
}

struct Framebuffer {
    int red = -1, green = -1, blue = -1, depth = -1, samples = -1, doubleBuffered = -1;
};

// The GLX configuration of the window's visual.
Framebuffer visualOf(const std::string& display, unsigned long window, std::string* problem) {
    Framebuffer fb;
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        *problem = "cannot open " + display;
        return fb;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window, &attributes)) {
        *problem = "no window attributes";
        XCloseDisplay(dpy);
        return fb;
    }
    XVisualInfo wanted;
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(dpy, VisualIDMask, &wanted, &count);
    if (info == nullptr || count != 1) {
        *problem = "visual not found";
    } else {
        glXGetConfig(dpy, info, GLX_RED_SIZE, &fb.red);
        glXGetConfig(dpy, info, GLX_GREEN_SIZE, &fb.green);
        glXGetConfig(dpy, info, GLX_BLUE_SIZE, &fb.blue);
        glXGetConfig(dpy, info, GLX_DEPTH_SIZE, &fb.depth);
        glXGetConfig(dpy, info, GLX_SAMPLES, &fb.samples);
        glXGetConfig(dpy, info, GLX_DOUBLEBUFFER, &fb.doubleBuffered);
    }
    if (info != nullptr) XFree(info);
    XCloseDisplay(dpy);
    return fb;
}

// The first line where two texts differ, for a readable failure.
std::string firstDifference(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> e = splitLines(expected), a = splitLines(actual);
    for (size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
        const std::string el = i < e.size() ? e[i] : "<none>", al = i < a.size() ? a[i] : "<none>";
        if (el != al) return "line " + std::to_string(i + 1) + ": expected \"" + el + "\", got \"" + al + "\"";
    }
    return expected == actual ? "" : "line ends differ";
}

TEST(Report, IsTheWholeStandardOutputAndMatchesTheDriver) {
    ensureGLContext();  // this process's own context, on its own display
    const std::string vendor = glString(GL_VENDOR), renderer = glString(GL_RENDERER),
                      version = glString(GL_VERSION), language = glString(GL_SHADING_LANGUAGE_VERSION);
    const std::vector<std::string> extensions = words(glString(GL_EXTENSIONS));
    ASSERT_GT(extensions.size(), 10u) << "own context lists too few extensions";

    ProgramRun run(appRun());
    ASSERT_TRUE(run.started()) << run.describe();
    std::string problem;
    const Framebuffer fb = visualOf(run.display, run.window, &problem);
    ASSERT_EQ(problem, "");
    run.close();
    ASSERT_EQ(run.waitForEnd(60), 0) << run.describe();

    std::string expected = "OpenGL-vendor:\n\t" + vendor + "\n\n" + "OpenGL-renderer:\n\t" + renderer + "\n\n" +
                           "OpenGL-version:\n\t" + version + "\n\n" + "OpenGL-shading-language:\n\t" + language +
                           "\n\n" + "OpenGL-extensions:\n";
    for (const std::string& name : extensions) expected += "\t" + name + "\n";
    expected += "\ncreated OpenGL-context:\n";
    expected += "\t" + std::to_string(fb.red) + " bit red-channel\n";
    expected += "\t" + std::to_string(fb.green) + " bit green-channel\n";
    expected += "\t" + std::to_string(fb.blue) + " bit blue-channel\n";
    expected += "\t" + std::to_string(fb.depth) + " bit z-buffer\n";
    expected += "\t" + std::to_string(fb.samples) + " msaa-samples\n";
    expected += std::string("\t") + (fb.doubleBuffered ? "is double-buffered" : "not double-buffered") + "\n\n";

    const std::string actual = run.output();
    EXPECT_EQ(firstDifference(expected, actual), "") << "visual: red " << fb.red << " green " << fb.green << " blue "
                                                     << fb.blue << " depth " << fb.depth << " samples "
                                                     << fb.samples << " double " << fb.doubleBuffered;
    EXPECT_EQ(reportFormProblem(splitLines(actual)), "");
    // What the program asked for, as far as this driver grants it.
    EXPECT_EQ(fb.red, 8);
    EXPECT_EQ(fb.samples, 4);
    EXPECT_EQ(fb.doubleBuffered, 1);
}

}  // namespace

// The real program end to end on every display path SDL can take here:
// X11 with GLX, X11 with EGL, Wayland (Weston), and SDL's off-screen driver
// when asked for by name (with no display and no such request the program
// does not start: tests/startup/no_display_test.cpp). On each: the context
// report is printed (on EGL after "OpenGL initialization failed": glewInit
// fails there although every entry point the program needs is loaded), frames
// are presented with all the particle records captured, no GL error is
// flagged, and the program ends the way the path allows.
//
// Ending per path:
// - X11: a real close request (WM_DELETE_WINDOW), status 0.
// - Wayland: Weston runs as a client of a private Xvfb (its X11 back end), so
//   it has a seat; real X input to Weston's window reaches the program as
//   Wayland input. Two ends: an Escape release, and a click on the close
//   button that the window's client-side decoration (libdecor) draws, which
//   is the Wayland close request. Both give status 0.
// - Headless Weston has no seat at all; SDL's own video start-up is tried
//   first, and where it cannot start the test is skipped with its error.
//   With no seat nothing can reach the program, so it would be killed.
// - Off-screen: no window system, no input: nothing can close the window or
//   release a key. The test checks that the program keeps presenting frames,
//   that SIGTERM (SDL's quit request, ignored by design) does not end it, and
//   then kills it with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <iostream>
#include <memory>
#include <thread>

#include "calllog.h"
#include "images.h"
#include "runhelpers.h"
#include "weston.h"

namespace {

enum class Server { x11, westonOnX11, westonHeadless, none };
enum class End { closeRequest, escape, closeButton, kill };
enum class GlewLine { absent, first };

struct PathCase {
    const char* name;
    Server server;
    Env env;
    const char* driver;  // SDL's video driver, as the probe reports it
    bool egl;            // an EGL context (else GLX)
    GlewLine glew;       // "OpenGL initialization failed": never, or as the first line
    End end;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Weston's own window on the X server (its X11 back end draws the desktop
// there), 0 if none.
unsigned long westonWindow(const std::string& display) {
    return findWindow(display, "Weston Compositor - screen0", 30);
}

// The title bar of the window's decoration in Weston's image: the topmost
// band of rows that are Weston's near-black (8, 7, 6) over hundreds of
// pixels. The close button sits at its right end, the window's content below
// it. Within 1 of that colour: a content cleared to a dark colour close to
// it (the starter effect's (5, 5, 10), shown bare with one particle) must
// not join the band.
struct TitleBar {
    int left = -1, right = -1, top = -1, bottom = -1;
};

bool findTitleBar(const std::vector<unsigned char>& rgb, int width, int height, TitleBar* bar) {
    if (rgb.size() < static_cast<size_t>(width) * height * 3) return false;
    auto titleColour = [&](int px, int py) {
        const unsigned char* p = &rgb[(static_cast<size_t>(py) * width + px) * 3];
        return std::abs(p[0] - 8) <= 1 && std::abs(p[1] - 7) <= 1 && std::abs(p[2] - 6) <= 1;
    };
    *bar = TitleBar();
    for (int py = 0; py < height; ++py) {
        int run = 0, best = 0, bestEnd = -1;
        for (int px = 0; px < width; ++px) {
            run = titleColour(px, py) ? run + 1 : 0;
            if (run > best) best = run, bestEnd = px;
        }
        if (best >= 400) {
            if (bar->top < 0) bar->top = py, bar->left = bestEnd - best + 1, bar->right = bestEnd;
            bar->bottom = py;
        } else if (bar->top >= 0) {
            break;
        }
    }
    return bar->top >= 0 && bar->bottom - bar->top >= 10;
}

// Weston's image as a PPM file, for a failure to point at.
std::string saveImage(const std::string& display, unsigned long window, const std::string& name) {
    int width = 0, height = 0;
    const std::vector<unsigned char> rgb = grabWindow(display, window, &width, &height);
    const std::string path = tempDir() + "/" + name + ".ppm";
    writePpm(path, rgb, width, height);
    return path;
}

class DisplayPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DisplayPath, ReportFramesAndEnd) {
    const PathCase& c = GetParam();
    Env env = c.env;
    std::string display;
    std::unique_ptr<Weston> weston;
    if (c.server == Server::x11 || c.server == Server::westonOnX11) display = startXvfb(1920, 1080);
    if (c.server == Server::x11) {
        env["DISPLAY"] = display;
    } else {
        env["DISPLAY"] = "<unset>";
    }
    if (c.server == Server::westonOnX11 || c.server == Server::westonHeadless) {
        std::string where;
        const int found = shell("command -v weston", &where);
        if (found != 0)
            GTEST_SKIP() << c.name << ": no Wayland compositor: `command -v weston` ends with status " << found
                         << " (the Debian package weston is not installed)";
        weston = startWeston(c.server == Server::westonOnX11 ? "x11-backend.so" : "headless-backend.so", display);
        env["XDG_RUNTIME_DIR"] = weston->runtimeDir;
        env["WAYLAND_DISPLAY"] = weston->socket;
        if (sanitizedBuild())
            env["LSAN_OPTIONS"] = "suppressions=" TF_WAYLAND_LSAN_SUPPRESSIONS ":print_suppressions=0";
    }
    if (c.server == Server::westonHeadless) {
        // Does SDL's video subsystem start at all under this compositor?
        Env probeEnv = env;
        probeEnv["WAYLAND_DEBUG"] = "1";
        Child sdl = spawn({sdlVideoInitPath()}, probeEnv);
        if (!waitFor(sdl, 60)) {
            killChild(sdl);
            FAIL() << "SDL's video start-up alone hangs";
        }
        const std::string log = readFile(sdl.errPath);
        if (sdl.status != 0) {
            // SDL's crash there is the dependency's fault this row shows; a
            // sanitizer's note of it is no fault of the run.
            allowSanitizerReport(sdl);
            RunOptions alone;
            alone.env = env;
            alone.display = kNoDisplay;
            alone.tag = "path-alone";
            ProgramRun program(alone);
            allowSanitizerReport(program.child);
            const int status = program.waitForEnd(60);
            const bool ended = status != -1;
            const bool seat = log.find("\"wl_seat\"") != std::string::npos;
            size_t globals = 0;
            for (size_t at = log.find(".global("); at != std::string::npos; at = log.find(".global(", at + 1))
                ++globals;
            ASSERT_GT(globals, 0u) << "the compositor's globals were not logged:\n" << tail(sdl.errPath);
            GTEST_SKIP() << c.name << ": SDL_Init(SDL_INIT_VIDEO) alone, in a program of its own, ends with status "
                         << sdl.status << (sdl.status == 128 + SIGSEGV ? " (SIGSEGV)" : "") << ", output \""
                         << readFile(sdl.outPath) << "\"; in its " << globals << " global announcements the compositor advertises "
                         << (seat ? "a wl_seat" : "no wl_seat") << ". The program itself "
                         << (ended ? "ends with status " + std::to_string(status) : std::string("runs on"))
                         << ", stdout \"" << program.output() << "\"";
        }
    }

    RunOptions options;
    options.env = env;
    options.display = c.server == Server::x11 ? display : kNoDisplay;
    options.tag = "path";
    ProgramRun run(options);
    unsigned long window = 0;
    if (c.server == Server::x11) {
        window = run.waitForWindow(60);
        ASSERT_NE(window, 0u) << c.name << ": no window\nstdout:\n" << tail(run.child.outPath);
    }
    // With 3,000,000 records a frame takes seconds.
    ASSERT_TRUE(run.waitForFramesAtFrameTime(30, 90))
        << c.name << ": fewer than 30 frames (" << run.frameCount() << ", " << run.frameSeconds()
        << " s per frame); running " << running(run.child) << ", status " << run.child.status
        << "\nstdout:\n"
        << tail(run.child.outPath) << "\nstderr:\n"
        << tail(run.child.errPath);

    // The report, after the loader's line where there is one, and nothing else.
    const std::vector<std::string> lines = splitLines(readFile(run.child.outPath));
    ASSERT_FALSE(lines.empty());
    const std::string glewFailed = "OpenGL initialization failed";
    if (c.glew == GlewLine::first)
        EXPECT_EQ(lines[0], glewFailed) << c.name << ": expected the loader's failure as the first line";
    else
        EXPECT_EQ(readFile(run.child.outPath).find(glewFailed), std::string::npos) << c.name;
    EXPECT_EQ(reportFormProblem(lines, c.glew == GlewLine::first ? 1 : 0), "")
        << c.name << ": the context report in " << run.child.outPath << ":\n" << tail(run.child.outPath);

    // The path really taken.
    const FrameLine first = run.frames().front();
    EXPECT_EQ(first.driver, c.driver) << c.name << ": SDL's video driver\n" << first.text;
    EXPECT_EQ(first.context, c.egl ? "egl" : "glx") << c.name << ": the current context\n" << first.text;

    // End the program.
    double endSeconds = 0;
    const auto endStart = std::chrono::steady_clock::now();
    if (c.end == End::closeRequest) {
        sendCloseRequest(display, window);
    } else if (c.end == End::escape || c.end == End::closeButton) {
        const unsigned long compositor = westonWindow(display);
        ASSERT_NE(compositor, 0u) << "no Weston window on " << display;
        XInput x(display);
        x.focus(compositor);
        int ox = 0, oy = 0;
        x.origin(compositor, &ox, &oy);
        // A click into the window's content first: Weston then gives it the
        // keyboard, whatever else was mapped meanwhile. The input is tried
        // up to three times, in case Weston was still busy (loaded machine).
        std::string tries;
        for (int attempt = 0; attempt < 3 && running(run.child); ++attempt) {
            TitleBar bar;
            const bool found = waitUntil(
                [&] {
                    int width = 0, height = 0;
                    const std::vector<unsigned char> rgb = grabWindow(display, compositor, &width, &height);
                    return findTitleBar(rgb, width, height, &bar);
                },
                20);
            ASSERT_TRUE(found) << c.name << ": no decorated title bar in Weston's image "
                               << saveImage(display, compositor, std::string(c.name) + "-no-title") << "\n"
                               << tries;
            // The pointer enters Weston's window anew: from outside it (the
            // screen is larger than Weston's 1600x900) into the content.
            x.motion(ox + 1800, oy + 1000);
            x.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            x.motion(ox + bar.left + 100, oy + bar.bottom + 100);
            x.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            x.button(1, true);
            x.button(1, false);
            x.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (c.end == End::escape) {
                x.tap("Escape");
            } else {
                const int bx = ox + bar.right - 16, by = oy + (bar.top + bar.bottom) / 2;
                x.motion(bx - 30, by);
                x.motion(bx, by);
                x.sync();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                x.button(1, true);
                x.button(1, false);
            }
            x.sync();
            std::cout << c.name << ": title bar x " << bar.left << ".." << bar.right << ", y " << bar.top << ".."
                      << bar.bottom << std::endl;
            if (waitFor(run.child, 15)) break;
            tries += "  attempt " + std::to_string(attempt + 1) + ": title bar x " + std::to_string(bar.left) + ".." +
                     std::to_string(bar.right) + ", y " + std::to_string(bar.top) + ".." +
                     std::to_string(bar.bottom) + ", image " +
                     saveImage(display, compositor, std::string(c.name) + "-" + std::to_string(attempt + 1)) + "\n";
        }
        if (!tries.empty()) std::cout << c.name << ": the input had to be repeated:\n" << tries;
    } else {
        // Nothing can reach the program: SIGTERM, which SDL turns into the
        // ignored quit request, must not end it, and frames go on.
        sendSignal(run.child, SIGTERM);
        EXPECT_TRUE(run.waitForMoreFrames(10, 60)) << c.name << ": frames stopped after SIGTERM";
        EXPECT_TRUE(running(run.child)) << c.name << ": SIGTERM ended the program, status " << run.child.status;
        killChild(run.child);
    }
    ASSERT_TRUE(waitFor(run.child, 60)) << c.name << ": the program did not end\n" << tail(run.frameLog, 300);
    endSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - endStart).count();
    EXPECT_EQ(run.child.status, c.end == End::kill ? 128 + SIGKILL : 0)
        << c.name << "\nstderr:\n" << tail(run.child.errPath);

    const std::vector<FrameLine> frames = run.frames();
    for (const FrameLine& f : frames) EXPECT_EQ(f.error, 0u) << c.name << ": GL error flag in frame " << f.frame;
    EXPECT_EQ(checkRecords(frames), "") << c.name << ": " << run.frameLog;
    std::cout << "[ figures  ] " << c.name << ": driver " << first.driver << ", context " << first.context << "; "
              << frames.size() << " frames in " << (frames.empty() ? 0 : frames.back().seconds) << " s; ended "
              << endSeconds << " s after the request" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DisplayPath,
    ::testing::Values(
        PathCase{"x11_glx", Server::x11, {}, "x11", false, GlewLine::absent, End::closeRequest},
        PathCase{"x11_egl", Server::x11, {{"SDL_VIDEO_X11_FORCE_EGL", "1"}}, "x11", true, GlewLine::first,
                 End::closeRequest},
        PathCase{"wayland_escape", Server::westonOnX11, {{"SDL_VIDEODRIVER", "wayland"}}, "wayland", true,
                 GlewLine::first, End::escape},
        PathCase{"wayland_close_button", Server::westonOnX11, {{"SDL_VIDEODRIVER", "wayland"}}, "wayland", true,
                 GlewLine::first, End::closeButton},
        PathCase{"wayland_headless", Server::westonHeadless, {{"SDL_VIDEODRIVER", "wayland"}}, "wayland", true,
                 GlewLine::first, End::kill},
        PathCase{"offscreen", Server::none, {{"SDL_VIDEODRIVER", "offscreen"}}, "offscreen", true, GlewLine::first,
                 End::kill}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

}  // namespace

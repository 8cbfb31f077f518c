// The live attractor on a private X server: the picture answers the mouse
// (real pointer and buttons through XTest), the title shows the frame rate,
// and with the clock held still the records stay where they started.
//
// Waits are on the probe's frame log. The pull is a motion in the program's
// own time, so a phase waits until the log shows both enough frames and
// enough seconds for the step to have covered `seconds`: each frame's step
// is at most 50 ms, so a slow machine needs more frames, a fast one more
// frames for the same seconds.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "attractor_model.h"
#include "effect.h"
#include "images.h"
#include "programrun.h"
#include "testsupport.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Centroid {
    double x = 0, y = 0;
    long lit = 0;
};

// Lit pixels: those clearly brighter than the background (25, 25, 31).
Centroid centroidOf(const std::vector<unsigned char>& rgb, int width, int height) {
    Centroid c;
    double sx = 0, sy = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
            if (p[0] + p[1] + p[2] < 81 + 90) continue;
            sx += x;
            sy += y;
            ++c.lit;
        }
    if (c.lit > 0) {
        c.x = sx / c.lit;
        c.y = sy / c.lit;
    }
    return c;
}

void writePng(const std::vector<unsigned char>& rgb, int width, int height, const std::string& png) {
    const std::string ppm = tempDir() + "/shot.ppm";
    writePpm(ppm, rgb, width, height);
    ppmToPng(ppm, png);
}

// Both names a window manager may show: WM_NAME and _NET_WM_NAME.
std::vector<std::string> windowTitles(const std::string& display, unsigned long window) {
    std::vector<std::string> titles;
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return titles;
    char* name = nullptr;
    if (XFetchName(dpy, window, &name) && name != nullptr) {
        titles.push_back(name);
        XFree(name);
    } else {
        titles.push_back("");
    }
    XTextProperty property;
    if (XGetTextProperty(dpy, window, &property, XInternAtom(dpy, "_NET_WM_NAME", False)) && property.value) {
        titles.push_back(reinterpret_cast<const char*>(property.value));
        XFree(property.value);
    } else {
        titles.push_back("");
    }
    XCloseDisplay(dpy);
    return titles;
}

// One run of the program on the test's X server, with the frame log and
// no records read (the probe's reads would slow the frames down).
struct LiveRun : ProgramRun {
    explicit LiveRun(const std::map<std::string, std::string>& env = {}, const std::string& records = "")
        : ProgramRun(options(env, records)) {
        waitForWindow(60);
    }
    static RunOptions options(const std::map<std::string, std::string>& env, const std::string& records) {
        RunOptions o;
        o.env = env;
        o.records = records;
        o.state = false;
        o.tag = "live";
        return o;
    }
    // Waits until `frames` more frames and `seconds` more seconds of frames
    // have been logged after the last line now in the log.
    bool waitForProgress(int more, double seconds, double deadline = 120) {
        const std::vector<FrameLine> now = frames();
        const long frame0 = now.empty() ? 0 : now.back().frame;
        const double time0 = now.empty() ? 0 : now.back().seconds;
        bool reached = false;
        waitUntil(
            [&] {
                const std::vector<FrameLine> lines = frames();
                reached = !lines.empty() && lines.back().frame - frame0 >= more && lines.back().seconds - time0 >= seconds;
                return reached || !running();
            },
            deadline);
        return reached;
    }
    Centroid grab(std::vector<unsigned char>* keep = nullptr) {
        int width = 0, height = 0;
        std::vector<unsigned char> rgb = grabWindow(display, window, &width, &height);
        if (keep) *keep = rgb;
        return width == kWidth && height == kHeight ? centroidOf(rgb, width, height) : Centroid{};
    }
};

// A phase of the mouse table: what the test does through XTest, how long the
// program's step must run afterwards, and where the centroid must go.
enum class Expect { Stays, TowardsPoint, TowardsCentre };
struct Phase {
    const char* what;
    std::string input;    // input steps (xinput.h), WIN standing for the window
    double seconds;       // step time to let pass
    Expect expect;
    double px, py;        // the drag point, window pixels
};

double distance(const Centroid& c, double x, double y) { return std::hypot(c.x - x, c.y - y); }

TEST(AttractorLive, PictureFollowsAHeldButtonAndOnlyThen) {
    LiveRun run;
    ASSERT_NE(run.window, 0u) << "no window titled \"" << effectTitle << "\"\n" << run.describe();
    ASSERT_TRUE(run.waitForProgress(5, 0.5)) << "fewer than 5 frames logged\n" << run.describe();
    // Upper right and lower left of the disc, inside the window.
    const double ax = 1000, ay = 200, bx = 300, by = 560;
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    const Phase phases[] = {
        {"no button, pointer still", "", 1.5, Expect::Stays, 0, 0},
        {"no button, pointer moved to the upper right", "mousemove --window WIN 1000 200", 1.5, Expect::Stays, ax, ay},
        {"left button held at the upper right", "mousedown 1", 2.0, Expect::TowardsPoint, ax, ay},
        {"left button released", "mouseup 1", 3.0, Expect::TowardsCentre, cx, cy},
        {"right button dragged to the lower left", "mousedown 3 mousemove --window WIN 600 500 mousemove --window WIN 300 560",
         2.0, Expect::TowardsPoint, bx, by},
        {"right button released", "mouseup 3", 3.0, Expect::TowardsCentre, cx, cy},
    };
    std::vector<unsigned char> rest, pulled;
    Centroid before = run.grab(&rest);
    ASSERT_GT(before.lit, 10000) << "hardly any lit pixels in the first picture";
    EXPECT_LT(distance(before, cx, cy), 5.0)
        << "the effect changed: the disc at rest is not centred: centroid (" << before.x << ", " << before.y << ")";
    for (const Phase& phase : phases) {
        if (!phase.input.empty()) {
            ASSERT_EQ(run.input(phase.input), "") << phase.what;
        }
        // 50 ms steps at most: enough frames for the seconds even when slow.
        ASSERT_TRUE(run.waitForProgress(int(std::ceil(phase.seconds / 0.05)), phase.seconds))
            << phase.what << ": the program stopped presenting frames\n" << run.describe();
        std::vector<unsigned char> picture;
        const Centroid after = run.grab(&picture);
        ASSERT_GT(after.lit, 500) << phase.what << ": hardly any lit pixels";
        const std::string moved = std::string(phase.what) + ": centroid from (" + std::to_string(before.x) + ", " +
                                  std::to_string(before.y) + ") to (" + std::to_string(after.x) + ", " +
                                  std::to_string(after.y) + ")";
        switch (phase.expect) {
        case Expect::Stays:
            EXPECT_LT(std::hypot(after.x - before.x, after.y - before.y), 5.0) << "the picture moved: " << moved;
            break;
        case Expect::TowardsPoint:
            // At least two thirds of the way, and closer to the point than
            // to where it was.
            EXPECT_LT(distance(after, phase.px, phase.py), distance(before, phase.px, phase.py) / 3.0)
                << "the picture did not follow the held button to (" << phase.px << ", " << phase.py << "): " << moved;
            if (pulled.empty()) pulled = picture;
            break;
        case Expect::TowardsCentre:
            EXPECT_LT(distance(after, cx, cy), distance(before, cx, cy) / 2.0)
                << "the particles did not return to the disc after the release: " << moved;
            break;
        }
        before = after;
    }
    // Screenshots for the documentation: at rest, and pulled.
    writePng(rest, kWidth, kHeight, std::string(ATTRACTOR_SHOT_DIR) + "/attractor.png");
    if (!pulled.empty()) writePng(pulled, kWidth, kHeight, std::string(ATTRACTOR_SHOT_DIR) + "/attractor-pull.png");
}

// "Attractor - N fps" in both title properties within a few seconds, with N
// close to the rate the frame log shows.
TEST(AttractorLive, TitleShowsTheFrameRate) {
    LiveRun run;
    ASSERT_NE(run.window, 0u) << "no window titled \"" << effectTitle << "\"";
    const std::regex pattern(std::string("^") + effectTitle + " - ([0-9]+) fps$");
    std::vector<std::string> titles;
    std::smatch m[2];
    bool shown = false;
    const auto start = std::chrono::steady_clock::now();
    while (!shown && run.running() &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < 60) {
        titles = windowTitles(run.display, run.window);
        shown = titles.size() == 2 && std::regex_match(titles[0], m[0], pattern) &&
                std::regex_match(titles[1], m[1], pattern);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(shown) << "WM_NAME \"" << (titles.size() > 0 ? titles[0] : "") << "\", _NET_WM_NAME \""
                       << (titles.size() > 1 ? titles[1] : "") << "\" after 60 s";
    const std::vector<FrameLine> lines = run.frames();
    ASSERT_GE(lines.size(), 3u);
    // The rate over the frames logged so far (the title's second lies within).
    const double logged = (lines.size() - 1) / (lines.back().seconds - lines.front().seconds);
    const double titled = std::atof(m[1][1].str().c_str());
    EXPECT_GT(titled, 0.0) << titles[1];
    EXPECT_GT(titled, logged / 2) << titles[1] << " against " << logged << " fps in the frame log";
    EXPECT_LT(titled, logged * 2 + 1) << titles[1] << " against " << logged << " fps in the frame log";
}

// With the clock held at T the first frame's step is empty (the run's
// first), the second goes from the first frame's clock, 0, to T: a stall,
// one step of 50 ms; every later one is empty again, as no time passes. The probe's log shows the first component (x) of the first and the
// last record of the buffer each frame's feedback pass wrote.
TEST(AttractorLive, RecordsTakeOneClampedStepWhileTheClockStands) {
    const uint32_t ticks = 123456;
    LiveRun run({{"TF_PROBE_TICKS_FIXED", std::to_string(ticks)}}, "1");
    ASSERT_NE(run.window, 0u);
    ASSERT_TRUE(run.waitForProgress(10, 0.0)) << run.describe();
    std::vector<Particle> records(kParticleCount);
    initialParticles(records.data(), kParticleCount);
    const int watched[2] = {0, kParticleCount - 1};
    Model models[2] = {modelOf(reinterpret_cast<const float*>(&records[0])),
                       modelOf(reinterpret_cast<const float*>(&records[kParticleCount - 1]))};
    const std::vector<FrameLine> lines = run.frames();
    ASSERT_GE(lines.size(), 10u);
    for (const FrameLine& line : lines) {
        const uint32_t clock = line.frame == 1 ? 0u : ticks, previous = line.frame <= 2 ? 0u : ticks;
        const float dt = line.frame == 1 ? 0.0f : timeStepOf(previous, clock);
        for (Model& m : models) step(m, Step{clock, 640, 360, false}, dt);
        // "... records <first record> <last record>"
        ASSERT_NE(line.first, -1.0f) << "no records in the frame log line of frame " << line.frame << "\n" << line.text;
        for (int k = 0; k < 2; ++k) {
            const double actual = k == 0 ? line.first : line.last;
            EXPECT_NEAR(actual, models[k].px, 2 * models[k].ep + 1e-6)
                << "the effect changed: frame " << line.frame << ", x of record " << watched[k];
        }
    }
    // The clamped step moved them: a step of the full 123 s would have
    // thrown the last record off the window.
    EXPECT_NE(models[1].px, double(records[kParticleCount - 1].feedback_data_1[0]));
}

}  // namespace

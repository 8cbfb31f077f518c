// An input storm on the real program in one run: 10,000 pointer motions with
// the left, right and middle buttons held in turns, 500 space-bar releases,
// 200 resizes between 1x1 and the screen size and presses of other keys, all
// sent through XTest without waiting for the program. Then ordered sync
// points show that every event was handled: the mouse position, the viewport,
// the resolution uniform and the particle records after the last reset are
// what the last events make them, frames keep coming, and a close request
// ends the program with status 0. The first half of the storm is one burst;
// the second half is paced (40 ms between rounds, and a wait for a new frame
// every tenth round) so that frames fall between the rounds.
//
// TF_STORM_SCALE=N (default 1) multiplies the storm: N x 200 rounds, each of
// 50 motions, 2 or 3 space releases, one resize and one other key. For a long
// run by hand, e.g.
//   TF_STORM_SCALE=20 ./storm_test --gtest_filter=InputStorm.*
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>
#include <utility>

#include "runhelpers.h"

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

int stormScale() {
    const char* value = std::getenv("TF_STORM_SCALE");
    const int scale = value ? std::atoi(value) : 1;
    return scale > 0 ? scale : 1;
}

// Deterministic pseudo-random numbers, so that a failing storm can be replayed.
struct Lcg {
    uint32_t state = 12345;
    uint32_t below(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

bool samePair(const float value[2], float x, float y) { return value[0] == x && value[1] == y; }

std::string pairText(const float value[2]) {
    return "(" + std::to_string(value[0]) + ", " + std::to_string(value[1]) + ")";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(InputStorm, EveryEventIsHandledAndFramesKeepComing) {
    const auto testStart = std::chrono::steady_clock::now();
    const std::string display = startXvfb(kScreenWidth, kScreenHeight);
    RunOptions options;
    options.display = display;
    options.tag = "storm";
    ProgramRun run(options);
    const unsigned long window = run.waitForWindow(60);
    ASSERT_NE(window, 0u) << "no window; stdout:\n" << tail(run.child.outPath);
    ASSERT_TRUE(run.waitForFrames(3, 60)) << "no frames before the storm; stdout:\n" << tail(run.child.outPath);

    XInput x(display);
    x.focus(window);
    int ox = 0, oy = 0;
    x.origin(window, &ox, &oy);

    // The storm. Sizes alternate between 1x1, the screen size and sizes in
    // between; the motions of a round stay inside the window's current size.
    const int rounds = 200 * stormScale();
    const unsigned int buttons[] = {1, 3, 2};  // left, right, middle
    const char* const otherKeys[] = {"a", "Return", "Left", "F1", "Shift_L", "Tab", "z", "1", "BackSpace", "Control_L"};
    std::set<std::pair<int, int>> sizes = {{1280, 720}};
    Lcg random;
    int width = 1280, height = 720;
    long motions = 0, spaceReleases = 0, resizes = 0, otherKeyPresses = 0, buttonPresses = 0;
    std::vector<long> releasesAfter;  // the frames logged when each space release went out
    const size_t framesBeforeStorm = run.frameCount();
    const auto stormStart = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        const unsigned int button = buttons[r % 3];
        x.motion(ox + width / 2, oy + height / 2);
        ++motions;
        x.button(button, true);
        ++buttonPresses;
        for (int i = 1; i < 50; ++i, ++motions)
            x.motion(ox + static_cast<int>(random.below(width)), oy + static_cast<int>(random.below(height)));
        x.button(button, false);
        for (int s = 0; s < (r % 2 == 0 ? 3 : 2); ++s, ++spaceReleases) {
            releasesAfter.push_back(static_cast<long>(run.frameCount()));
            x.tap("space");
        }
        x.tap(otherKeys[r % 10]);
        ++otherKeyPresses;
        if (r % 4 == 0) {
            width = 1, height = 1;
        } else if (r % 4 == 2) {
            width = kScreenWidth, height = kScreenHeight;
        } else {
            width = 1 + static_cast<int>(random.below(kScreenWidth));
            height = 1 + static_cast<int>(random.below(kScreenHeight));
        }
        x.resize(window, width, height);
        sizes.insert({width, height});
        ++resizes;
        x.flush();
        if (r % 10 == 9) x.sync();
        // The first half is one burst; the second half leaves the program
        // time for frames between rounds, so events and frames interleave,
        // and every tenth round waits for a new frame: a stall shows here.
        if (r >= rounds / 2) {
            x.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (r % 10 == 0) {
                const size_t seen = run.frameCount();
                ASSERT_TRUE(run.waitForFrames(seen + 1, 30))
                    << "no frame for 30 s during the storm, at round " << r << "; running " << running(run.child)
                    << ", status " << run.child.status << "\nstderr:\n"
                    << tail(run.child.errPath);
            }
        }
    }
    x.sync();
    const double stormSeconds = secondsSince(stormStart);
    const size_t framesAtStormEnd = run.frameCount();
    EXPECT_GE(framesAtStormEnd, framesBeforeStorm + 10)
        << "frames stalled during the storm of " << stormSeconds << " s";

    // Sync point 1: a final size and a left drag ending at A. Once a frame
    // shows both, every event before them has been handled.
    const int finalWidth = 1000, finalHeight = 600;
    x.resize(window, finalWidth, finalHeight);
    sizes.insert({finalWidth, finalHeight});
    x.motion(ox + 300, oy + 100);
    x.button(1, true);
    for (int i = 1; i <= 20; ++i) x.motion(ox + 300 + i, oy + 100 + i);
    x.motion(ox + 321, oy + 123);
    x.sync();
    const float ax = 321.0f / 1280.0f, ay = 123.0f / 720.0f;  // A = (321, 123) over the reference size
    long syncA = 0;
    const bool sawA = waitUntil(
        [&] {
            for (const FrameLine& f : run.frames())
                if (f.renderMouse.set && samePair(f.renderMouse.value, ax, ay) && f.viewport[2] == finalWidth &&
                    f.viewport[3] == finalHeight) {
                    syncA = f.frame;
                    return true;
                }
            return !running(run.child);
        },
        60);
    ASSERT_TRUE(sawA && syncA > 0) << "no frame with mouse (" << ax << ", " << ay << ") and viewport " << finalWidth
                                   << "x" << finalHeight << " after the storm; status " << run.child.status
                                   << "\nlast frame log lines:\n"
                                   << tail(run.frameLog) << "\nstderr:\n"
                                   << tail(run.child.errPath);
    const double drainSeconds = secondsSince(stormStart);

    // The first frame whose viewport has the given size, 0 if none comes.
    auto waitForViewport = [&](int w, int h) {
        long found = 0;
        waitUntil(
            [&] {
                for (const FrameLine& f : run.frames())
                    if (f.viewport[2] == w && f.viewport[3] == h) {
                        found = f.frame;
                        return true;
                    }
                return !running(run.child);
            },
            60);
        return found;
    };

    // Sync point 2: a middle drag elsewhere, which must not move the mouse.
    // The middle button stays down until a frame shows that the motions were
    // handled, so SDL's button state still has it held when they are.
    x.button(1, false);
    x.button(2, true);
    for (int i = 0; i < 20; ++i) x.motion(ox + 700 - i, oy + 500 - i);
    const int middleWidth = 1002, middleHeight = 602;
    x.resize(window, middleWidth, middleHeight);
    sizes.insert({middleWidth, middleHeight});
    x.sync();
    ASSERT_GT(waitForViewport(middleWidth, middleHeight), 0)
        << "no frame with the viewport " << middleWidth << "x" << middleHeight << "\n" << tail(run.frameLog);
    x.button(2, false);

    // Sync point 3: one more space release, then a marker size.
    releasesAfter.push_back(static_cast<long>(run.frameCount()));
    x.tap("space");
    ++spaceReleases;
    const int markerWidth = 1001, markerHeight = 601;
    x.resize(window, markerWidth, markerHeight);
    sizes.insert({markerWidth, markerHeight});
    x.sync();
    const long marker = waitForViewport(markerWidth, markerHeight);
    ASSERT_GT(marker, 0) << "no frame with the marker viewport " << markerWidth << "x" << markerHeight << "\n"
                         << tail(run.frameLog);

    // Frames keep coming after the storm.
    const size_t framesAtMarker = run.frameCount();
    ASSERT_TRUE(run.waitForFrames(framesAtMarker + 20, 60))
        << "frames stopped after the storm: " << run.frameCount() << " frames, running "
        << running(run.child);

    run.close();
    ASSERT_NE(run.waitForEnd(60), -1) << "the close request did not end the program";
    EXPECT_EQ(run.child.status, 0) << "stderr:\n" << tail(run.child.errPath);

    const std::vector<FrameLine> frames = run.frames();
    ASSERT_FALSE(frames.empty()) << run.describe();

    // No GL error in any frame, and no stall: the longest gap between two
    // presented frames stays far below the storm's length.
    double longestGap = 0;
    bool errorReported = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].error != 0 && !errorReported) {
            ADD_FAILURE() << "GL error flag 0x" << std::hex << frames[i].error << std::dec << " in frame "
                          << frames[i].frame;
            errorReported = true;
        }
        if (i > 0) longestGap = std::max(longestGap, frames[i].seconds - frames[i - 1].seconds);
    }
    EXPECT_LT(longestGap, 15.0 * stormScale()) << "a stall: no frame for " << longestGap << " s";

    // Records: every frame holds all of them, the step of the frame before's
    // or, after a space release, of the initial records. The last reset is
    // the final space release, between the two sync points.
    std::vector<long> resets;
    const std::string recordError = checkRecords(frames, releasesAfter, &resets);
    EXPECT_EQ(recordError, "") << run.frameLog;
    ASSERT_GE(resets.size(), 2u) << "expected resets during the storm and after sync point 1";
    const long lastReset = resets.back();
    EXPECT_GT(lastReset, syncA) << "the last reset should follow sync point 1 (frame " << syncA << ")";
    EXPECT_LE(lastReset, marker) << "the last reset should come by the marker frame " << marker;

    // Per frame: the viewport is the window size the frame hands the render
    // program (every queued resize was handled before the frame), and it is
    // one of the sizes the test asked for; the feedback program always gets
    // the reference size; both programs get the same mouse value.
    for (const FrameLine& f : frames) {
        ASSERT_TRUE(f.renderResolution.set && f.feedbackResolution.set && f.renderMouse.set && f.feedbackMouse.set)
            << f.text;
        const int w = f.viewport[2], h = f.viewport[3];
        EXPECT_TRUE(samePair(f.renderResolution.value, float(w), float(h)))
            << "frame " << f.frame << ": viewport " << w << "x" << h << ", resolution "
            << pairText(f.renderResolution.value);
        EXPECT_TRUE(sizes.count({w, h})) << "frame " << f.frame << ": viewport " << w << "x" << h
                                         << " is none of the requested sizes";
        EXPECT_TRUE(samePair(f.feedbackResolution.value, 1280.0f, 720.0f))
            << "frame " << f.frame << ": feedback resolution " << pairText(f.feedbackResolution.value);
        EXPECT_TRUE(samePair(f.feedbackMouse.value, f.renderMouse.value[0], f.renderMouse.value[1])) << f.text;
        if (HasFailure()) break;  // the first wrong frame tells enough
    }
    // After the marker: the last size everywhere, and the mouse still at A
    // (the middle drag did not move it).
    size_t afterMarker = 0;
    for (const FrameLine& f : frames) {
        if (f.frame < marker) continue;
        ++afterMarker;
        EXPECT_EQ(f.viewport[0], 0);
        EXPECT_EQ(f.viewport[1], 0);
        EXPECT_EQ(f.viewport[2], markerWidth) << f.text;
        EXPECT_EQ(f.viewport[3], markerHeight) << f.text;
        EXPECT_TRUE(samePair(f.renderResolution.value, float(markerWidth), float(markerHeight))) << f.text;
        EXPECT_TRUE(samePair(f.renderMouse.value, ax, ay))
            << "frame " << f.frame << ": mouse " << pairText(f.renderMouse.value) << ", expected (" << ax << ", " << ay
            << ") from the last left drag";
        if (HasFailure()) break;
    }
    EXPECT_GE(afterMarker, 20u);

    std::cout << "[ figures  ] rounds " << rounds << ": " << motions << " motions, " << buttonPresses
              << " button presses, " << spaceReleases << " space releases, " << resizes << " resizes, "
              << otherKeyPresses << " other keys; storm sent in " << stormSeconds << " s, drained after "
              << drainSeconds << " s; frames: " << framesBeforeStorm << " before, " << framesAtStormEnd
              << " at storm end, " << frames.size() << " in all; " << resets.size()
              << " frames started again after resets; longest gap " << longestGap << " s; test "
              << secondsSince(testStart) << " s" << std::endl;
}

}  // namespace

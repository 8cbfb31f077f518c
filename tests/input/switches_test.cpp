// The effect's switches of the mechanics in the real program, for every
// program: which buttons count as held for the feedback program
// (effectFeedsButtons, seen in the frame log's fbutton=), and the frame rate
// in the title (effectShowsFrameRate, seen in the call log's
// SDL_SetWindowTitle lines against the frame clock of the frame log). A
// program with a switch off is held to its off behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "calllog.h"
#include "effect.h"
#include "xinput.h"

namespace {

struct ButtonCase {
    const char* name;
    unsigned int button;  // X button number
    bool counts;          // counts as held when the effect asks for buttons
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class HeldButton : public ::testing::TestWithParam<ButtonCase> {};

// The last `n` frames logged: uniform_feedback's first component in each.
std::string lastButtonValues(const std::vector<FrameLine>& frames, size_t n, float expected, int* wrong) {
    std::string text;
    *wrong = 0;
    for (size_t i = frames.size() >= n ? frames.size() - n : 0; i < frames.size(); ++i) {
        const FrameLine& f = frames[i];
        const bool ok = f.feedbackButton.set && f.feedbackButton.value[0] == expected;
        if (!ok) ++*wrong;
        text += "  frame " + std::to_string(f.frame) + ": fbutton=" +
                (f.feedbackButton.set ? std::to_string(f.feedbackButton.value[0]) : std::string("-")) +
                (ok ? "" : "   <- expected " + std::to_string(expected)) + "\n";
    }
    return text;
}

// The button held over the window for ten frames, then released for ten:
// the feedback program sees 1 in the last frames while it is held when the
// effect asks for buttons and the button counts, and 0 otherwise.
TEST_P(HeldButton, ReachesTheFeedbackProgramAsTheEffectAsks) {
    const ButtonCase& c = GetParam();
    RunOptions options = appRun(false);
    options.state = true;
    options.tag = "button";
    ProgramRun run(options);
    ASSERT_TRUE(run.started()) << run.describe();
    ASSERT_TRUE(run.focus());
    XInput x(run.display);
    int ox = 0, oy = 0;
    x.origin(run.window, &ox, &oy);
    x.motion(ox + 400, oy + 300);
    x.sync();
    ASSERT_TRUE(run.drawsMoreFrames(3, 60)) << run.describe();

    x.button(c.button, true);
    x.sync();
    ASSERT_TRUE(run.drawsMoreFrames(10, 60)) << run.describe();
    const float heldValue = effectFeedsButtons && c.counts ? 1.0f : 0.0f;
    int wrongHeld = 0;
    const std::string held = lastButtonValues(run.frames(), 5, heldValue, &wrongHeld);

    x.button(c.button, false);
    x.sync();
    ASSERT_TRUE(run.drawsMoreFrames(10, 60)) << run.describe();
    int wrongReleased = 0;
    const std::string released = lastButtonValues(run.frames(), 5, 0.0f, &wrongReleased);

    EXPECT_EQ(wrongHeld, 0) << c.name << " held, effectFeedsButtons " << effectFeedsButtons << ":\n" << held
                            << run.frameLog;
    EXPECT_EQ(wrongReleased, 0) << c.name << " released:\n" << released << run.frameLog;
    ASSERT_TRUE(run.close());
    EXPECT_EQ(run.waitForEnd(60), 0) << run.describe();
}

INSTANTIATE_TEST_SUITE_P(Switches, HeldButton,
                         ::testing::Values(ButtonCase{"left", 1, true}, ButtonCase{"right", 3, true},
                                           ButtonCase{"middle", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// About four seconds of frames. With effectShowsFrameRate the title becomes
// "<effectTitle> - N fps" at the first frame whose clock is at least a
// second past the last update's (the first update counts from frame 1), and
// N is the frames presented since then over that time, rounded; without it
// the title is never set again.
TEST(Switches, FrameRateInTheTitleOnceASecond) {
    RunOptions options = appRun(true);
    options.state = true;
    options.tag = "title";
    ProgramRun run(options);
    ASSERT_TRUE(run.started()) << run.describe();
    // 4.2 s of frames, and three frame times more: the title changes at the
    // end of the first frame a second after the last change, so its changes
    // come up to a frame time apart beyond the second (with 3,000,000
    // records a frame takes a second or more).
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<FrameLine> f = run.frames();
            return (f.size() >= 3 && f.back().seconds >= 4.2 + 3 * run.frameSeconds()) || !run.running();
        },
        120))
        << run.describe();
    ASSERT_TRUE(run.close());
    ASSERT_EQ(run.waitForEnd(60), 0) << run.describe();

    // The frame clock after frame n: the tick the program read last before
    // frame n + 1's swap.
    std::map<long, uint32_t> clockAfter;
    for (const FrameLine& f : run.frames())
        if (f.hasTick) clockAfter[f.frame - 1] = f.tick;
    // Frames whose end set the title, and the titles.
    std::vector<std::pair<long, std::string>> updates;
    long frame = 0;
    for (const std::string& line : run.callLines()) {
        if (line.rfind("SDL_GL_SwapWindow ", 0) == 0) frame = std::stol(line.substr(18));
        const std::string prefix = "SDL_SetWindowTitle \"";
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size())
            updates.emplace_back(frame, line.substr(prefix.size(), line.size() - prefix.size() - 1));
    }
    if (!effectShowsFrameRate) {
        EXPECT_TRUE(updates.empty()) << "effectShowsFrameRate is false, yet the title was set "
                                     << updates.size() << " times, first to \"" << updates.front().second << "\" ("
                                     << run.callLog << ")";
        return;
    }
    ASSERT_GE(updates.size(), 3u) << "title updates in four seconds of frames (" << run.callLog << ")";
    long since = 1;
    size_t judged = 0;
    for (const auto& [at, title] : updates) {
        // The clock after frame `at` is in the next frame's line: the run may
        // have closed before it.
        if (!clockAfter.count(at)) break;
        ASSERT_TRUE(clockAfter.count(since) && clockAfter.count(at - 1))
            << "no frame clock for frames " << since << ", " << at - 1 << " in " << run.frameLog;
        ++judged;
        const uint32_t elapsed = clockAfter[at] - clockAfter[since];
        EXPECT_GE(elapsed, 1000u) << "the title set at frame " << at << ", " << elapsed << " ms after frame " << since;
        EXPECT_LT(clockAfter[at - 1] - clockAfter[since], 1000u)
            << "the title set at frame " << at << ", not at frame " << at - 1 << ", already a second after frame "
            << since;
        char expected[256];
        std::snprintf(expected, sizeof expected, "%s - %d fps", effectTitle,
                      int((at - since) * 1000.0 / elapsed + 0.5));
        EXPECT_EQ(title, expected) << (at - since) << " frames from frame " << since << " to frame " << at << " in "
                                   << elapsed << " ms";
        since = at;
    }
    EXPECT_GE(judged, 2u) << "title updates with the frame clock around them (" << run.frameLog << ")";
}

}  // namespace

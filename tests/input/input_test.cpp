// Input and exit of the real program: real X input (XTest keys through
// the tests' X client, WM_DELETE_WINDOW close requests, signals), with the frames it
// presents read from the probe's frame log, the resets from its call log
// (TF_CALLLOG) and its exit status checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "calllog.h"
#include "xinput.h"

namespace {

std::string testName(std::string name) {
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

TEST(Exit, EscapePressDoesNothingAndItsReleaseEndsWithStatus0) {
    ProgramRun run(appRun());
    ASSERT_TRUE(run.started()) << run.describe();
    ASSERT_TRUE(run.focus());
    ASSERT_EQ(run.input("keydown Escape"), "");
    EXPECT_TRUE(run.drawsMoreFrames(10, 60))
        << "Escape held: expected the program to go on drawing; frames drawn " << run.frameCount()
        << ", running " << run.running();
    ASSERT_EQ(run.input("keyup Escape"), "");
    EXPECT_EQ(run.waitForEnd(60), 0) << "Escape released: expected the end with status 0\n" << run.describe();
}

TEST(Exit, CloseRequestEndsWithStatus0) {
    ProgramRun run(appRun());
    ASSERT_TRUE(run.started()) << run.describe();
    ASSERT_TRUE(run.drawsMoreFrames(3, 60));
    run.close();
    EXPECT_EQ(run.waitForEnd(60), 0) << "close request: expected the end with status 0\n" << run.describe();
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, DoNotEndTheProgramButTheCloseRequestAfterThemDoes) {
    const SignalCase& c = GetParam();
    ProgramRun run(appRun());
    ASSERT_TRUE(run.started()) << run.describe();
    ASSERT_TRUE(run.drawsMoreFrames(3, 60));
    sendSignal(run.child, c.signal);
    EXPECT_TRUE(run.drawsMoreFrames(15, 60))
        << c.name << ": expected the program to go on drawing; running " << run.running() << ", status "
        << run.child.status;
    // A second one as well: SDL's handler stays in place.
    sendSignal(run.child, c.signal);
    EXPECT_TRUE(run.drawsMoreFrames(5, 60)) << c.name << " again: running " << run.running();
    run.close();
    EXPECT_EQ(run.waitForEnd(60), 0) << c.name << " then close request: expected status 0\n" << run.describe();
}

INSTANTIATE_TEST_SUITE_P(Exit, Signals,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return testName(info.param.name); });

// Keys pressed and released (the "key" input step). Space, with or without a
// modifier, resets once; every other key does nothing. Escape released
// afterwards through the same path shows that the keys did reach the window.
struct KeyCase {
    const char* keys;
    int resets;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, OnlySpaceResetsAndNothingButEscapeEnds) {
    const KeyCase& c = GetParam();
    ProgramRun run(appRun(true));
    ASSERT_TRUE(run.started()) << run.describe();
    ASSERT_TRUE(run.focus());
    ASSERT_TRUE(run.drawsMoreFrames(4, 60));
    ASSERT_EQ(run.input(std::string("key --delay 40 ") + c.keys), "") << c.keys;
    EXPECT_TRUE(run.drawsMoreFrames(8, 60))
        << "keys " << c.keys << ": expected the program to go on drawing; running " << run.running();
    int uploads = 0;
    const std::vector<std::string> log = run.callLines();
    EXPECT_EQ(callLogResets(log, &uploads), c.resets)
        << "keys " << c.keys << ": " << uploads << " buffer uploads after the first frame";
    EXPECT_EQ(uploads % 2, 0) << "a reset re-specifies both buffers";
    ASSERT_EQ(run.input("key Escape"), "");
    EXPECT_EQ(run.waitForEnd(60), 0) << "keys " << c.keys << ", then Escape: expected status 0\n"
                                     << run.describe();
}

INSTANTIATE_TEST_SUITE_P(Exit, Keys,
                         ::testing::Values(KeyCase{"space", 1}, KeyCase{"a", 0},
                                           KeyCase{"q", 0}, KeyCase{"Return", 0}, KeyCase{"Tab", 0},
                                           KeyCase{"BackSpace", 0}, KeyCase{"F4", 0},
                                           KeyCase{"ctrl+q", 0}, KeyCase{"ctrl+w", 0},
                                           KeyCase{"KP_Enter Delete Up Shift_L Control_R", 0}),
                         [](const auto& info) { return testName(info.param.keys); });

// A key released while a modifier is held, through XTest (xdotool's
// "shift+space" lets go of Shift first): the modifier pressed, the key
// pressed and released, the modifier released; a lock modifier (NumLock,
// CapsLock) is switched on before and off after. Space resets whatever is
// held; Alt with F4 neither resets nor ends the program.
struct HeldCase {
    const char* name;
    const char* modifier;
    bool lock;
    const char* key;
    int resets;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldModifier : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldModifier, SpaceResetsAndNothingElseEnds) {
    const HeldCase& c = GetParam();
    ProgramRun run(appRun(true));
    ASSERT_TRUE(run.started()) << run.describe();
    ASSERT_TRUE(run.focus());
    ASSERT_TRUE(run.drawsMoreFrames(4, 60));
    XInput x(run.display);
    if (c.lock) {
        x.tap(c.modifier);
        x.tap(c.key);
        x.tap(c.modifier);
    } else {
        x.key(c.modifier, true);
        x.tap(c.key);
        x.key(c.modifier, false);
    }
    x.sync();
    EXPECT_TRUE(run.drawsMoreFrames(8, 60))
        << c.name << ": expected the program to go on drawing; running " << run.running();
    int uploads = 0;
    EXPECT_EQ(callLogResets(run.callLines(), &uploads), c.resets)
        << c.name << ": " << uploads << " buffer uploads after the first frame";
    x.tap("Escape");
    x.sync();
    EXPECT_EQ(run.waitForEnd(60), 0) << c.name << ", then Escape: expected status 0\n" << run.describe();
}

INSTANTIATE_TEST_SUITE_P(Exit, HeldModifier,
                         ::testing::Values(HeldCase{"shift_held_space", "Shift_L", false, "space", 1},
                                           HeldCase{"ctrl_held_space", "Control_L", false, "space", 1},
                                           HeldCase{"numlock_on_space", "Num_Lock", true, "space", 1},
                                           HeldCase{"capslock_on_space", "Caps_Lock", true, "space", 1},
                                           HeldCase{"alt_held_F4", "Alt_L", false, "F4", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The close request arrives with a burst of space-bar releases queued behind
// it: the call logger, right after a frame is presented, sends the request
// and 40 XTEST press/release pairs in one go and synchronises with the
// server, so all of them wait in the program's connection when it next
// polls. Handling any release would re-specify the buffers (glBufferData).
// The burst alone (KeyBurst) is the control: there every release resets.
std::string tail(const std::vector<std::string>& log, size_t from) {
    std::string text;
    for (size_t i = from; i < log.size() && i < from + 30; ++i) text += "  " + log[i] + "\n";
    return text;
}

TEST(Exit, CloseRequestEndsTheLoopAtOnceWithEventsQueuedBehindIt) {
    ProgramRun run(appRun(true, {{"TF_CALLLOG_ACTION", "close+burst"}, {"TF_CALLLOG_AFTER", "5"}}));
    const int status = run.waitForEnd(60);
    EXPECT_EQ(status, 0) << run.describe();
    const std::vector<std::string> log = run.callLines();
    size_t at = 0;
    ASSERT_EQ(countAfter(log, "action close+burst sent with close request, 40 space releases", "action", &at), 1)
        << "the logger did not act:\n" << tail(log, log.size() > 30 ? log.size() - 30 : 0);
    EXPECT_EQ(countAfter(log, "action", "glBufferData"), 0) << "events behind the close request were handled:\n"
                                                            << tail(log, at);
    EXPECT_EQ(countAfter(log, "action", "SDL_GL_SwapWindow"), 0) << "a frame after the close request:\n"
                                                                 << tail(log, at);
    EXPECT_EQ(countAfter(log, "action", "glDeleteBuffers"), 2) << tail(log, at);
}

TEST(KeyBurst, AloneResetsOncePerRelease) {
    ProgramRun run(appRun(true, {{"TF_CALLLOG_ACTION", "burst"}, {"TF_CALLLOG_AFTER", "5"}}));
    ASSERT_TRUE(run.started()) << run.describe();
    // Two frames past the burst: every queued event has been handled.
    waitUntil([&] { return countAfter(run.callLines(), "action", "SDL_GL_SwapWindow") >= 2 || !run.running(); }, 60);
    run.close();
    EXPECT_EQ(run.waitForEnd(60), 0) << run.describe();
    const std::vector<std::string> log = run.callLines();
    size_t at = 0;
    ASSERT_EQ(countAfter(log, "action burst sent, 40 space releases", "action", &at), 1) << tail(log, 0);
    EXPECT_EQ(countAfter(log, "action", "glBufferData"), 80) << "expected 40 resets of two buffers each:\n"
                                                             << tail(log, at);
}

}  // namespace

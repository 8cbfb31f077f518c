// Input and exit of the real program: real X input (XTEST keys through
// xdotool, WM_DELETE_WINDOW close requests, signals), with the frames it
// presents read from the probe's frame log and its exit status checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "appsupport.h"

namespace {

std::string testName(std::string name) {
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The first component of record 0 of the buffer each frame captured into:
// it grows by 0.01 a frame and starts again at 0.01 after a reset.
std::vector<float> recordValues(const AppRun& run) {
    std::vector<float> values;
    for (const std::string& line : splitLines(readFile(run.frameLog))) {
        long frame = 0;
        double seconds = 0;
        unsigned error = 0;
        float first = 0, last = 0;
        if (std::sscanf(line.c_str(), "frame %ld %lf error %x records %f %f", &frame, &seconds, &error, &first,
                        &last) == 5)
            values.push_back(first);
    }
    return values;
}

// How often the record value fell from one frame to the next: resets seen.
int resetsSeen(const std::vector<float>& values) {
    int resets = 0;
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] < values[i - 1]) ++resets;
    return resets;
}

std::string listed(const std::vector<float>& values) {
    std::ostringstream out;
    for (size_t i = 0; i < values.size() && i < 40; ++i) out << values[i] << ' ';
    if (values.size() > 40) out << "... (" << values.size() << " frames)";
    return out.str();
}

TEST(Exit, EscapePressDoesNothingAndItsReleaseEndsWithStatus0) {
    AppRun run = startRun();
    ASSERT_NE(run.window, 0u) << outputOf(run.child);
    focus(run);
    ASSERT_EQ(xdotool(run.display, "keydown Escape"), 0);
    EXPECT_TRUE(drawsMoreFrames(run, 10, 30))
        << "Escape held: expected the program to go on drawing; frames drawn " << framesDrawn(run)
        << ", running " << running(run.child);
    ASSERT_EQ(xdotool(run.display, "keyup Escape"), 0);
    EXPECT_EQ(endStatus(run, 20), 0) << "Escape released: expected the end with status 0\n" << outputOf(run.child);
}

TEST(Exit, CloseRequestEndsWithStatus0) {
    AppRun run = startRun();
    ASSERT_NE(run.window, 0u) << outputOf(run.child);
    ASSERT_TRUE(drawsMoreFrames(run, 3, 30));
    sendCloseRequest(run.display, run.window);
    EXPECT_EQ(endStatus(run, 20), 0) << "close request: expected the end with status 0\n" << outputOf(run.child);
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, DoNotEndTheProgramButTheCloseRequestAfterThemDoes) {
    const SignalCase& c = GetParam();
    AppRun run = startRun();
    ASSERT_NE(run.window, 0u) << outputOf(run.child);
    ASSERT_TRUE(drawsMoreFrames(run, 3, 30));
    sendSignal(run.child, c.signal);
    EXPECT_TRUE(drawsMoreFrames(run, 15, 30))
        << c.name << ": expected the program to go on drawing; running " << running(run.child) << ", status "
        << run.child.status;
    // A second one as well: SDL's handler stays in place.
    sendSignal(run.child, c.signal);
    EXPECT_TRUE(drawsMoreFrames(run, 5, 30)) << c.name << " again: running " << running(run.child);
    sendCloseRequest(run.display, run.window);
    EXPECT_EQ(endStatus(run, 20), 0) << c.name << " then close request: expected status 0\n" << outputOf(run.child);
}

INSTANTIATE_TEST_SUITE_P(Exit, Signals,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return testName(info.param.name); });

// Keys pressed and released (xdotool key). Space, with or without a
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
    AppRun run = startRun({{"TF_PROBE_RECORDS", "1"}});
    ASSERT_NE(run.window, 0u) << outputOf(run.child);
    focus(run);
    ASSERT_TRUE(drawsMoreFrames(run, 4, 30));
    ASSERT_EQ(xdotool(run.display, std::string("key --delay 40 ") + c.keys), 0) << c.keys;
    EXPECT_TRUE(drawsMoreFrames(run, 8, 30))
        << "keys " << c.keys << ": expected the program to go on drawing; running " << running(run.child);
    const std::vector<float> values = recordValues(run);
    EXPECT_EQ(resetsSeen(values), c.resets) << "keys " << c.keys << ": record 0 per frame: " << listed(values);
    ASSERT_EQ(xdotool(run.display, "key Escape"), 0);
    EXPECT_EQ(endStatus(run, 20), 0) << "keys " << c.keys << ", then Escape: expected status 0\n"
                                     << outputOf(run.child);
}

INSTANTIATE_TEST_SUITE_P(Exit, Keys,
                         ::testing::Values(KeyCase{"space", 1}, KeyCase{"shift+space", 1}, KeyCase{"a", 0},
                                           KeyCase{"q", 0}, KeyCase{"Return", 0}, KeyCase{"Tab", 0},
                                           KeyCase{"BackSpace", 0}, KeyCase{"F4", 0}, KeyCase{"alt+F4", 0},
                                           KeyCase{"ctrl+q", 0}, KeyCase{"ctrl+w", 0},
                                           KeyCase{"KP_Enter Delete Up Shift_L Control_R", 0}),
                         [](const auto& info) { return testName(info.param.keys); });

// The close request arrives with a burst of space-bar releases queued behind
// it: the call logger, right after a frame is presented, sends the request
// and 40 XTEST press/release pairs in one go and synchronises with the
// server, so all of them wait in the program's connection when it next
// polls. Handling any release would re-specify the buffers (glBufferData).
// The burst alone is the control: there every release resets.
int countAfter(const std::vector<std::string>& log, const std::string& marker, const std::string& prefix,
               size_t* markerAt = nullptr) {
    const auto at = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(marker, 0) == 0; });
    if (markerAt != nullptr) *markerAt = at == log.end() ? log.size() : size_t(at - log.begin());
    if (at == log.end()) return -1;
    return static_cast<int>(
        std::count_if(at, log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

std::string tail(const std::vector<std::string>& log, size_t from) {
    std::string text;
    for (size_t i = from; i < log.size() && i < from + 30; ++i) text += "  " + log[i] + "\n";
    return text;
}

TEST(Exit, CloseRequestEndsTheLoopAtOnceWithEventsQueuedBehindIt) {
    const std::string logPath = tempDir() + "/close-burst.calls";
    AppRun run = startRun({{"LD_PRELOAD", callLogPath()},
                        {"TF_CALLLOG", logPath},
                        {"TF_CALLLOG_ACTION", "close+burst"},
                        {"TF_CALLLOG_AFTER", "5"}});
    const int status = endStatus(run, 30);
    EXPECT_EQ(status, 0) << outputOf(run.child);
    const std::vector<std::string> log = callLog(logPath);
    size_t at = 0;
    ASSERT_EQ(countAfter(log, "action close+burst sent with close request, 40 space releases", "action", &at), 1)
        << "the logger did not act:\n" << tail(log, log.size() > 30 ? log.size() - 30 : 0);
    EXPECT_EQ(countAfter(log, "action", "glBufferData"), 0) << "events behind the close request were handled:\n"
                                                            << tail(log, at);
    EXPECT_EQ(countAfter(log, "action", "SDL_GL_SwapWindow"), 0) << "a frame after the close request:\n"
                                                                 << tail(log, at);
    EXPECT_EQ(countAfter(log, "action", "glDeleteBuffers"), 2) << tail(log, at);
}

TEST(Exit, KeyBurstAloneResetsOncePerRelease) {
    const std::string logPath = tempDir() + "/burst.calls";
    AppRun run = startRun({{"LD_PRELOAD", callLogPath()},
                        {"TF_CALLLOG", logPath},
                        {"TF_CALLLOG_ACTION", "burst"},
                        {"TF_CALLLOG_AFTER", "5"}});
    ASSERT_NE(run.window, 0u) << outputOf(run.child);
    // Two frames past the burst: every queued event has been handled.
    auto framesAfterAction = [&] { return countAfter(callLog(logPath), "action", "SDL_GL_SwapWindow"); };
    for (int i = 0; i < 1500 && framesAfterAction() < 2 && running(run.child); ++i) usleep(20 * 1000);
    sendCloseRequest(run.display, run.window);
    EXPECT_EQ(endStatus(run, 30), 0) << outputOf(run.child);
    const std::vector<std::string> log = callLog(logPath);
    size_t at = 0;
    ASSERT_EQ(countAfter(log, "action burst sent, 40 space releases", "action", &at), 1) << tail(log, 0);
    EXPECT_EQ(countAfter(log, "action", "glBufferData"), 80) << "expected 40 resets of two buffers each:\n"
                                                             << tail(log, at);
}

}  // namespace

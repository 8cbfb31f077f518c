// The real program under hostile input on a private Xvfb: bursts of input far
// beyond SDL's event queue, paced space releases inside motion floods, files
// dropped through XDND again and again, a press-drag-release queued while the
// program stalls, drags that leave the window by its left and top edges, the
// keymap changed while the program runs, and a window resized beyond what the
// driver can present.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "effect.h"
#include "calllog.h"
#include "runhelpers.h"

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr float kRefWidth = 1280.0f, kRefHeight = 720.0f;

// A started program on an X server of its own (the keymap tests change the
// server's keymap), with its window found and first frames drawn. The probe
// logs every frame's records (TF_PROBE_RECORDS=all, unless `records` says
// otherwise) and uniforms, and with `calls` the calls (TF_CALLLOG).
struct Session {
    std::string display;
    std::unique_ptr<ProgramRun> run;
    unsigned long window = 0;
};

std::string startSession(Session* s, const Env& env = {}, bool calls = false, const std::string& records = "all") {
    s->display = startXvfb(kScreenWidth, kScreenHeight);
    RunOptions options;
    options.env = env;
    options.records = records;
    options.display = s->display;
    options.calls = calls;
    options.tag = "hostile";
    s->run = std::make_unique<ProgramRun>(options);
    s->window = s->run->waitForWindow(60);
    if (s->window == 0) return "no window\n" + s->run->describe();
    if (!s->run->waitForFrames(3, 60)) return "no frames\n" + s->run->describe();
    return "";
}

// A session with the test's X client on its display, the window focused (so
// that keys reach it) and its place and size read.
struct Stage {
    Session s;
    std::unique_ptr<XInput> x;
    int ox = 0, oy = 0;  // the window's top-left corner in root coordinates
    unsigned int w = 0, h = 0;
};

std::string startStage(Stage* st, const Env& env = {}, bool calls = false) {
    const std::string started = startSession(&st->s, env, calls);
    if (!started.empty()) return started;
    st->x = std::make_unique<XInput>(st->s.display);
    st->x->focus(st->s.window);
    st->x->geometry(st->s.window, &st->ox, &st->oy, &st->w, &st->h);
    return "";
}

// Ends the program with a close request; its exit status, or -1 when it did
// not end within the deadline.
int closeAndWait(Session& s, double seconds = 30) {
    sendCloseRequest(s.display, s.window);
    return s.run->waitForEnd(seconds);
}

std::string mouseText(const float m[2]) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.9g, %.9g)", m[0], m[1]);
    return text;
}

// The last frame's mouse uniform, for messages.
std::string lastMouseText(const ProgramRun& run) {
    const std::vector<FrameLine> frames = run.frames();
    float m[2];
    if (frames.empty()) return "no frame";
    if (!frameMouse(frames.back(), m)) return "no mouse uniform in frame " + std::to_string(frames.back().frame);
    return mouseText(m);
}

// The last frame's mouse uniform is `expected`.
bool lastMouseIs(const ProgramRun& run, const float expected[2]) {
    const std::vector<FrameLine> frames = run.frames();
    return !frames.empty() && mouseIs(frames.back(), expected);
}

// --- Floods ---------------------------------------------------------------

// 2,000 left drags of 50 motions (100,000 motions, 4,000 button events) sent
// at once, far beyond SDL's 65,535-event queue, and a close request right
// behind them: the program must still see the close and end with status 0.
TEST(InputFlood, BurstBeyondTheQueueThenACloseRequestEndsWithStatus0) {
    Stage st;
    const std::string started = startStage(&st);
    ASSERT_EQ(started, "");
    Session& s = st.s;
    XInput& x = *st.x;
    const int ox = st.ox, oy = st.oy;
    long motions = 0;
    for (int drag = 0; drag < 2000; ++drag) {
        x.motion(ox + 10 + drag % 600, oy + 10);
        x.button(1, true);
        for (int i = 1; i < 50; ++i, ++motions) x.motion(ox + 10 + (drag * 7 + i * 13) % 1200, oy + 10 + i * 11 % 700);
        ++motions;
        x.button(1, false);
    }
    x.sync();
    const int status = closeAndWait(s, 30);
    EXPECT_EQ(status, 0) << motions << " motions then a close request: expected exit 0 within 30 s, got "
                         << (status < 0 ? "still running" : std::to_string(status)) << "\nstderr:\n"
                         << tail(s.run->child.errPath);
    std::cout << "[ figures  ] " << motions << " motions, 4000 button events, then the close request; "
              << s.run->frameCount() << " frames" << std::endl;
}

// Paced, distinct space releases, each behind a flood of 70,000 motions with
// the left button held: every release resets the records exactly once. A
// reset shows in the records the frame after it captured: they are the
// effect's own step of the initial records (with that frame's uniforms),
// which no other frame after the first shows.
TEST(InputFlood, PacedSpaceReleasesBehindMotionFloodsEachResetOnce) {
    Stage st;
    const std::string started = startStage(&st);
    ASSERT_EQ(started, "");
    Session& s = st.s;
    XInput& x = *st.x;
    const int ox = st.ox, oy = st.oy;
    ResetCounter counter;
    {
        const std::vector<FrameLine> first = s.run->frames();
        ASSERT_GE(first.size(), 3u);
        ASSERT_TRUE(counter.fresh(first[0])) << "the first frame should capture the effect's step of the initial "
                                                "records\n  " << first[0].text;
        if (counter.fresh(first[1]) && counter.fresh(first[2]))
            GTEST_SKIP() << "this effect's feedback step leaves the records as they were: resets are not visible";
    }
    const unsigned int space = x.keycodeOf("space");
    constexpr int kReleases = 6;
    constexpr int kFlood = 70000;
    long motions = 0;
    for (int r = 0; r < kReleases; ++r) {
        x.motion(ox + 100, oy + 100);
        x.button(1, true);
        for (int i = 0; i < kFlood; ++i, ++motions) x.motion(ox + 1 + (i * 7) % 1200, oy + 1 + (i * 3) % 700);
        x.button(1, false);
        x.keycode(space, true);
        x.keycode(space, false);
        x.sync();
        // The next release is sent only once this one has been seen, so no
        // two releases can merge.
        const bool seen =
            waitUntil([&] { return !s.run->running() || counter.resets(s.run->frames()) >= r + 1; }, 60);
        ASSERT_TRUE(seen && s.run->running())
            << "release " << r + 1 << " of " << kReleases << " (behind " << kFlood << " motions) gave no reset within 60 s; "
            << counter.resets(s.run->frames()) << " resets so far; running " << s.run->running() << "\n"
            << s.run->describe();
    }
    const size_t at = s.run->frameCount();
    ASSERT_TRUE(s.run->waitForFrames(at + 10, 60));
    const int status = closeAndWait(s);
    EXPECT_EQ(status, 0);
    const std::vector<FrameLine> frames = s.run->frames();
    EXPECT_EQ(counter.resets(frames), kReleases) << "resets observed against " << kReleases << " distinct paced releases";
    std::cout << "[ figures  ] " << kReleases << " space releases behind " << motions << " motions: "
              << counter.resets(frames) << " resets in " << frames.size() << " frames" << std::endl;
}

// Floods queued while the program is stopped (SIGSTOP, as a slow frame would
// hold it): 70,000 clicks without motion, 40,000 pointer crossings (a motion
// into the window and one out of it), 3,000 window moves, 100,000 motions.
// The driver below sends a row's flood with its space presses and releases
// and its queued end, and resumes the program; two tables judge the end.
enum class Flood { clicks, crossings, moves, motions };
enum class End { closeRequest, escape, none };
struct StoppedFloodCase {
    const char* name;
    Flood flood;
    int count;
    End end;
    int spaces = 0;    // space presses and releases, one after each equal part of the flood
    bool egl = false;  // SDL_VIDEO_X11_FORCE_EGL=1
};
void PrintTo(const StoppedFloodCase& c, std::ostream* os) { *os << c.name; }

// `count` events of the flood's kind, queued without a sync.
void sendFlood(XInput& x, const Stage& st, Flood flood, int count) {
    switch (flood) {
    case Flood::clicks: x.clicks(1, count); break;
    case Flood::crossings: x.crossings(st.ox + 100, st.oy + 100, st.ox + int(st.w) + 50, st.oy + 100, count); break;
    case Flood::moves: x.moves(st.s.window, count); break;
    case Flood::motions:
        for (int i = 0; i < count; ++i) x.motion(st.ox + 1 + (i * 7) % 1200, st.oy + 1 + (i * 3) % 700);
        break;
    }
}

// A stopped flood's run up to the resume.
struct Resumed {
    double at = 0;      // steady-clock seconds at SIGCONT
    size_t before = 0;  // the frames logged before it
};

// Starts the program (with the call log when the row has space releases),
// stops it, queues the row's flood, its space presses and releases and its
// end, and resumes it; "" when all went, otherwise the fault.
std::string stopFloodResume(Stage* st, const StoppedFloodCase& c, Resumed* resumed) {
    const std::string started = startStage(st, c.egl ? Env{{"SDL_VIDEO_X11_FORCE_EGL", "1"}} : Env{}, c.spaces > 0);
    if (!started.empty()) return started;
    XInput& x = *st->x;
    ProgramRun& run = *st->s.run;
    x.motion(st->ox + 100, st->oy + 100);
    x.sync();
    if (!run.waitForMoreFrames(2, 30)) return "no frames after the pointer came in\n" + run.describe();
    sendSignal(run.child, SIGSTOP);
    const unsigned int space = c.spaces > 0 ? x.keycodeOf("space") : 0;
    const int parts = std::max(1, c.spaces);
    for (int part = 0; part < parts; ++part) {
        sendFlood(x, *st, c.flood, c.count / parts + (part == parts - 1 ? c.count % parts : 0));
        if (c.spaces == 0) continue;
        x.keycode(space, true);
        x.keycode(space, false);
    }
    x.sync();
    if (c.end == End::closeRequest) {
        sendCloseRequest(st->s.display, st->s.window);
    } else if (c.end == End::escape) {
        x.key("Escape", true);
        x.key("Escape", false);
        x.sync();
    }
    // Stopped, the program has logged every frame it drew before.
    resumed->before = run.frameCount();
    resumed->at = steadySeconds();
    sendSignal(run.child, SIGCONT);
    return "";
}

// The close request or an Escape release queued behind the flood: resumed,
// the program must end with status 0 within 5 s: the filter keeps SDL's
// 65,535-event queue from filling (the end would be dropped), does constant
// work per event, and counts SDL's own removals of window events.
class StoppedFlood : public ::testing::TestWithParam<StoppedFloodCase> {};

TEST_P(StoppedFlood, EndsWithStatus0Within5Seconds) {
    const StoppedFloodCase& c = GetParam();
    Stage st;
    Resumed resumed;
    const std::string sent = stopFloodResume(&st, c, &resumed);
    ASSERT_EQ(sent, "");
    ProgramRun& run = *st.s.run;
    const int status = run.waitForEnd(30);
    const double seconds = steadySeconds() - resumed.at;
    EXPECT_EQ(status, 0) << c.name << ": expected exit 0, got "
                         << (status < 0 ? "still running 30 s after the flood" : std::to_string(status)) << "\n"
                         << run.describe();
    EXPECT_LE(seconds, 5.0) << c.name << ": ended " << seconds << " s after the flood";
    std::cout << "[ figures  ] " << c.name << ": ended " << seconds << " s after the flood, status " << status
              << ", " << run.frameCount() << " frames" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoppedFlood,
    ::testing::Values(StoppedFloodCase{"clicks_70000_then_close", Flood::clicks, 70000, End::closeRequest},
                      StoppedFloodCase{"clicks_70000_then_escape", Flood::clicks, 70000, End::escape},
                      StoppedFloodCase{"crossings_40000_then_close", Flood::crossings, 40000, End::closeRequest},
                      StoppedFloodCase{"crossings_40000_then_escape", Flood::crossings, 40000, End::escape},
                      StoppedFloodCase{"moves_3000_then_close", Flood::moves, 3000, End::closeRequest},
                      StoppedFloodCase{"moves_3000_then_escape", Flood::moves, 3000, End::escape},
                      StoppedFloodCase{"motions_100000_then_close", Flood::motions, 100000, End::closeRequest},
                      StoppedFloodCase{"egl_clicks_70000_then_close", Flood::clicks, 70000, End::closeRequest, 0, true},
                      StoppedFloodCase{"egl_crossings_40000_then_escape", Flood::crossings, 40000, End::escape, 0, true},
                      StoppedFloodCase{"egl_moves_3000_then_close", Flood::moves, 3000, End::closeRequest, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Space presses and releases inside the flood and at its end (one after each
// third of it), nothing queued behind: each release resets the records once,
// counted in the call log's uploads (the releases that one turn handles
// show in the records as one reset). The clicks, crossings and motions fill
// SDL's queue far beyond the filter's threshold, so their releases come
// through the engaged filter; the moves, which SDL coalesces in its queue
// itself, are the row where it may stay idle. No frame waits long on the
// flood: the first frame comes within kFrameGap seconds plus two frame times
// (the program's, measured before the flood) of the resume, and each later
// one as soon after the one before. The first frame waits on the whole flood,
// which takes the filter tens of milliseconds and SDL and Xlib a few tenths
// of a second (about one in the sanitized build): a second, and margin for a
// loaded machine; the frame times are a few hundredths of a second at the
// template's count and seconds at millions of records. Then the close
// request ends the program with status 0.
constexpr double kFrameGap = 3.0;

class StoppedFloodReleases : public ::testing::TestWithParam<StoppedFloodCase> {};

TEST_P(StoppedFloodReleases, EachResetsOnceAndFramesKeepComing) {
    const StoppedFloodCase& c = GetParam();
    Stage st;
    Resumed resumed;
    const std::string sent = stopFloodResume(&st, c, &resumed);
    ASSERT_EQ(sent, "");
    ProgramRun& run = *st.s.run;
    // The frames logged before the stop are all there is of the run so far.
    const double frame = run.frameSeconds(resumed.before);
    const double gapBound = kFrameGap + 2 * frame;
    // Five frames and every release's reset, then three more frames for a
    // reset too many to show.
    double firstFrame = -1;
    int uploads = 0;
    waitUntil(
        [&] {
            const size_t frames = run.frameCount();
            if (frames > resumed.before && firstFrame < 0) firstFrame = steadySeconds() - resumed.at;
            return !run.running() ||
                   (frames >= resumed.before + 5 && callLogResets(run.callLines(), &uploads) >= c.spaces);
        },
        framesWait(5, frame, 30));
    ASSERT_TRUE(run.running()) << c.name << ": ended after the flood\n" << run.describe();
    EXPECT_TRUE(run.waitForMoreFrames(3, framesWait(3, frame, 30)))
        << c.name << ": frames stopped after the flood\n" << run.describe();
    sendCloseRequest(st.s.display, st.s.window);
    const int status = run.waitForEnd(framesWait(1, frame, 30));
    EXPECT_EQ(status, 0) << c.name << ": the close request after the flood: expected exit 0, got "
                         << (status < 0 ? "still running at the deadline" : std::to_string(status)) << "\n"
                         << run.describe();
    const int resets = callLogResets(run.callLines(), &uploads);
    EXPECT_EQ(resets, c.spaces) << c.name << ": " << uploads << " buffer uploads after the first frame for " << c.spaces
                                << " space releases queued in the flood (two each)";
    // The longest wait for a frame: the first one's since the resume
    // (polled), then the frame log's seconds between frames.
    const std::vector<FrameLine> frames = run.frames();
    double longest = firstFrame;
    for (size_t i = resumed.before + 1; i < frames.size(); ++i)
        longest = std::max(longest, frames[i].seconds - frames[i - 1].seconds);
    EXPECT_GE(firstFrame, 0) << c.name << ": no frame after the resume";
    EXPECT_LT(longest, gapBound) << c.name << ": a frame came " << longest << " s after the one before it (the first "
                                 << firstFrame << " s after the resume; " << frame << " s a frame before the flood)";
    std::cout << "[ figures  ] " << c.name << ": " << resets << " resets for " << c.spaces
              << " space releases; the first frame " << firstFrame << " s after the resume, the longest gap "
              << longest << " s against " << gapBound << " s; status " << status << ", " << frames.size()
              << " frames" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoppedFloodReleases,
    ::testing::Values(StoppedFloodCase{"clicks_70000_with_3_spaces", Flood::clicks, 70000, End::none, 3},
                      StoppedFloodCase{"crossings_40000_with_3_spaces", Flood::crossings, 40000, End::none, 3},
                      StoppedFloodCase{"moves_3000_with_3_spaces", Flood::moves, 3000, End::none, 3},
                      StoppedFloodCase{"motions_100000_with_3_spaces", Flood::motions, 100000, End::none, 3},
                      StoppedFloodCase{"egl_clicks_70000_with_3_spaces", Flood::clicks, 70000, End::none, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Dropped files ----------------------------------------------------------

// The program's heap in use once it has settled, from the frame log's heap
// figures (TF_PROBE_HEAP, taken after glFinish): the driver still grows its
// own for a while after start-up, the more so the more records the program
// holds. Settled when the frames of the last `span` seconds (which must hold
// a few) moved it by less than 1 MB; the lowest of them then, or of the last
// `span` seconds at the deadline.
long settledHeapBytes(ProgramRun& run, double seconds, double span, bool* settled) {
    const size_t from = run.frameCount();
    long lowest = -1;
    *settled = waitUntil(
        [&] {
            const std::vector<FrameLine> frames = run.frames();
            if (frames.size() <= from + 2) return false;
            const double last = frames.back().seconds;
            if (last - frames[from].seconds < span) return false;
            long low = frames.back().heap, high = low;
            for (size_t i = frames.size(); i-- > from && last - frames[i].seconds <= span;)
                low = std::min(low, frames[i].heap), high = std::max(high, frames[i].heap);
            lowest = low;
            return high - low < (1L << 20);
        },
        seconds);
    return lowest;
}

// 20 XDND drops of 800 file names of 4,000 bytes each. The program's heap in
// use after the last 15 drops stays within a bound of where it had settled
// after the first 5 (each drop's names are 3.2 MB: 48 MB if they were kept):
// 16 MB and 2 % of the settled size. Every drop is answered with
// XdndFinished, and in the sanitized build LeakSanitizer reports nothing at
// exit.
//
// The heap, not the resident size: the resident size keeps the high-water
// mark of the driver's memory for work in flight (llvmpipe's scenes, more of
// them when its threads fall behind on a loaded machine): beside the whole
// suite it had not settled within 60 s. The heap follows those scenes too:
// llvmpipe sets up one more whenever the last is still being rasterized, and
// each keeps the points binned in it until it is used again (about 19 MB at
// 250,000 records). Beside the suite the heap once stepped up by 19.3 MB in
// one frame and stayed there. So llvmpipe rasterizes on the program's own
// thread here (LP_NUM_THREADS=0): each scene is done before the next is set
// up, and one is enough (at 250,000 records the plain build's heap at rest
// is 91 MB then, 129 MB with llvmpipe's threads).
//
// The program answers a drop within a frame or two, so each drop costs a few
// of its frames: hence fewer, larger drops (80 of 200 names took up to 125 s
// in a sanitized run beside the suite on two cores). Each wait allows 10 s
// (30 s for frames, 60 s to settle) or four times its frames at the frame
// time of the first frames, which with 3,000,000 records is seconds. The
// probe reads no records back.
TEST(Drops, RepeatedDropsOfManyFilesKeepMemoryFlat) {
    Session s;
    const std::string started = startSession(&s, {{"TF_PROBE_HEAP", "1"}, {"LP_NUM_THREADS", "0"}}, false, "");
    ASSERT_EQ(started, "");
    const double frame = s.run->frameSeconds();
    XInput x(s.display);
    int ox = 0, oy = 0;
    unsigned int w = 0, h = 0;
    x.geometry(s.window, &ox, &oy, &w, &h);
    std::vector<std::string> uris;
    for (int i = 0; i < 800; ++i) uris.push_back("file:///tmp/" + std::string(3980, 'd') + "-" + std::to_string(i));
    int finished = 0;
    auto drops = [&](int count) {
        for (int i = 0; i < count; ++i)
            finished += x.drop(s.window, ox + 100, oy + 100, uris, framesWait(2, frame, 10));
        const size_t at = s.run->frameCount();
        return s.run->waitForFrames(at + 2, framesWait(2, frame, 30));
    };
    const double settleSeconds = framesWait(15, frame, 60), span = std::max(2.0, 3 * frame);
    const double start = steadySeconds();
    ASSERT_TRUE(drops(5)) << "frames stopped during the drops";
    bool settled = false;
    const long before = settledHeapBytes(*s.run, settleSeconds, span, &settled);
    ASSERT_GT(before, 0) << "no heap figure in the frame log\n" << s.run->describe();
    const double settling = steadySeconds();
    ASSERT_TRUE(drops(15)) << "frames stopped during the drops";
    const double dropped = steadySeconds();
    bool settledAfter = false;
    const long after = settledHeapBytes(*s.run, settleSeconds, span, &settledAfter);
    const double end = steadySeconds();
    const long bound = (16L << 20) + before / 50;
    EXPECT_EQ(finished, 20) << "drops the program answered with XdndFinished";
    EXPECT_LE(after - before, bound) << "15 drops of 800 names took the heap in use from " << before << " to "
                                     << after << " bytes (bound " << bound << ")"
                                     << (settled ? "" : "; it had not settled before")
                                     << (settledAfter ? "" : "; it had not settled after");
    const long resident = residentBytes(s.run->child.pid);
    EXPECT_EQ(closeAndWait(s), 0) << tail(s.run->child.errPath);
    std::cout << "[ figures  ] 20 drops of 800 names (3.2 MB each), " << finished << " finished; heap in use "
              << before << " bytes" << (settled ? " settled" : " (not settled)") << ", growth over the last 15: "
              << (after - before) << " bytes, bound " << bound << "; resident at the end " << resident << " bytes; "
              << frame << " s per frame; 15 drops in " << dropped - settling << " s, settled after them in "
              << end - dropped << " s, " << end - start << " s in all" << std::endl;
}

// --- Mouse rules ------------------------------------------------------------

// A press, a drag and a release queued together while the program stalls
// (stopped with SIGSTOP) are handled with SDL's button state at handling time,
// which by then has no button held: the mouse stays. The same drag with frames
// between its steps moves it.
struct StallCase {
    const char* name;
    bool stalled;
    bool moves;  // whether the mouse ends at the drag's last point
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class QueuedDrag : public ::testing::TestWithParam<StallCase> {};

TEST_P(QueuedDrag, ButtonsCountByTheStateWhenHandled) {
    const StallCase& c = GetParam();
    Stage st;
    const std::string started = startStage(&st);
    ASSERT_EQ(started, "");
    Session& s = st.s;
    XInput& x = *st.x;
    const int ox = st.ox, oy = st.oy;
    const float start[2] = {640.0f / kRefWidth, 360.0f / kRefHeight};  // the initial position
    const int endX = 300, endY = 200;
    const float end[2] = {float(endX) / kRefWidth, float(endY) / kRefHeight};
    auto frameAfter = [&](size_t n) {
        const size_t at = s.run->frameCount();
        return s.run->waitForFrames(at + n, 30);
    };
    x.motion(ox + 100, oy + 100);
    x.sync();
    ASSERT_TRUE(frameAfter(2));
    if (c.stalled) sendSignal(s.run->child, SIGSTOP);
    x.button(1, true);
    if (!c.stalled) x.sync(), frameAfter(2);
    for (int i = 1; i <= 20; ++i) {
        const int px = 100 + i * (endX - 100) / 20, py = 100 + i * (endY - 100) / 20;
        x.motion(ox + px, oy + py);
        if (c.stalled) continue;
        // Paced: the next step only once a frame shows this one.
        x.sync();
        const float at[2] = {float(px) / kRefWidth, float(py) / kRefHeight};
        ASSERT_TRUE(waitUntil([&] { return !s.run->running() || lastMouseIs(*s.run, at); }, 30))
            << c.name << ": no frame with the mouse at step " << i << " " << mouseText(at) << "; last frame has "
            << lastMouseText(*s.run);
    }
    x.button(1, false);
    x.sync();
    if (c.stalled) sendSignal(s.run->child, SIGCONT);
    ASSERT_TRUE(frameAfter(3));
    const float* expected = c.moves ? end : start;
    EXPECT_TRUE(lastMouseIs(*s.run, expected))
        << c.name << ": mouse uniform " << lastMouseText(*s.run) << ", expected " << mouseText(expected);
    EXPECT_EQ(closeAndWait(s), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, QueuedDrag,
                         ::testing::Values(StallCase{"queued_during_a_stall", true, false},
                                           StallCase{"paced_with_frames_between", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A left drag that leaves the window by its left or top edge (or both) stores
// the negative window coordinates unclamped, while the button is held.
struct EdgeCase {
    const char* name;
    int x, y;  // the drag's end in window coordinates
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class DragOut : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(DragOut, StoresNegativeCoordinatesUnclamped) {
    const EdgeCase& c = GetParam();
    Session s;
    const std::string started = startSession(&s);
    ASSERT_EQ(started, "");
    XInput x(s.display);
    x.move(s.window, 400, 300);
    x.sync();
    x.focus(s.window);
    int ox = 0, oy = 0;
    unsigned int w = 0, h = 0;
    ASSERT_TRUE(waitUntil([&] { x.geometry(s.window, &ox, &oy, &w, &h); return ox == 400 && oy == 300; }, 10))
        << "the window is at " << ox << "," << oy;
    const float expected[2] = {float(c.x) / kRefWidth, float(c.y) / kRefHeight};
    x.motion(ox + 200, oy + 200);
    x.button(1, true);
    for (int i = 1; i <= 10; ++i) x.motion(ox + 200 + i * (c.x - 200) / 10, oy + 200 + i * (c.y - 200) / 10);
    x.motion(ox + c.x, oy + c.y);
    x.sync();
    const bool seen = waitUntil([&] { return !s.run->running() || lastMouseIs(*s.run, expected); }, 30);
    EXPECT_TRUE(seen) << c.name << ": expected the mouse uniform " << mouseText(expected) << ", last frame has "
                      << lastMouseText(*s.run);
    x.button(1, false);
    x.sync();
    EXPECT_EQ(closeAndWait(s), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, DragOut,
                         ::testing::Values(EdgeCase{"left_edge", -150, 100}, EdgeCase{"top_edge", 300, -120},
                                           EdgeCase{"top_left_corner", -90, -60}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Keymap changed at run time ---------------------------------------------

// Escape is matched by key code: after the keymap changes while the program
// runs, the key that now gives Escape ends it, and the key that gave Escape
// but now gives "a" does not.
struct KeymapCase {
    const char* name;
    const char* keyOf;   // the key (by its original keysym) that is remapped and released
    const char* mapsTo;  // what it gives afterwards
    bool ends;
};
void PrintTo(const KeymapCase& c, std::ostream* os) { *os << c.name; }

class Keymap : public ::testing::TestWithParam<KeymapCase> {};

TEST_P(Keymap, EscapeByKeyCode) {
    const KeymapCase& c = GetParam();
    Session s;
    const std::string started = startSession(&s);
    ASSERT_EQ(started, "");
    XInput x(s.display);
    x.focus(s.window);
    const unsigned int code = x.keycodeOf(c.keyOf);
    x.remapKey(code, c.mapsTo);
    // The program learns of the change from the server's notice, which it
    // reads with the events before its next frames.
    const size_t at = s.run->frameCount();
    ASSERT_TRUE(s.run->waitForFrames(at + 3, 30));
    x.keycode(code, true);
    x.keycode(code, false);
    x.sync();
    if (c.ends) {
        ASSERT_NE(s.run->waitForEnd(30), -1) << c.name << ": the release of the key now giving Escape did not end it";
        EXPECT_EQ(s.run->child.status, 0);
    } else {
        const size_t after = s.run->frameCount();
        ASSERT_TRUE(s.run->waitForFrames(after + 10, 30))
            << c.name << ": frames stopped after the release; status " << s.run->child.status;
        EXPECT_EQ(closeAndWait(s), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Keymap,
                         ::testing::Values(KeymapCase{"e_remapped_to_escape_ends", "e", "Escape", true},
                                           KeymapCase{"escape_remapped_to_a_keeps_running", "Escape", "a", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A window beyond the driver's limits -------------------------------------

// Resized by an X request (no window manager applies the program's maximum
// size) beyond llvmpipe's 16,384-pixel limits: at 17000 x 300 and 300 x 17000
// GL clamps the viewport and the program keeps drawing; at 32767 x 32767
// Mesa's X11 upload of the drawable would abort, so the program draws nothing
// while it is that large, keeps running, and draws again once the window is
// back to an ordinary size.
struct OversizeCase {
    const char* name;
    unsigned int width, height;
    bool draws;
};
void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }

class OversizedWindow : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(OversizedWindow, DrawsWherePresentingWorksAndNeverAborts) {
    const OversizeCase& c = GetParam();
    Session s;
    const std::string started = startSession(&s);
    ASSERT_EQ(started, "");
    XInput x(s.display);
    x.resize(s.window, c.width, c.height);
    x.sync();
    int ox = 0, oy = 0;
    unsigned int w = 0, h = 0;
    x.geometry(s.window, &ox, &oy, &w, &h);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    if (c.draws) {
        // Frames at the new size: the render pass's resolution shows it.
        const bool drawn = waitUntil(
            [&] {
                const std::vector<FrameLine> frames = s.run->frames();
                return !s.run->running() ||
                       (!frames.empty() && frames.back().renderResolution.set &&
                        frames.back().renderResolution.value[0] == float(c.width) &&
                        frames.back().renderResolution.value[1] == float(c.height));
            },
            60);
        ASSERT_TRUE(drawn && s.run->running()) << c.name << ": no frame at " << c.width << " x " << c.height << "\n"
                                               << s.run->describe();
        const size_t at = s.run->frameCount();
        EXPECT_TRUE(s.run->waitForFrames(at + 3, 60)) << c.name << ": frames stopped\n" << s.run->describe();
    } else {
        // Nothing marks that the resize has been handled except the frames
        // that stop: the program must not end within 4 s (an abort would end
        // it at the first frame at this size), and no frame may come in the
        // last 2 of them.
        EXPECT_EQ(s.run->waitForEnd(2), -1) << "ended\n" << s.run->describe();
        const size_t frozen = s.run->frameCount();
        EXPECT_EQ(s.run->waitForEnd(2), -1) << "ended\n" << s.run->describe();
        EXPECT_EQ(s.run->frameCount(), frozen) << "frames were drawn into the " << c.name << " window";
    }
    const size_t before = s.run->frameCount();
    x.resize(s.window, 1000, 600);
    x.sync();
    EXPECT_TRUE(s.run->waitForFrames(before + 5, 30)) << "no frames after the window became 1000 x 600 again";
    EXPECT_EQ(closeAndWait(s), 0) << tail(s.run->child.errPath);
}

INSTANTIATE_TEST_SUITE_P(Rows, OversizedWindow,
                         ::testing::Values(OversizeCase{"wide_17000x300_draws_clamped", 17000, 300, true},
                                           OversizeCase{"tall_300x17000_draws_clamped", 300, 17000, true},
                                           OversizeCase{"huge_32767x32767_draws_nothing", 32767, 32767, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Real X input and what it does to the frames in the GL trace: the mouse
// uniforms after drags and presses, the resolution and viewport after a
// resize, the particle reset on the release of the space bar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include <algorithm>

#include "effect.h"
#include "effectstep.h"
#include "programrun.h"
#include "trace_frames.h"

namespace {

std::string callList(const std::vector<TraceCall>& calls) {
    std::string text;
    for (const TraceCall& call : calls) text += "    " + std::to_string(call.number) + " " + call.text + "\n";
    return text;
}

// Runs `steps` (input steps, xinput.h; WIN stands for the window), letting a
// few frames pass after each, so that every step is handled on its own
// between two frames.
ProgramTrace drivenRun(const std::vector<std::string>& steps, TraceResult* result) {
    ProgramRun run(tracedRun());
    if (startedTraced(run))
        for (const std::string& step : steps) {
            EXPECT_EQ(run.input(step), "") << step;
            EXPECT_TRUE(run.waitForMoreFrames(3, 120)) << "no frames after: " << step;
        }
    *result = finishTraced(run);
    EXPECT_EQ(result->status, 0) << "stdout:\n" << result->out << "stderr:\n" << result->err;
    ProgramTrace trace = readProgramTrace(result->calls);
    EXPECT_EQ(trace.error, "");
    EXPECT_EQ(trace.setUpMismatch, "");
    EXPECT_EQ(frameMismatches(trace), "");
    return trace;
}

// The mouse uniform for a pointer position, as both passes must set it.
std::string mouseText(int x, int y) {
    return floatText(static_cast<float>(x) / 1280.0f) + "," + floatText(static_cast<float>(y) / 720.0f);
}

std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : " -> ") + item;
    return text;
}

struct Gesture {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::pair<int, int>> positions;  // the mouse positions the frames must show, in order
};

void PrintTo(const Gesture& g, std::ostream* os) { *os << g.name; }

class MouseInput : public ::testing::TestWithParam<Gesture> {};

// The mouse values of the frames, equal neighbours merged, must be the
// expected positions in order; the patterns already demand the same value
// in both passes of each frame.
TEST_P(MouseInput, FramesShowTheStoredPosition) {
    const Gesture& g = GetParam();
    TraceResult result;
    const ProgramTrace trace = drivenRun(g.steps, &result);
    ASSERT_FALSE(trace.frames.empty());
    std::vector<std::string> seen;
    for (const TraceFrame& frame : trace.frames) {
        if (!frame.mismatch.empty()) continue;
        const std::string value = frame.values.at("mx") + "," + frame.values.at("my");
        if (seen.empty() || seen.back() != value) seen.push_back(value);
    }
    std::vector<std::string> expected;
    for (const auto& [x, y] : g.positions) expected.push_back(mouseText(x, y));
    std::string steps;
    for (const std::string& step : g.steps) steps += "\n    " + step;
    EXPECT_EQ(seen, expected) << g.name << ":" << steps << "\n  expected mouse: " << join(expected)
                              << "\n  frames showed:  " << join(seen);
}

const std::pair<int, int> start{640, 360};

INSTANTIATE_TEST_SUITE_P(
    Gestures, MouseInput,
    ::testing::Values(
        // The press sets the press point, each motion while held its point;
        // the motion after the release changes nothing.
        Gesture{"left_drag",
                {"mousemove --window WIN 100 200", "mousedown 1", "mousemove --window WIN 300 500",
                 "mousemove --window WIN 1000 650", "mouseup 1", "mousemove --window WIN 50 50"},
                {start, {100, 200}, {300, 500}, {1000, 650}}},
        // The right press alone changes nothing; its motions do.
        Gesture{"right_drag",
                {"mousemove --window WIN 100 200", "mousedown 3", "mousemove --window WIN 300 500",
                 "mousemove --window WIN 1000 650", "mouseup 3", "mousemove --window WIN 50 50"},
                {start, {300, 500}, {1000, 650}}},
        Gesture{"middle_drag",
                {"mousemove --window WIN 100 200", "mousedown 2", "mousemove --window WIN 300 500",
                 "mousemove --window WIN 1000 650", "mouseup 2"},
                {start}},
        Gesture{"left_press_alone",
                {"mousemove --window WIN 100 200", "mousedown 1", "mouseup 1", "mousemove --window WIN 50 50"},
                {start, {100, 200}}},
        Gesture{"motion_without_button",
                {"mousemove --window WIN 100 200", "mousemove --window WIN 1000 650"}, {start}},
        // After a resize to 640 x 360 the divisor is still 1280 x 720.
        Gesture{"left_press_after_resize",
                {"windowsize WIN 640 360", "mousemove --window WIN 320 180", "mousedown 1", "mouseup 1"},
                {start, {320, 180}}}),
    [](const ::testing::TestParamInfo<Gesture>& info) { return std::string(info.param.name); });

TEST(Resize, RenderResolutionFollowsTheWindowFeedbackResolutionStays) {
    TraceResult result;
    const ProgramTrace trace = drivenRun({"windowsize WIN 640 360"}, &result);
    // The resize arrives between two frames: its viewport calls open the
    // first frame that sees the new size, and only that frame.
    size_t resized = trace.frames.size();
    for (size_t n = 0; n < trace.frames.size(); ++n)
        if (!trace.frames[n].prefix.empty()) {
            EXPECT_EQ(resized, trace.frames.size()) << "a second frame with calls before it: frame " << n + 1
                                                    << "\n" << callList(trace.frames[n].prefix);
            if (resized == trace.frames.size()) resized = n;
        }
    ASSERT_LT(resized, trace.frames.size()) << "no glViewport between frames after the resize";
    ASSERT_GT(resized, 0u) << "the first frame cannot follow the resize";
    ASSERT_LT(resized + 1, trace.frames.size()) << "too few frames after the resize";
    const std::vector<TraceCall>& prefix = trace.frames[resized].prefix;
    // SDL may report the resize as RESIZED and as SIZE_CHANGED: one or two calls.
    EXPECT_LE(prefix.size(), 2u) << callList(prefix);
    for (const TraceCall& call : prefix)
        EXPECT_EQ(call.text, "glViewport(x = 0, y = 0, width = 640, height = 360)")
            << "before frame " << resized + 1;
    for (size_t n = 0; n < trace.frames.size(); ++n) {
        const TraceFrame& frame = trace.frames[n];
        if (!frame.mismatch.empty()) continue;
        const std::string expected = n < resized ? "1280x720" : "640x360";
        EXPECT_EQ(frame.values.at("w") + "x" + frame.values.at("h"), expected)
            << "render resolution of frame " << n + 1 << " (resize before frame " << resized + 1 << ")";
        // The pattern holds the feedback resolution at 1280 x 720; check the call itself too.
        EXPECT_EQ(frame.body.at(4).text, "glUniform2f(location = " + frame.values.at("lfr") + ", v0 = 1280, v1 = 720)")
            << "feedback resolution of frame " << n + 1;
    }
    // No viewport is set anywhere else.
    long viewports = 0;
    for (const TraceCall& call : result.calls)
        if (call.name == "glViewport" && !call.fake()) ++viewports;
    EXPECT_EQ(viewports, static_cast<long>(prefix.size()));
}

// The calls of one reset, in the frame that follows the release: the source
// buffer gets the initial data, the target buffer a store without data, and
// the feedback pass reads the source buffer (the frame's $src, $dst).
std::vector<std::string> resetPatterns() {
    const std::string size = std::to_string(particleBytes());
    return {
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $src)",
        "glBufferData(target = GL_ARRAY_BUFFER, size = " + size + ", data = $resetBlob, usage = GL_DYNAMIC_COPY)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $dst)",
        "glBufferData(target = GL_ARRAY_BUFFER, size = " + size + ", data = NULL, usage = GL_DYNAMIC_COPY)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
    };
}

TEST(SpaceReset, EachReleaseRefillsTheSourceBufferBeforeTheNextFrame) {
    TraceResult result;
    // Held space, a resize as a marker while it is held, the release; then
    // a second tap.
    const ProgramTrace trace =
        drivenRun({"windowfocus --sync WIN", "keydown space", "windowsize WIN 1000 600", "keyup space", "key space"},
                  &result);
    ASSERT_EQ(frameMismatches(trace), "");
    std::vector<size_t> resets;
    size_t marker = trace.frames.size();
    for (size_t n = 0; n < trace.frames.size(); ++n) {
        const TraceFrame& frame = trace.frames[n];
        if (frame.prefix.empty()) continue;
        if (frame.prefix[0].name == "glViewport") {
            for (const TraceCall& call : frame.prefix)
                EXPECT_EQ(call.text, "glViewport(x = 0, y = 0, width = 1000, height = 600)") << "frame " << n + 1;
            marker = n;
            continue;
        }
        resets.push_back(n);
        Bindings values = frame.values;
        const std::string why = matchSequence(resetPatterns(), frame.prefix, values);
        EXPECT_EQ(why, "") << "calls before frame " << n + 1 << ":\n" << callList(frame.prefix);
        if (!why.empty()) continue;
        const std::string blob = readBlob(result, values.at("resetBlob"));
        const std::vector<float> initial = initialRecords();
        EXPECT_TRUE(blob.size() == particleBytes() && std::memcmp(blob.data(), initial.data(), blob.size()) == 0)
            << "reset data before frame " << n + 1 << " (" << blob.size() << " bytes) is not the "
            << particleBytes() << " bytes of initialParticles()";
    }
    ASSERT_LT(marker, trace.frames.size()) << "the resize marker is not in the trace";
    ASSERT_EQ(resets.size(), 2u) << "two releases of the space bar must reset twice";
    EXPECT_GT(resets[0], marker) << "the reset came before the release (marker before frame " << marker + 1 << ")";
    EXPECT_LT(resets[0], resets[1]);
    // The reset keeps the names and their roles: the exchange goes on.
    for (size_t n = 1; n < trace.frames.size(); ++n)
        EXPECT_EQ(trace.frames[n].values.at("src"), trace.frames[n - 1].values.at("dst")) << "frame " << n + 1;
    // The effect's switch: the frame clock starts again with the records,
    // frame 0 with an empty step, and counts on from there.
    if (effectClock) {
        size_t since = 0;
        for (size_t n = 0; n < trace.frames.size(); ++n) {
            if (std::find(resets.begin(), resets.end(), n) != resets.end()) since = 0;
            const Bindings& v = trace.frames[n].values;
            EXPECT_EQ(v.at("n"), std::to_string(since)) << "frame index of frame " << n + 1;
            if (since == 0) {
                EXPECT_EQ(v.at("dt"), "0") << "time step of frame " << n + 1;
            }
            ++since;
        }
    }
}

// The probe hashes the whole buffer each feedback pass wrote
// (TF_PROBE_DIGEST), with the clock held at 0; the effect's own feedback
// program, run here on the initial records, says what frame n since the last
// upload must hold. The frame after the release of the space bar holds the
// first step again. (Run without the tracer: the probe's reads would be in
// the trace.)
TEST(SpaceReset, FrameAfterTheResetHoldsTheFirstStepAgain) {
    ProgramRun run(digestsAtRest("reset-digests"));
    ASSERT_NE(run.waitForWindow(60), 0u) << run.describe();
    EXPECT_TRUE(run.waitForFrames(5, 120)) << run.describe();
    EXPECT_TRUE(run.focus());
    const size_t before = run.frameCount();
    EXPECT_EQ(run.input("key space"), "") << "space sent after frame " << before;
    EXPECT_TRUE(run.waitForFrames(before + 6, 120)) << run.describe();
    run.close();
    ASSERT_EQ(run.waitForEnd(60), 0) << "no end, or not status 0, after the close request\n" << run.describe();

    const std::vector<FrameLine> logged = run.digests();
    ASSERT_GE(logged.size(), before + 6);
    const std::vector<std::string> steps = effectStepDigests(static_cast<int>(logged.size()));
    if (steps[0] == steps[1])
        GTEST_SKIP() << "the effect's second step leaves the records as the first left them: a reset cannot be "
                        "seen in them";
    // Walk the frames: each holds one step more than the previous, or the
    // first step again (a restart).
    size_t held = 0, restarts = 0;
    std::string table;
    bool ok = true;
    for (size_t n = 0; n < logged.size(); ++n) {
        std::string note;
        if (logged[n].bytes != static_cast<long>(particleBytes())) {
            ok = false;
            note = "   <- " + std::to_string(logged[n].bytes) + " bytes, expected " + std::to_string(particleBytes());
        } else if (held < steps.size() && logged[n].digest == steps[held]) {
            ++held;
        } else if (held > 0 && logged[n].digest == steps[0]) {
            held = 1;
            ++restarts;
            note = "   <- first step again";
            EXPECT_GT(n + 1, before) << "frame " << n + 1 << " started over before the space bar was released";
        } else {
            ok = false;
            note = "   <- neither step " + std::to_string(held + 1) + " (" +
                   (held < steps.size() ? steps[held] : std::string("?")) + ") nor step 1 (" + steps[0] + ")";
        }
        table += "  frame " + std::to_string(logged[n].frame) + ": " + logged[n].digest + note + "\n";
    }
    EXPECT_TRUE(ok) << "frames against the effect's steps (space after frame " << before << "):\n" << table;
    EXPECT_EQ(restarts, 1u) << "space after frame " << before << ":\n" << table;
}

}  // namespace

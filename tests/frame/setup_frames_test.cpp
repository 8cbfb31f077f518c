// The road of a frame, read from GL traces of the real program: the scene
// set-up, the fixed state, every frame's two passes and swap, the buffer
// exchange and the frame clock.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>

#include "effect.h"
#include "effectstep.h"
#include "trace_frames.h"
#include "utils.h"

namespace {

// A short run without input: start-up, a few frames, the close request.
struct QuietRun {
    TraceResult result;
    ProgramTrace trace;
    std::vector<double> frameSeconds;  // per presented frame, from the probe's frame log
};

// Waits for `frames` presented frames (counted in the probe's frame log).
QuietRun quietRun(int frames, const std::map<std::string, std::string>& env = {}) {
    QuietRun quiet;
    ProgramRun run(tracedRun(env));
    if (startedTraced(run)) {
        EXPECT_TRUE(run.waitForMoreFrames(frames, 120))
            << "fewer than " << frames << " more frames were presented within 120 s";
    }
    quiet.result = finishTraced(run);
    EXPECT_EQ(quiet.result.status, 0) << "stdout:\n" << quiet.result.out << "stderr:\n" << quiet.result.err;
    quiet.trace = readProgramTrace(quiet.result.calls);
    EXPECT_EQ(quiet.trace.error, "");
    quiet.frameSeconds = quiet.result.frameSeconds;
    return quiet;
}

std::string callList(const std::vector<TraceCall>& calls) {
    std::string text;
    for (const TraceCall& call : calls) text += "  " + std::to_string(call.number) + " " + call.text + "\n";
    return text;
}

// Whether the effect's own programs, linked in this process's context, keep
// each uniform the program looks up, by the set-up pattern's name of its
// location.
std::map<std::string, bool> activeUniforms() {
    const GLuint feedback = effectFeedbackProgram();
    const GLuint render = createShaderProgram(vShaderSrc, fShaderSrc, false);
    glBindAttribLocation(render, 0, "feedback_data_1");
    glBindAttribLocation(render, 1, "feedback_data_2");
    linkShaderProgram(render);
    std::map<std::string, bool> active = {
        {"lf", glGetUniformLocation(feedback, "uniform_feedback") != -1},
        {"lft", glGetUniformLocation(feedback, "time") != -1},
        {"lfm", glGetUniformLocation(feedback, "mouse") != -1},
        {"lfr", glGetUniformLocation(feedback, "resolution") != -1},
        {"lt", glGetUniformLocation(render, "time") != -1},
        {"lm", glGetUniformLocation(render, "mouse") != -1},
        {"lr", glGetUniformLocation(render, "resolution") != -1},
    };
    glDeleteProgram(render);
    return active;
}

TEST(SceneSetUp, BuildsProgramsBuffersAndUniformsInOrder) {
    QuietRun run = quietRun(3);
    ASSERT_EQ(run.trace.setUpMismatch, "") << "set-up calls:\n" << callList(run.trace.setUp);
    const Bindings& scene = run.trace.scene;

    // The source buffer starts with the effect's initial records.
    const std::string initial = readBlob(run.result, scene.at("initialBlob"));
    const std::vector<float> records = initialRecords();
    const unsigned char* expected = reinterpret_cast<const unsigned char*>(records.data());
    ASSERT_EQ(initial.size(), particleBytes()) << "initial data " << scene.at("initialBlob") << " in "
                                               << run.result.blobDir << ": " << kParticleCount << " records of "
                                               << sizeof(Particle) << " bytes";
    size_t differ = 0;
    while (differ < initial.size() && static_cast<unsigned char>(initial[differ]) == expected[differ]) ++differ;
    EXPECT_EQ(differ, initial.size()) << "the uploaded initial data differs from initialParticles() first at byte "
                                      << differ << " (record " << differ / sizeof(Particle) << ")";
    EXPECT_NE(scene.at("A"), scene.at("B")) << "source and target buffer must be two buffers";
    EXPECT_NE(scene.at("fp"), scene.at("rp"));

    // Each location is the driver's for the effect's own programs: -1 for a
    // uniform the shader does not read, which the driver drops.
    const std::map<std::string, bool> active = activeUniforms();
    for (const auto& [location, used] : active)
        EXPECT_EQ(scene.at(location) != "-1", used)
            << "location $" << location << " = " << scene.at(location) << "; the effect's program "
            << (used ? "reads" : "does not read") << " it";

    // Normal start-up prints the report and nothing before it.
    EXPECT_EQ(run.result.out.rfind("OpenGL-vendor:\n", 0), 0u) << run.result.out.substr(0, 200);
}

TEST(SceneSetUp, ReportThenFixedStateThenFrames) {
    QuietRun run = quietRun(3);
    // Between the set-up and the fixed state only the report's queries run;
    // the error flag is read only by SDL's attribute queries, right after it
    // looked glGetError up itself.
    ASSERT_FALSE(run.trace.report.empty()) << "no context report queries after the set-up";
    for (size_t n = 0; n < run.trace.report.size(); ++n)
        if (run.trace.report[n].name == "glGetError") {
            ASSERT_GT(n, 0u);
            EXPECT_EQ(run.trace.report[n - 1].text, "glXGetProcAddressARB(procName = \"glGetError\") = " +
                                                         run.trace.report[n - 1].result)
                << "glGetError at call " << run.trace.report[n].number << " is not SDL's";
        }
    Bindings none;
    EXPECT_EQ(matchSequence(initPatterns(), run.trace.init, none), "") << "calls:\n" << callList(run.trace.init);
    ASSERT_GE(run.trace.frames.size(), 3u);
    EXPECT_TRUE(run.trace.frames[0].prefix.empty()) << callList(run.trace.frames[0].prefix);
}

// Calls that the program must never make: it creates no vertex-array object,
// polls no errors, never waits for the GPU and never reads buffers or pixels.
TEST(SceneSetUp, NoVertexArraysErrorPollsFinishesOrReadBacks) {
    QuietRun run = quietRun(5);
    const std::set<std::string> forbidden = {
        "glGenVertexArrays", "glBindVertexArray", "glCreateVertexArrays", "glFinish", "glMapBuffer",
        "glMapBufferRange", "glMapNamedBuffer", "glMapNamedBufferRange", "glGetBufferSubData",
        "glGetNamedBufferSubData", "glReadPixels", "glReadnPixels"};
    long checked = 0;
    for (const TraceCall& call : run.result.calls) {
        EXPECT_EQ(forbidden.count(call.name), 0u) << "call " << call.number << ": " << call.text;
        ++checked;
    }
    std::vector<TraceCall> afterReport = run.trace.setUp;
    afterReport.insert(afterReport.end(), run.trace.init.begin(), run.trace.init.end());
    for (const TraceFrame& frame : run.trace.frames) {
        afterReport.insert(afterReport.end(), frame.prefix.begin(), frame.prefix.end());
        afterReport.insert(afterReport.end(), frame.body.begin(), frame.body.end());
    }
    for (const TraceCall& call : afterReport)
        EXPECT_NE(call.name, "glGetError") << "call " << call.number << " outside the context report";
    EXPECT_GT(checked, 1000) << "the trace is too short to say anything";
    EXPECT_GE(run.trace.frames.size(), 5u);
}

TEST(Frames, EachFrameIsTheFeedbackPassThenTheDrawPassThenTheSwap) {
    QuietRun run = quietRun(6);
    ASSERT_EQ(run.trace.setUpMismatch, "");
    ASSERT_GE(run.trace.frames.size(), 6u);
    EXPECT_EQ(frameMismatches(run.trace), "");
    for (size_t n = 0; n < run.trace.frames.size(); ++n) {
        const TraceFrame& frame = run.trace.frames[n];
        EXPECT_TRUE(frame.prefix.empty()) << "frame " << n + 1 << " without input begins with:\n"
                                          << callList(frame.prefix);
        if (!frame.mismatch.empty()) continue;
        // Without a resize both programs see the reference size, and the
        // mouse stays at its start, (640, 360) / (1280, 720).
        EXPECT_EQ(frame.values.at("w") + "x" + frame.values.at("h"), "1280x720") << "frame " << n + 1;
        EXPECT_EQ(frame.values.at("mx") + "," + frame.values.at("my"), "0.5,0.5") << "frame " << n + 1;
    }
    // After the last swap only the shut-down follows: no half frame.
    for (const TraceCall& call : run.trace.tail)
        EXPECT_TRUE(call.name.rfind("glDelete", 0) == 0 || call.name.rfind("glX", 0) == 0)
            << "after the last frame: " << call.text;
}

TEST(Frames, BuffersExchangeAfterEveryFrame) {
    QuietRun run = quietRun(7);
    ASSERT_EQ(run.trace.setUpMismatch, "");
    ASSERT_EQ(frameMismatches(run.trace), "");
    ASSERT_GE(run.trace.frames.size(), 7u);
    const std::string a = run.trace.scene.at("A"), b = run.trace.scene.at("B");
    std::ostringstream seen;
    bool ok = true;
    for (size_t n = 0; n < run.trace.frames.size(); ++n) {
        const Bindings& v = run.trace.frames[n].values;
        // Odd frames read A and write B, even frames the other way round; the
        // draw pass draws what the feedback pass read (the pattern binds both
        // to $src).
        const std::string& reads = n % 2 == 0 ? a : b;
        const std::string& writes = n % 2 == 0 ? b : a;
        seen << "frame " << n + 1 << ": reads " << v.at("src") << " writes " << v.at("dst") << " draws "
             << v.at("src") << " (expected " << reads << ", " << writes << ", " << reads << ")\n";
        ok = ok && v.at("src") == reads && v.at("dst") == writes;
    }
    EXPECT_TRUE(ok) << "A = " << a << " (created with the initial data), B = " << b << "\n" << seen.str();
}

// The two time uniforms of one frame, as the program must compute them from
// a tick count T in milliseconds.
std::string renderTime(uint32_t ticks) { return floatText(static_cast<float>(ticks) / 1000.0f); }
std::string feedbackTime(uint32_t ticks) { return floatText(static_cast<float>(ticks) / 100000.0f); }

// The frame clock (effectClock) of frame index n, whose render time is
// `elapsed` ms after the previous frame's: both programs get the same step,
// that elapsed time in seconds at most kMaxTimeStep (0 for frame 0), and the
// index. "" when so.
std::string clockProblem(const Bindings& v, size_t n, uint32_t elapsed) {
    const std::string step = floatText(n == 0 ? 0.0f : std::min(float(elapsed) / 1000.0f, kMaxTimeStep));
    std::string problems;
    if (v.at("dt") != step) problems += "time_step " + v.at("dt") + ", expected " + step + "; ";
    if (v.at("n") != std::to_string(n)) problems += "frame " + v.at("n") + ", expected " + std::to_string(n) + "; ";
    return problems;
}

// The printed value equals the float or one of its neighbours.
bool withinOneUlp(const std::string& printed, float expected) {
    return printed == floatText(expected) || printed == floatText(std::nextafter(expected, 0.0f)) ||
           printed == floatText(std::nextafter(expected, 1e30f));
}

TEST(FrameClock, FirstFrameZeroThenTicksOverThousandAndOverHundredThousand) {
    QuietRun run = quietRun(8);
    ASSERT_EQ(run.trace.setUpMismatch, "");
    ASSERT_EQ(frameMismatches(run.trace), "");
    ASSERT_GE(run.trace.frames.size(), 8u);
    const auto& frames = run.trace.frames;
    EXPECT_EQ(frames[0].values.at("tr"), "0") << "render time of frame 1";
    EXPECT_EQ(frames[0].values.at("tf"), "0") << "feedback time of frame 1";
    long previous = 0;
    std::ostringstream table;
    for (size_t n = 0; n < frames.size(); ++n) {
        const std::string& tr = frames[n].values.at("tr");
        const std::string& tf = frames[n].values.at("tf");
        // The render value carries the whole tick count: at most 7 digits,
        // three of them after the point.
        const long ticks = std::lround(numberOf(tr) * 1000.0);
        table << "frame " << n + 1 << ": render " << tr << " feedback " << tf << " -> T = " << ticks << " ms\n";
        EXPECT_EQ(tr, renderTime(static_cast<uint32_t>(ticks))) << "frame " << n + 1 << "\n" << table.str();
        EXPECT_TRUE(withinOneUlp(tf, static_cast<float>(ticks) / 100000.0f))
            << "frame " << n + 1 << ": feedback time " << tf << ", expected " << feedbackTime(static_cast<uint32_t>(ticks))
            << " (T / 100000 for T = " << ticks << ")\n"
            << table.str();
        EXPECT_GE(ticks, previous) << "the frame clock went back\n" << table.str();
        if (effectClock) {
            EXPECT_EQ(clockProblem(frames[n].values, n, static_cast<uint32_t>(ticks - previous)), "")
                << "frame " << n + 1 << "\n" << table.str();
        }
        if (n > 0) {
            EXPECT_GT(ticks, 0) << "frame " << n + 1 << " still sees the clock at 0\n" << table.str();
        }
        previous = ticks;
    }
    // The clock is SDL's milliseconds since start-up: the last frame's value
    // lies within the run. Frame k sees the ticks read after frame k-1's
    // swap, which the probe logs (wall clock) after frame k-1's and before
    // frame k's swap: so the ticks between frames 2 and m span at least the
    // logged time from frame 2 to m-1 and at most that from 1 to m (1 ms of
    // truncation either way).
    const double last = static_cast<double>(previous);
    EXPECT_LE(last, run.result.runSeconds * 1000.0) << table.str();
    const size_t m = std::min(frames.size(), run.frameSeconds.size());
    ASSERT_GE(m, 3u) << "frames logged: " << run.frameSeconds.size();
    const double ticks2 = std::round(numberOf(frames[1].values.at("tr")) * 1000.0);
    const double ticksM = std::round(numberOf(frames[m - 1].values.at("tr")) * 1000.0);
    const double low = (run.frameSeconds[m - 2] - run.frameSeconds[1]) * 1000.0 - 1.0;
    const double high = (run.frameSeconds[m - 1] - run.frameSeconds[0]) * 1000.0 + 1.0;
    EXPECT_GE(ticksM - ticks2, low) << "frame clock from frame 2 to " << m << " against the presented frames\n"
                                    << table.str();
    EXPECT_LE(ticksM - ticks2, high) << "frame clock from frame 2 to " << m << " against the presented frames\n"
                                     << table.str();
}

// Fixed tick counts through the probe's SDL_GetTicks: the exact values in
// both passes, up to the counter's maximum. The crossings of 2^31 ms and of
// the wrap to 0, frame by frame, are LongRun's (long_run_test.cpp).
struct ClockCase {
    const char* name;
    uint32_t ticks;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name << " (" << c.ticks << " ms)"; }

class FixedClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FixedClock, BothPassesScaleTheSameTickCount) {
    const ClockCase& c = GetParam();
    QuietRun run = quietRun(4, {{"TF_PROBE_TICKS_FIXED", std::to_string(c.ticks)}});
    ASSERT_EQ(frameMismatches(run.trace), "");
    ASSERT_GE(run.trace.frames.size(), 5u) << "frames in the trace";
    EXPECT_EQ(run.trace.frames[0].values.at("tr"), "0");
    EXPECT_EQ(run.trace.frames[0].values.at("tf"), "0");
    for (size_t n = 1; n < run.trace.frames.size(); ++n) {
        const Bindings& v = run.trace.frames[n].values;
        EXPECT_EQ(v.at("tr"), renderTime(c.ticks)) << c.name << ": ticks " << c.ticks << ", frame " << n + 1;
        EXPECT_EQ(v.at("tf"), feedbackTime(c.ticks)) << c.name << ": ticks " << c.ticks << ", frame " << n + 1;
        EXPECT_GT(numberOf(v.at("tr")), 0.0) << c.name;
        // The second frame's step runs from the first frame's clock, 0, to
        // the fixed count: clamped; later ones are empty.
        if (effectClock) {
            EXPECT_EQ(clockProblem(v, n, n == 1 ? c.ticks : 0u), "") << c.name << ", frame " << n + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ticks, FixedClock,
                         ::testing::Values(ClockCase{"half_a_second", 500}, ClockCase{"one_ms", 1},
                                           ClockCase{"counter_maximum", 4294967295u}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

}  // namespace

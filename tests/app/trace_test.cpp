// What real input does to the program's GL calls, read from an apitrace
// trace of the real binary: a resize reaches the viewport, a space-bar
// release re-specifies both particle buffers, holding the space bar does
// nothing, and shut-down deletes the buffers and programs in order.
// Runs are a few seconds long: the trace grows with every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "appsupport.h"

namespace {

// Records the program under scripted input and checks the GL calls it made. In each test a
// callback waits for frames, sends input through xdotool and ends with a close request; traceRun
// then hands back the calls in order, with the exit status. The checks work on positions in that
// list: the first swap separates set-up from the loop, and helpers find calls by name, tell the
// two programs apart and read which buffers a feedback pass used. A status other than 0 stops a
// test before it looks at the calls.
const long kBytes = 1600000;  // 50,000 records of 32 bytes

std::string listCalls(const std::vector<TraceCall>& calls, size_t from, size_t count) {
    std::string text;
    for (size_t i = from; i < calls.size() && i < from + count; ++i) text += "  " + calls[i].summary() + "\n";
    return text;
}

// Index of the first presented frame's swap: everything after it is the loop.
size_t firstSwap(const std::vector<TraceCall>& calls) {
    // Set-up uploads buffers too, so a search for resets has to begin here. Without any swap the
    // result is calls.size(), which callers must rule out before they use it as an index.
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == "glXSwapBuffers" || calls[i].name == "eglSwapBuffers") return i;
    return calls.size();
}

// The results are positions in the whole list, not offsets from `from`, so callers can step to
// neighbouring calls with them.
std::vector<size_t> indicesOf(const std::vector<TraceCall>& calls, const std::string& name, size_t from = 0) {
    std::vector<size_t> found;
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].name == name) found.push_back(i);
    return found;
}

// The program ids: the feedback program is the one that gets captured
// outputs declared, the render program the other one created.
void programIds(const std::vector<TraceCall>& calls, long* feedback, long* render) {
    *feedback = *render = -1;
    // This loop must come first, since the next one recognises the render program only by its
    // differing from *feedback. An id that is not found stays -1.
    for (const TraceCall& call : callsNamed(calls, "glTransformFeedbackVaryings"))
        *feedback = traceInt(call.arg("program"));
    for (const TraceCall& call : callsNamed(calls, "glCreateProgram"))
        if (traceInt(call.result) != *feedback) *render = traceInt(call.result);
}

// The source (read through GL_ARRAY_BUFFER) and target (bound for capture)
// of the first feedback pass that begins after call index `from`.
bool nextFeedbackPass(const std::vector<TraceCall>& calls, size_t from, long* source, long* target) {
    // Only binds at or after `from` are seen, so the search has to start ahead of the pass's own
    // binds; otherwise an id comes back as -1 although the function returns true. Of several binds
    // before the pass begins, the last one counts.
    long arrayBuffer = -1, captured = -1;
    for (size_t i = from; i < calls.size(); ++i) {
        const TraceCall& call = calls[i];
        if (call.name == "glBindBuffer" && call.arg("target") == "GL_ARRAY_BUFFER")
            arrayBuffer = traceInt(call.arg("buffer"));
        if (call.name == "glBindBufferBase" && call.arg("target") == "GL_TRANSFORM_FEEDBACK_BUFFER" &&
            call.arg("index") == "0")
            captured = traceInt(call.arg("buffer"));
        if (call.name == "glBeginTransformFeedback") {
            *source = arrayBuffer;
            *target = captured;
            return true;
        }
    }
    return false;
}

bool waitForMoreFrames(AppRun& run, int more) { return drawsMoreFrames(run, more, 30); }

TEST(Trace, ResizeReachesTheViewportAndTheDrawPass) {
    int status = -1;
    std::string output;
    const std::vector<TraceCall> calls = traceRun(
        {},
        [](AppRun& run) {
            waitForMoreFrames(run, 2);
            xdotool(run.display, "windowsize " + std::to_string(run.window) + " 640 360");
            // Leaves time for the resize event to be handled and for a draw pass with the new size
            // to get into the trace before the close.
            waitForMoreFrames(run, 8);
            sendCloseRequest(run.display, run.window);
        },
        &status, &output);
    ASSERT_EQ(status, 0) << output;
    ASSERT_FALSE(calls.empty()) << "no trace";

    // calls.size() means "not found yet" and also keeps the loop going, so the first match ends
    // it. Calls flagged as fake don't count as the program's own.
    size_t viewportAt = calls.size();
    for (size_t i = 0; i < calls.size() && viewportAt == calls.size(); ++i) {
        const TraceCall& call = calls[i];
        if (call.name == "glViewport" && !call.fake() && call.arg("x") == "0" && call.arg("y") == "0" &&
            call.arg("width") == "640" && call.arg("height") == "360")
            viewportAt = i;
    }
    std::string viewports;
    for (const TraceCall& call : callsNamed(calls, "glViewport")) viewports += "  " + call.summary() + "\n";
    ASSERT_LT(viewportAt, calls.size()) << "input: windowsize 640 360; expected glViewport(0, 0, 640, 360); got:\n"
                                        << viewports;

    // The draw pass after it hands the new size to the render program.
    long feedback = -1, render = -1;
    programIds(calls, &feedback, &render);
    // -2 means that no lookup was seen; -1 wouldn't do, because glGetUniformLocation itself
    // returns it for a name that is no active uniform.
    long resolution = -2;
    for (const TraceCall& call : callsNamed(calls, "glGetUniformLocation"))
        if (traceInt(call.arg("program")) == render && call.arg("name") == "\"resolution\"")
            resolution = traceInt(call.result);
    ASSERT_NE(resolution, -2) << "no lookup of the render program's resolution uniform";
    bool handed = false;
    // Starts at the viewport call, so a resolution handed over before the resize can't satisfy the
    // check.
    for (size_t i = viewportAt; i < calls.size() && !handed; ++i)
        handed = calls[i].name == "glUniform2f" && traceInt(calls[i].arg("location")) == resolution &&
                 calls[i].arg("v0") == "640" && calls[i].arg("v1") == "360";
    EXPECT_TRUE(handed) << "expected glUniform2f(location = " << resolution << ", 640, 360) after the viewport";
}

TEST(Trace, EachSpaceReleaseRespecifiesSourceThenTargetOnce) {
    int status = -1;
    std::string output;
    const std::vector<TraceCall> calls = traceRun(
        {},
        [](AppRun& run) {
            focus(run);
            waitForMoreFrames(run, 3);
            xdotool(run.display, "key space");
            // The frames between the two key strokes keep the resets apart, so that each is
            // followed by a feedback pass of its own to check.
            waitForMoreFrames(run, 5);
            xdotool(run.display, "key space");
            waitForMoreFrames(run, 5);
            sendCloseRequest(run.display, run.window);
        },
        &status, &output);
    ASSERT_EQ(status, 0) << output;
    const size_t loop = firstSwap(calls);
    ASSERT_LT(loop, calls.size()) << "no frame in the trace";

    std::set<long> created;
    for (const TraceCall& call : callsNamed(calls, "glGenBuffers")) created.insert(traceInt(call.arg("buffers")));
    ASSERT_EQ(created.size(), 2u) << "expected two buffers created";

    // Counting from the first swap leaves out the uploads that created the buffers.
    const std::vector<size_t> data = indicesOf(calls, "glBufferData", loop);
    ASSERT_EQ(data.size(), 4u) << "input: two space releases; expected two resets of two buffers each, got "
                               << data.size() << " glBufferData calls in the loop";
    for (size_t reset = 0; reset < 2; ++reset) {
        // A reset is six consecutive calls: bind, upload and unbind for the source, then the same
        // for the target. If the uploads are at 101 and 104, `at` is 100, the target's bind is at
        // 103 and the reset ends at 105. The second reset starts from data[2].
        const size_t at = data[2 * reset] - 1;  // the bind before the first upload
        ASSERT_GE(at, loop);
        const long source = traceInt(calls[at].arg("buffer"));
        const long target = traceInt(calls[at + 3].arg("buffer"));
        const std::string sourceText = std::to_string(source), targetText = std::to_string(target);
        const std::vector<std::string> expected = {
            "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = " + sourceText + ")",
            "glBufferData(target = GL_ARRAY_BUFFER, size = 1600000, data = blob(1600000), usage = GL_DYNAMIC_COPY)",
            "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
            "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = " + targetText + ")",
            "glBufferData(target = GL_ARRAY_BUFFER, size = 1600000, data = NULL, usage = GL_DYNAMIC_COPY)",
            "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
        };
        // Comparing the full text of neighbouring calls fixes the arguments as well as the order,
        // and leaves no room for another call in between.
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(calls[at + k].text, expected[k]) << "reset " << reset + 1 << ", call " << k + 1 << " of 6:\n"
                                           << listCalls(calls, at, 6);
        }
        EXPECT_NE(source, target);
        EXPECT_TRUE(created.count(source) && created.count(target)) << "reset " << reset + 1 << " of unknown buffers";
        long nextSource = -1, nextTarget = -1;
        // at + 6 is the first call after the reset, so the binds found belong to the pass that
        // follows and not to the reset's own uploads.
        ASSERT_TRUE(nextFeedbackPass(calls, at + 6, &nextSource, &nextTarget)) << "no feedback pass after reset";
        EXPECT_EQ(nextSource, source) << "reset " << reset + 1
                                      << ": the buffer given the initial data must be the next pass's source";
        EXPECT_EQ(nextTarget, target) << "reset " << reset + 1
                                      << ": the buffer given an empty store must be the next pass's target";
    }
    EXPECT_EQ(traceInt(calls[data[0]].arg("size")), kBytes);
}

TEST(Trace, HoldingSpaceResetsNothing) {
    int status = -1;
    std::string output;
    const std::vector<TraceCall> calls = traceRun(
        {},
        [](AppRun& run) {
            focus(run);
            waitForMoreFrames(run, 3);
            xdotool(run.display, "keydown space");
            waitForMoreFrames(run, 15);
            // Closed while the key is still down.
            sendCloseRequest(run.display, run.window);
            // The key may only go up once the program has ended; a release that reached it while
            // running would cause the very reset this test rules out.
            waitFor(run.child, 20);
            xdotool(run.display, "keyup space");
        },
        &status, &output);
    ASSERT_EQ(status, 0) << output;
    const size_t loop = firstSwap(calls);
    ASSERT_LT(loop, calls.size()) << "no frame in the trace";
    const std::vector<size_t> data = indicesOf(calls, "glBufferData", loop);
    EXPECT_TRUE(data.empty()) << "input: space held down; expected no glBufferData in the loop, got:\n"
                              << (data.empty() ? "" : listCalls(calls, data[0] - 1, 6));
    // Finding no upload means little in a run that hardly drew, so the trace must also show enough
    // frames.
    EXPECT_GE(indicesOf(calls, "glXSwapBuffers").size(), 15u) << "fewer frames than waited for";
}

TEST(Trace, ShutDownDeletesSourceTargetFeedbackRenderInOrder) {
    int status = -1;
    std::string output;
    const std::vector<TraceCall> calls = traceRun(
        {},
        [](AppRun& run) {
            waitForMoreFrames(run, 4);
            sendCloseRequest(run.display, run.window);
        },
        &status, &output);
    ASSERT_EQ(status, 0) << output;
    const std::vector<size_t> swaps = indicesOf(calls, "glXSwapBuffers");
    ASSERT_FALSE(swaps.empty());
    // The last pass captured into its target; after the exchange that is
    // the source (vbo) that shut-down deletes first.
    long lastSource = -1, lastTarget = -1;
    size_t lastPass = 0;
    // Indices come in ascending order, so the last one assigned is the final pass.
    for (size_t i : indicesOf(calls, "glBeginTransformFeedback")) lastPass = i;
    // Steps back 12 calls to take in the binds made just before the pass: with the pass at 500 the
    // search starts at 488. The stretch must hold both binds but no earlier
    // glBeginTransformFeedback, which would be found instead. The condition keeps the unsigned
    // subtraction from wrapping near the start of the list.
    ASSERT_TRUE(nextFeedbackPass(calls, lastPass > 12 ? lastPass - 12 : 0, &lastSource, &lastTarget));
    long feedback = -1, render = -1;
    programIds(calls, &feedback, &render);

    std::vector<std::string> deletes;
    // Starting behind the last swap limits the list to shut-down. The prefix takes in every kind
    // of glDelete call, so an extra deletion of some other object would fail the comparison too.
    for (size_t i = swaps.back() + 1; i < calls.size(); ++i)
        if (calls[i].name.rfind("glDelete", 0) == 0) deletes.push_back(calls[i].text);
    // If the last pass read buffer 1 and captured into 2, the exchange makes 2 the source, and the
    // expected order is 2, then 1, then the feedback and render programs.
    const std::vector<std::string> expected = {
        "glDeleteBuffers(n = 1, buffers = &" + std::to_string(lastTarget) + ")",
        "glDeleteBuffers(n = 1, buffers = &" + std::to_string(lastSource) + ")",
        "glDeleteProgram(program = " + std::to_string(feedback) + ")",
        "glDeleteProgram(program = " + std::to_string(render) + ")",
    };
    EXPECT_EQ(deletes, expected) << "after " << swaps.size() << " frames";
}

}  // namespace

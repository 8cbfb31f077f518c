/*
 * Turns an apitrace dump of the program into parts that tests can check, and holds the GL call
 * sequences those parts are compared with. A test builds options with tracedRun(), waits in
 * startedTraced(), ends the run with finishTraced(), then passes the resulting calls to
 * readProgramTrace(). That function moves one cursor through set-up, context report, fixed state,
 * frames and shut-down. Names bound while matching the set-up, such as programs and uniform
 * locations, are handed to the frames, so a frame has to use the objects the set-up created. The
 * pattern lists follow the effect's switches, so the same code serves effects with different
 * state.
 */
#include "trace_frames.h"

#include <gtest/gtest.h>

#include "effect.h"
#include "effectstep.h"

// Uniform values as apitrace prints floats.
static std::string f(float value) { return floatText(value); }

// The buffer size and the point count, from the effect's definition.
static std::string bytes() { return std::to_string(particleBytes()); }
static std::string count() { return std::to_string(kParticleCount); }

// The list is ordered: link-time state comes before glLinkProgram, because attribute locations and
// captured varyings take effect at the link, and uniforms come after glUseProgram, because
// glUniform calls act on the current program. A $name stands for a value that later patterns refer
// to again, so $fp ties the whole feedback block to one program.
std::vector<std::string> setUpPatterns() {
    // The expected start position is the middle of a 1280 x 720 window in window fractions: 640 /
    // 1280 = 0.5 and 360 / 720 = 0.5. Both programs must receive it.
    const std::string mouse = "v0 = " + f(640.0f / 1280.0f) + ", v1 = " + f(360.0f / 720.0f);
    const std::string size = "v0 = " + f(1280.0f) + ", v1 = " + f(720.0f);
    std::vector<std::string> patterns = {
        // Feedback program, created unlinked: vertex text, fragment text, program.
        "glCreateShader(type = GL_VERTEX_SHADER) = $fvs",
        "glShaderSource(shader = $fvs, count = 1, string = *, length = NULL)",
        "glCompileShader(shader = $fvs)",
        "glGetShaderiv(shader = $fvs, pname = GL_COMPILE_STATUS, params = &1)",
        "glCreateShader(type = GL_FRAGMENT_SHADER) = $ffs",
        "glShaderSource(shader = $ffs, count = 1, string = *, length = NULL)",
        "glCompileShader(shader = $ffs)",
        "glGetShaderiv(shader = $ffs, pname = GL_COMPILE_STATUS, params = &1)",
        "glCreateProgram() = $fp",
        "glAttachShader(program = $fp, shader = $fvs)",
        "glAttachShader(program = $fp, shader = $ffs)",
        // Link-time state, then the link.
        "glBindAttribLocation(program = $fp, index = 0, name = \"feedback_data_1\")",
        "glBindAttribLocation(program = $fp, index = 1, name = \"feedback_data_2\")",
        "glTransformFeedbackVaryings(program = $fp, count = 2, varyings = {\"feedback_data_1_out\", "
        "\"feedback_data_2_out\"}, bufferMode = GL_INTERLEAVED_ATTRIBS)",
        "glLinkProgram(program = $fp)",
        "glGetProgramiv(program = $fp, pname = GL_LINK_STATUS, params = &1)",
        "glUseProgram(program = $fp)",
        // Source buffer with the initial data, target buffer without.
        "glGenBuffers(n = 1, buffers = &$A)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $A)",
        "glBufferData(target = GL_ARRAY_BUFFER, size = " + bytes() + ", data = $initialBlob, usage = GL_DYNAMIC_COPY)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
        "glGenBuffers(n = 1, buffers = &$B)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $B)",
        "glBufferData(target = GL_ARRAY_BUFFER, size = " + bytes() + ", data = NULL, usage = GL_DYNAMIC_COPY)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
        "glEnableVertexAttribArray(index = 0)",
        "glEnableVertexAttribArray(index = 1)",
        // Feedback uniforms: lookups, then the initial values.
        "glGetUniformLocation(program = $fp, name = \"uniform_feedback\") = $lf",
        "glGetUniformLocation(program = $fp, name = \"time\") = $lft",
        "glGetUniformLocation(program = $fp, name = \"mouse\") = $lfm",
        "glGetUniformLocation(program = $fp, name = \"resolution\") = $lfr",
        "glUniform4f(location = $lf, v0 = 0, v1 = 0, v2 = 0, v3 = 0)",
        "glUniform1f(location = $lft, v0 = 0)",
        "glUniform2f(location = $lfm, " + mouse + ")",
        "glUniform2f(location = $lfr, " + size + ")",
    };
    // The effect's switch: the frame clock's uniforms, looked up and zeroed.
    const auto clock = [&](const char* program, const char* step, const char* frame) {
        // Without the clock, lfs, lfn, ls and ln stay unbound. framePatterns() tests the same
        // switch before it uses them, so the two places must change together.
        if (!effectClock) return;
        patterns.push_back(std::string("glGetUniformLocation(program = $") + program + ", name = \"time_step\") = $" + step);
        patterns.push_back(std::string("glGetUniformLocation(program = $") + program + ", name = \"frame\") = $" + frame);
        // The step is a float uniform and the frame number an integer one, hence the different
        // glUniform calls here and in framePatterns().
        patterns.push_back(std::string("glUniform1f(location = $") + step + ", v0 = 0)");
        patterns.push_back(std::string("glUniform1i(location = $") + frame + ", v0 = 0)");
    };
    // The lambda appends to the end of patterns, so this call has to stay between the feedback
    // block and the render block: the feedback program is still current at this point.
    clock("fp", "lfs", "lfn");
    // Kept as a separate list so that the feedback clock can come before it. The attribute indices
    // 0 and 1 are the same as in the feedback program, which lets both passes use the same pointer
    // set-up.
    const std::vector<std::string> render = {
        // Render program, the same two steps without captured outputs.
        "glCreateShader(type = GL_VERTEX_SHADER) = $rvs",
        "glShaderSource(shader = $rvs, count = 1, string = *, length = NULL)",
        "glCompileShader(shader = $rvs)",
        "glGetShaderiv(shader = $rvs, pname = GL_COMPILE_STATUS, params = &1)",
        "glCreateShader(type = GL_FRAGMENT_SHADER) = $rfs",
        "glShaderSource(shader = $rfs, count = 1, string = *, length = NULL)",
        "glCompileShader(shader = $rfs)",
        "glGetShaderiv(shader = $rfs, pname = GL_COMPILE_STATUS, params = &1)",
        "glCreateProgram() = $rp",
        "glAttachShader(program = $rp, shader = $rvs)",
        "glAttachShader(program = $rp, shader = $rfs)",
        "glBindAttribLocation(program = $rp, index = 0, name = \"feedback_data_1\")",
        "glBindAttribLocation(program = $rp, index = 1, name = \"feedback_data_2\")",
        "glLinkProgram(program = $rp)",
        "glGetProgramiv(program = $rp, pname = GL_LINK_STATUS, params = &1)",
        "glUseProgram(program = $rp)",
        "glGetUniformLocation(program = $rp, name = \"time\") = $lt",
        "glGetUniformLocation(program = $rp, name = \"mouse\") = $lm",
        "glGetUniformLocation(program = $rp, name = \"resolution\") = $lr",
        "glUniform1f(location = $lt, v0 = 0)",
        "glUniform2f(location = $lm, " + mouse + ")",
        "glUniform2f(location = $lr, " + size + ")",
    };
    patterns.insert(patterns.end(), render.begin(), render.end());
    clock("rp", "ls", "ln");
    return patterns;
}

// readProgramTrace() collects the matching calls in trace.init but does not compare them with this
// list; that is left to its caller. The order of the entries is part of the expectation.
std::vector<std::string> initPatterns() {
    // The effect's switches: clear colour, depth test, blending.
    std::vector<std::string> patterns = {
        "glClearColor(red = " + f(effectClearColor[0]) + ", green = " + f(effectClearColor[1]) +
            ", blue = " + f(effectClearColor[2]) + ", alpha = " + f(effectClearColor[3]) + ")",
    };
    if (effectDepthTest) patterns.push_back("glEnable(cap = GL_DEPTH_TEST)");
    if (effectBlending != EffectBlending::off) {
        patterns.push_back("glEnable(cap = GL_BLEND)");
        // With blending on, additive gives GL_ONE as the destination factor, and any other mode
        // gives GL_ONE_MINUS_SRC_ALPHA.
        patterns.push_back(std::string("glBlendFunc(sfactor = GL_SRC_ALPHA, dfactor = ") +
                           (effectBlending == EffectBlending::additive ? "GL_ONE" : "GL_ONE_MINUS_SRC_ALPHA") + ")");
        patterns.push_back("glBlendEquation(mode = GL_FUNC_ADD)");
    }
    // The effect's switch: the render shader's gl_PointSize sets the size.
    if (effectProgramPointSize) patterns.push_back("glEnable(cap = GL_PROGRAM_POINT_SIZE)");
    return patterns;
}

// Shared names carry the checks between passes: $src in both means the draw shows the buffer the
// feedback pass read, not the one it wrote, and $mx and $my demand the same mouse. Time has two
// names, $tf and $tr, so the passes may differ there. The feedback resolution is fixed at 1280 x
// 720, while $w and $h are bound from the frame.
std::vector<std::string> framePatterns() {
    // A vertex is two vectors of four floats, 2 x 4 x 4 = 32 bytes, which is the stride; the
    // second vector starts after 16 bytes, printed as 0x10.
    const std::string pointers[] = {
        "glVertexAttribPointer(index = 0, size = 4, type = GL_FLOAT, normalized = GL_FALSE, stride = 32, "
        "pointer = NULL)",
        "glVertexAttribPointer(index = 1, size = 4, type = GL_FLOAT, normalized = GL_FALSE, stride = 32, "
        "pointer = 0x10)",
    };
    // The effect's switch: uniform_feedback.x tells the feedback program
    // whether a button is held (1) or not (0); otherwise it is always 0.
    const std::string feedbackUniform = std::string("glUniform4f(location = $lf, v0 = ") +
                                        (effectFeedsButtons ? "$held" : "0") + ", v1 = 0, v2 = 0, v3 = 0)";
    // The effect's switch: both programs get the frame clock after their
    // other uniforms.
    std::vector<std::string> feedbackClock, renderClock;
    // Both lists stay empty without the clock, so the inserts below add nothing. With it, $dt and
    // $n appear in both, which requires the two programs to get the same step and frame number.
    if (effectClock) {
        feedbackClock = {"glUniform1f(location = $lfs, v0 = $dt)", "glUniform1i(location = $lfn, v0 = $n)"};
        renderClock = {"glUniform1f(location = $ls, v0 = $dt)", "glUniform1i(location = $ln, v0 = $n)"};
    }
    std::vector<std::string> patterns = {
        // Feedback pass.
        "glUseProgram(program = $fp)",
        feedbackUniform,
        "glUniform1f(location = $lft, v0 = $tf)",
        "glUniform2f(location = $lfm, v0 = $mx, v1 = $my)",
        "glUniform2f(location = $lfr, v0 = 1280, v1 = 720)",
    };
    patterns.insert(patterns.end(), feedbackClock.begin(), feedbackClock.end());
    // The order matters to GL: the target must be bound before glBeginTransformFeedback and
    // released after glEndTransformFeedback. Rasterizer discard has to be off again before the
    // draw pass, or no points would reach the screen.
    const std::vector<std::string> passes = {
        "glEnable(cap = GL_RASTERIZER_DISCARD)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $src)",
        "glEnableVertexAttribArray(index = 0)",
        "glEnableVertexAttribArray(index = 1)",
        pointers[0],
        pointers[1],
        "glBindBufferBase(target = GL_TRANSFORM_FEEDBACK_BUFFER, index = 0, buffer = $dst)",
        "glBeginTransformFeedback(primitiveMode = GL_POINTS)",
        "glDrawArrays(mode = GL_POINTS, first = 0, count = " + count() + ")",
        "glEndTransformFeedback()",
        "glBindBufferBase(target = GL_TRANSFORM_FEEDBACK_BUFFER, index = 0, buffer = 0)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
        "glDisableVertexAttribArray(index = 0)",
        "glDisableVertexAttribArray(index = 1)",
        "glDisable(cap = GL_RASTERIZER_DISCARD)",
        "glFlush()",
        // Draw pass: the buffer the feedback pass read, the same mouse.
        "glClear(mask = GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT)",
        "glUseProgram(program = $rp)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $src)",
        "glUniform1f(location = $lt, v0 = $tr)",
        "glUniform2f(location = $lm, v0 = $mx, v1 = $my)",
        "glUniform2f(location = $lr, v0 = $w, v1 = $h)",
    };
    patterns.insert(patterns.end(), passes.begin(), passes.end());
    patterns.insert(patterns.end(), renderClock.begin(), renderClock.end());
    const std::vector<std::string> draw = {
        "glEnableVertexAttribArray(index = 0)",
        "glEnableVertexAttribArray(index = 1)",
        pointers[0],
        pointers[1],
        "glDrawArrays(mode = GL_POINTS, first = 0, count = " + count() + ")",
        "glDisableVertexAttribArray(index = 0)",
        "glDisableVertexAttribArray(index = 1)",
        "glBindTexture(target = GL_TEXTURE_2D, texture = 0)",
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
        "glXSwapBuffers(dpy = *, drawable = $drawable)",
    };
    patterns.insert(patterns.end(), draw.begin(), draw.end());
    return patterns;
}

// Calls that the context report makes through GL and SDL's attribute queries.
static bool isReportQuery(const std::string& name) {
    // The report ends at the first call whose name is not listed here. A new query in the report
    // must be added, or it and the calls after it up to the next glUseProgram land in trace.init.
    return name == "glGetString" || name == "glGetStringi" || name == "glGetIntegerv" ||
           name == "glGetFramebufferAttachmentParameteriv" || name == "glGetError" ||
           name == "glXGetProcAddressARB" || name == "glXGetCurrentContext" || name == "glXGetCurrentDisplay" ||
           name == "glXGetCurrentDrawable";
}

// Each loop continues where the previous one stopped, so the order of the blocks is the order of
// the parts. A boundary call that does not occur lets its part run to the end of the trace and
// leaves the later parts empty.
ProgramTrace readProgramTrace(const std::vector<TraceCall>& all) {
    ProgramTrace trace;
    std::vector<TraceCall> calls;
    // Fake calls are removed before cutting, so they can neither end a part nor stand between two
    // calls that the patterns expect next to each other.
    for (const TraceCall& call : all)
        if (!call.fake()) calls.push_back(call);

    // Calls before the first shader are skipped and appear in no part of the result.
    size_t i = 0;
    while (i < calls.size() && calls[i].name != "glCreateShader") ++i;
    // This is the one case that sets error. A trace that stops later still returns with an empty
    // error, so a test should also look at setUpMismatch and the number of frames.
    if (i == calls.size()) {
        trace.error = "no glCreateShader in the trace";
        return trace;
    }
    // The set-up runs up to the report's first query.
    while (i < calls.size() && calls[i].name != "glGetString") trace.setUp.push_back(calls[i++]);
    while (i < calls.size() && isReportQuery(calls[i].name)) trace.report.push_back(calls[i++]);
    // initGL's state runs up to the first frame's program switch.
    while (i < calls.size() && calls[i].name != "glUseProgram") trace.init.push_back(calls[i++]);

    Bindings scene;
    trace.setUpMismatch = matchSequence(setUpPatterns(), trace.setUp, scene);
    // The bindings are published after a full match only, so a half-filled set is not passed on.
    // After a mismatch the frames start matching with no names from the set-up.
    if (trace.setUpMismatch.empty()) trace.scene = scene;

    // Frames end with the swap; what follows the last one is the shut-down.
    std::vector<TraceCall> pending;
    // The loop for trace.init stopped at glUseProgram without consuming it, so the first frame has
    // an empty prefix.
    for (; i < calls.size(); ++i) {
        pending.push_back(calls[i]);
        if (calls[i].name != "glXSwapBuffers") continue;
        TraceFrame frame;
        // Taken from pending rather than from the body, so it includes calls that events caused
        // before the feedback pass.
        frame.firstCall = pending.front().number;
        // Finds where the feedback pass begins. For glViewport, glUseProgram, ..., glXSwapBuffers,
        // start is 1: one call goes to the prefix and the rest to the body. Without a glUseProgram
        // everything goes to the prefix, and the body is empty.
        size_t start = 0;
        while (start < pending.size() && pending[start].name != "glUseProgram") ++start;
        frame.prefix.assign(pending.begin(), pending.begin() + static_cast<long>(start));
        frame.body.assign(pending.begin() + static_cast<long>(start), pending.end());
        // Each frame gets its own copy, so src, dst and the times are bound afresh and do not have
        // to equal those of the frame before. A test that expects the buffers to swap roles
        // compares the values of successive frames.
        frame.values = trace.scene;
        frame.mismatch = matchSequence(framePatterns(), frame.body, frame.values);
        trace.frames.push_back(std::move(frame));
        pending.clear();
    }
    // Calls left after the last swap. A frame cut off before its swap would also end up here and
    // not in trace.frames.
    trace.tail = pending;
    return trace;
}

// Frames are counted from 1 in the text, so trace.frames[0] is "frame 1". The result is also empty
// when there are no frames, so check their number separately.
std::string frameMismatches(const ProgramTrace& trace) {
    std::string text;
    for (size_t n = 0; n < trace.frames.size(); ++n)
        if (!trace.frames[n].mismatch.empty())
            text += "frame " + std::to_string(n + 1) + ": " + trace.frames[n].mismatch + "\n";
    return text;
}

// Only fills in the options and starts nothing. The frame log requested here is what
// finishTraced() later turns into frameSeconds.
RunOptions tracedRun(const std::map<std::string, std::string>& env) {
    RunOptions options;
    options.trace = true;
    options.frameOnly = true;
    options.env = env;
    options.tag = "trace";
    return options;
}

// The waits run one after another with their own limits, so a failing start can take up to 60 + 60
// + 120 = 240 seconds. A false return leaves the run as it is; nothing here ends the program.
bool startedTraced(ProgramRun& run, bool firstFrame) {
    if (run.waitForWindow(60) == 0) {
        ADD_FAILURE() << "no window appeared\n" << run.describe();
        return false;
    }
    if (!run.waitForOutput("double-buffered", 60)) {
        ADD_FAILURE() << "no context report\n" << run.describe();
        return false;
    }
    if (firstFrame && !run.waitForFrames(1, 120)) {
        ADD_FAILURE() << "no frame presented within 120 s\n" << run.describe();
        return false;
    }
    return true;
}

// The order matters: the program is ended first, then its output, frame log and trace are read, so
// that they are complete.
TraceResult finishTraced(ProgramRun& run) {
    TraceResult result;
    run.close(0);
    // A timeout is recorded as a test failure but does not return early: the program is killed,
    // and whatever it left behind is still collected for the caller.
    if (run.waitForEnd(60) == -1) {
        ADD_FAILURE() << "the program did not end within 60 s of the close request\n" << run.describe();
        run.kill();
    }
    // Measured after the wait, so a run that had to be killed includes the 60 seconds spent
    // waiting.
    result.runSeconds = steadySeconds() - run.startSeconds;
    result.status = run.child.status;
    result.out = run.output();
    result.err = run.errors();
    result.blobDir = run.dir;
    // The loop variable hides the helper f() inside this statement.
    for (const FrameLine& f : run.frames()) result.frameSeconds.push_back(f.seconds);
    int status = 0;
    // One line per call is what the patterns are written for. The --blobs option puts binary
    // arguments such as the initial buffer data into files, which readBlob() opens through
    // blobDir.
    result.calls = run.dumpTrace("-v --multiline=false --blobs", &status);
    // A failed dump marks the test as failed, yet the calls that were read are still returned.
    if (status != 0) ADD_FAILURE() << "apitrace dump failed with status " << status;
    return result;
}

std::string readBlob(const TraceResult& result, const std::string& value) {
    const std::string prefix = "blob(\"", suffix = "\")";
    // Values of another form, such as NULL, give an empty string. The length check also protects
    // the subtraction below: a bare prefix has 6 characters, fewer than the 6 + 2 needed, and
    // would otherwise wrap around as an unsigned number.
    if (value.rfind(prefix, 0) != 0 || value.size() < prefix.size() + suffix.size()) return "";
    // For blob("x.bin"), 13 characters long, this takes 13 - 6 - 2 = 5 characters from position 6,
    // which is x.bin.
    const std::string name = value.substr(prefix.size(), value.size() - prefix.size() - suffix.size());
    return readFile(result.blobDir + "/" + name);
}

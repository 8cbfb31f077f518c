// A driver without GLSL ES 3.00: with GL_ARB_ES3_compatibility taken away,
// Mesa accepts the "#version 300 es" texts at compile time and rejects both
// links. The program must print each program's link log as GL handed it
// over, before the context report, name each program and its files after
// it, go on presenting frames (no crash, no
// hang) with both passes' calls on the deleted names, and still end with
// status 0 on each way to end it: an Escape release and a close request.
// The run is traced (apitrace), the frames counted in the probe's log.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "effect.h"
#include "runhelpers.h"
#include "trace_frames.h"

namespace {

enum class End { escape, closeRequest };

struct LinkFailureCase {
    const char* name;
    End end;
};

void PrintTo(const LinkFailureCase& c, std::ostream* os) { *os << c.name; }

class LinkFailure : public ::testing::TestWithParam<LinkFailureCase> {};

TEST_P(LinkFailure, EachProgramPrintsItsLogBeforeTheReportAndTheLoopRunsUntilTheEnd) {
    const LinkFailureCase& c = GetParam();
    RunOptions options;
    options.env["MESA_EXTENSION_OVERRIDE"] = "-GL_ARB_ES3_compatibility";
    options.trace = true;
    options.records = "";  // the frame count and error flag are enough here
    options.tag = "link-failure";
    ProgramRun run(options);
    const unsigned long window = run.waitForWindow(60);
    ASSERT_NE(window, 0u) << c.name << ": no window\n" << run.describe();
    ASSERT_TRUE(run.waitForFramesAtFrameTime(30, 90)) << c.name << ": fewer than 30 frames\n" << run.describe();

    const auto endStart = std::chrono::steady_clock::now();
    if (c.end == End::escape) {
        XInput x(run.display);
        x.focus(window);
        x.key("Escape", true);
        x.sync();
        // A press alone does nothing: frames go on after it; the release ends
        // the program.
        EXPECT_TRUE(run.waitForMoreFrames(10, 60)) << c.name << ": no frames after the Escape press\n"
                                                   << run.describe();
        EXPECT_TRUE(run.running()) << c.name << ": pressing Escape ended the program";
        x.key("Escape", false);
        x.sync();
    } else {
        EXPECT_TRUE(run.running()) << c.name << ": the program ended by itself\n" << run.describe();
        run.close();
    }
    ASSERT_NE(run.waitForEnd(60), -1) << c.name << ": the program did not end\n" << run.describe();
    const double endSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - endStart).count();
    EXPECT_EQ(run.child.status, 0) << c.name << "\n" << run.describe();

    int dumpStatus = 0;
    const std::vector<TraceCall> calls = run.dumpTrace("-v --multiline=false --blobs", &dumpStatus);
    ASSERT_EQ(dumpStatus, 0) << c.name << ": apitrace dump of " << run.tracePath;

    // The logs as GL handed them to the program, and the programs deleted.
    std::vector<std::string> logs;
    std::vector<std::string> deleted;
    for (size_t n = 0; n < calls.size(); ++n) {
        const TraceCall& call = calls[n];
        if (call.name == "glGetShaderInfoLog") ADD_FAILURE() << c.name << ": a shader did not compile: " << call.text;
        if (call.name == "glGetProgramInfoLog") {
            EXPECT_EQ(call.arg("bufSize"), "1023") << call.text;
            logs.push_back(stringValue(call.arg("infoLog")));
            ASSERT_LT(n + 1, calls.size());
            EXPECT_EQ(calls[n + 1].text, "glDeleteProgram(program = " + call.arg("program") + ")");
            deleted.push_back(call.arg("program"));
        }
    }
    ASSERT_EQ(logs.size(), 2u) << c.name << ": one info log per program, in " << run.tracePath;
    for (const std::string& log : logs) EXPECT_FALSE(log.empty()) << c.name << ": an empty link log";

    // Standard output: one message per program, each the fixed text, the
    // log unchanged (line ends included) and a line end; then the report.
    const std::string out = run.output();
    const std::string expected = "Link failed: " + logs[0] + "\n" + "Link failed: " + logs[1] + "\n";
    const size_t report = out.find("OpenGL-vendor:\n");
    ASSERT_NE(report, std::string::npos) << c.name << ": no report in " << run.child.outPath << ":\n" << out;
    EXPECT_EQ(out.substr(0, report), expected) << c.name << ": whole stdout:\n" << out;
    EXPECT_NE(out.find("double-buffered", report), std::string::npos) << c.name << ": the report is cut short";
    // After the report, one line per program names it and its files.
    const std::string named =
        std::string("Shader build failed: the feedback program (") + effectShaderFiles[0] + ", " + effectShaderFiles[1] +
        ") did not link; its log is above, after \"Link failed: \"\n" + "Shader build failed: the render program (" +
        effectShaderFiles[2] + ", " + effectShaderFiles[3] + ") did not link; its log is above, after \"Link failed: \"\n";
    const size_t last = out.find("Shader build failed: ");
    ASSERT_NE(last, std::string::npos) << c.name << ": no line names the programs:\n" << out;
    EXPECT_GT(last, report) << c.name;
    EXPECT_EQ(out.substr(last), named) << c.name << ": whole stdout:\n" << out;

    // The loop ran with the deleted names: every frame makes both passes'
    // calls, feedback on the first deleted program, draw on the second.
    const ProgramTrace trace = readProgramTrace(calls);
    ASSERT_GE(trace.frames.size(), 30u) << c.name << ": frames in " << run.tracePath;
    EXPECT_EQ(frameMismatches(trace), "") << c.name;
    for (size_t n = 0; n < trace.frames.size(); ++n) {
        const TraceFrame& frame = trace.frames[n];
        if (!frame.mismatch.empty()) continue;
        EXPECT_EQ(frame.values.at("fp"), deleted[0]) << c.name << ", frame " << n + 1;
        EXPECT_EQ(frame.values.at("rp"), deleted[1]) << c.name << ", frame " << n + 1;
    }
    const std::vector<FrameLine> frames = run.frames();
    std::cout << "[ figures  ] " << c.name << ": " << frames.size() << " frames in "
              << (frames.empty() ? 0 : frames.back().seconds) << " s, GL error flag in the last frame 0x" << std::hex
              << (frames.empty() ? 0 : frames.back().error) << std::dec << "; ended " << endSeconds
              << " s after the request" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Ends, LinkFailure,
                         ::testing::Values(LinkFailureCase{"escape_release", End::escape},
                                           LinkFailureCase{"close_request", End::closeRequest}),
                         [](const ::testing::TestParamInfo<LinkFailureCase>& info) { return info.param.name; });

}  // namespace

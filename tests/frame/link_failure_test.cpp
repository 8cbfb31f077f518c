// Both programs fail to link: a driver without ES 3.00 compatibility accepts
// the "#version 300 es" texts at compile time and rejects them at link time.
// Start-up goes on; the frames keep issuing their calls on the deleted names.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "trace_frames.h"
#include "traced_run.h"

namespace {

TEST(LinkFailure, EachProgramPrintsItsLogBeforeTheReportAndTheLoopRuns) {
    TracedRun run = startTraced({{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_ES3_compatibility"}}, false);
    ASSERT_NE(run.window, 0u);
    // Frames of deleted programs draw nothing but the clear colour, so they
    // cannot be told apart on screen: give the loop time instead.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(running(run.child)) << "the program ended by itself";
    TraceResult result = finishTraced(run);
    EXPECT_EQ(result.status, 0) << "stderr:\n" << result.err;

    // The logs as GL handed them to the program, and the programs deleted.
    std::vector<std::string> logs;
    std::vector<std::string> deleted;
    for (size_t n = 0; n < result.calls.size(); ++n) {
        const TraceCall& call = result.calls[n];
        if (call.name == "glGetShaderInfoLog") ADD_FAILURE() << "a shader did not compile: " << call.text;
        if (call.name == "glGetProgramInfoLog") {
            EXPECT_EQ(call.arg("bufSize"), "1023") << call.text;
            logs.push_back(stringValue(call.arg("infoLog")));
            ASSERT_LT(n + 1, result.calls.size());
            EXPECT_EQ(result.calls[n + 1].text, "glDeleteProgram(program = " + call.arg("program") + ")");
            deleted.push_back(call.arg("program"));
        }
    }
    ASSERT_EQ(logs.size(), 2u) << "one info log per program";
    for (const std::string& log : logs) EXPECT_NE(log.find("main"), std::string::npos) << log;

    // Standard output: one message per program, each the fixed text, the
    // log unchanged (line ends included) and a line end; then the report.
    const std::string expected = "Link failed: " + logs[0] + "\n" + "Link failed: " + logs[1] + "\n";
    const size_t report = result.out.find("OpenGL-vendor:\n");
    ASSERT_NE(report, std::string::npos) << "no report in:\n" << result.out;
    EXPECT_EQ(result.out.substr(0, report), expected) << "whole stdout:\n" << result.out;
    EXPECT_NE(result.out.find("double-buffered", report), std::string::npos) << "the report is cut short";

    // The loop ran with the deleted names: every frame makes both passes'
    // calls, feedback on the first deleted program, draw on the second.
    const ProgramTrace trace = readProgramTrace(result.calls);
    ASSERT_GE(trace.frames.size(), 2u) << "no frames in 2 s";
    EXPECT_EQ(frameMismatches(trace), "");
    for (size_t n = 0; n < trace.frames.size(); ++n) {
        const TraceFrame& frame = trace.frames[n];
        if (!frame.mismatch.empty()) continue;
        EXPECT_EQ(frame.values.at("fp"), deleted[0]) << "frame " << n + 1;
        EXPECT_EQ(frame.values.at("rp"), deleted[1]) << "frame " << n + 1;
    }
}

}  // namespace

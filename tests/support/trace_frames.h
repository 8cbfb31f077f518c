// The program's trace cut into its parts: scene set-up, context report,
// fixed GL state, frames (each with the calls that events caused before it)
// and shut-down, each part checked against the call sequence it must be.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "programrun.h"
#include "tracedump.h"

// A run of the program under the tracer with the probe's frame-only log
// (TF_PROBE_FRAMES: written without a GL call, so that the trace holds the
// program's calls only) and `env` on top.
RunOptions tracedRun(const std::map<std::string, std::string>& env = {});
// Waits for the window, the context report (its last line ends start-up)
// and, with `firstFrame`, the first presented frame. Failures are reported
// through gtest's ADD_FAILURE; returns false then.
bool startedTraced(ProgramRun& run, bool firstFrame = true);

// What a finished traced run left behind.
struct TraceResult {
    int status = -1;
    std::string out;         // the program's standard output
    std::string err;
    std::string blobDir;     // where `apitrace dump --blobs` wrote the blobs (the run's directory)
    std::vector<TraceCall> calls;
    double runSeconds = 0;   // spawn to exit
    std::vector<double> frameSeconds;  // per presented frame, from the frame log
};

// Sends the close request, waits for the end and reads the trace.
TraceResult finishTraced(ProgramRun& run);

// The blob file of a dumped argument value blob("NAME"), read whole.
std::string readBlob(const TraceResult& result, const std::string& value);

// The set-up calls, from the first shader to the render program's last
// uniform, as patterns. Binds: fvs ffs fp (feedback shaders and program),
// rvs rfs rp (render), A B (source and target buffer), lf lft lfm lfr
// (feedback uniform locations), lt lm lr (render uniform locations).
std::vector<std::string> setUpPatterns();

// initGL's fixed state, as patterns.
std::vector<std::string> initPatterns();

// One frame from glUseProgram(feedback) to the buffer swap, as patterns.
// Uses the set-up's names and binds per frame: src dst (buffers read and
// written by the feedback pass), tf tr (feedback and render time), mx my
// (mouse in both passes), w h (render resolution), drawable.
std::vector<std::string> framePatterns();

struct TraceFrame {
    long firstCall = -1;             // trace number of the frame's first call
    std::vector<TraceCall> prefix;   // calls between the previous swap and the feedback pass
    std::vector<TraceCall> body;     // feedback pass, draw pass and swap
    Bindings values;                 // the set-up's names and this frame's
    std::string mismatch;            // "" when the body matched framePatterns()
};

struct ProgramTrace {
    std::string error;               // "" when the trace could be cut into its parts
    std::vector<TraceCall> setUp;    // from the first glCreateShader, before the report
    std::vector<TraceCall> report;   // the context report's queries
    std::vector<TraceCall> init;     // initGL's state, up to the first frame
    std::vector<TraceFrame> frames;
    std::vector<TraceCall> tail;     // after the last swap: shut-down
    Bindings scene;                  // names bound by setUpPatterns(), empty when it did not match
    std::string setUpMismatch;
};

// Cuts the calls (fake calls dropped) into the parts above and matches them.
ProgramTrace readProgramTrace(const std::vector<TraceCall>& calls);

// The frames' mismatches, one per line; "" when every frame matched.
std::string frameMismatches(const ProgramTrace& trace);

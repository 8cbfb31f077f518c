// The program's trace cut into its parts: scene set-up, context report,
// fixed GL state, frames (each with the calls that events caused before it)
// and shut-down, each part checked against the call sequence it must be.
#pragma once

#include <string>
#include <vector>

#include "tracedump.h"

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

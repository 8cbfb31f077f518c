// Runs of the real program under `apitrace trace` on a private Xvfb, driven
// with real X input and ended with a real close request, and the frames read
// back from the trace.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tracedrun.h"

// What a finished run left behind.
struct TraceResult {
    int status = -1;
    std::string out;         // the program's standard output
    std::string err;
    std::string blobDir;     // where `apitrace dump --blobs` wrote the blobs (the run's directory)
    std::vector<TraceCall> calls;
    double runSeconds = 0;   // spawn to exit
};

// The private Xvfb of this test process, started on first use.
const std::string& display();

// A traced run with the probe's plain frame log (TF_PROBE_FRAMES: one line
// per presented frame, written without a GL call, so that the trace holds
// the program's calls only).
struct FrameTracedRun : TracedRun {
    std::string frameLog;
};

// Starts the program under the tracer, with `env` added to its environment
// (an LD_PRELOAD in it goes before the probe), and waits for its window, its
// context report and its first presented frame.
// Failures are reported through gtest's ADD_FAILURE and leave window 0.
// `firstFrame` false skips the wait for the first frame.
FrameTracedRun startTraced(const std::map<std::string, std::string>& env = {}, bool firstFrame = true);

// Frames presented so far, from the frame log.
int framesPresented(const FrameTracedRun& run);
// Waits until `count` more frames have been presented than when it was
// called. Returns false when the program ends or the time runs out first.
bool waitFrames(FrameTracedRun& run, int count, double seconds = 120);

// xdotool on the run's display; the word WIN in `arguments` becomes the
// window id. Returns xdotool's exit status.
int drive(const TracedRun& run, const std::string& arguments);

// Sends the close request, waits for the end and reads the trace.
TraceResult finishTraced(TracedRun& run);

// The blob file of a dumped argument value blob("NAME"), read whole.
std::string readBlob(const TraceResult& result, const std::string& value);

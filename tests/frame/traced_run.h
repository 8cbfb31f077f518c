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

// Starts the program under the tracer, with `env` added to its environment,
// and waits for its window, its context report and (unless `firstFrame` is
// false: frames that all look alike) its first frame on screen.
// Failures are reported through gtest's ADD_FAILURE and leave window 0.
TracedRun startTraced(const std::map<std::string, std::string>& env = {}, bool firstFrame = true);

// Waits until the window's contents have changed `count` times: each change
// is a frame presented after the previous one. Returns false on time-out.
bool waitFrames(TracedRun& run, int count, double seconds = 60);

// xdotool on the run's display; the word WIN in `arguments` becomes the
// window id. Returns xdotool's exit status.
int drive(const TracedRun& run, const std::string& arguments);

// Sends the close request, waits for the end and reads the trace.
TraceResult finishTraced(TracedRun& run);

// The blob file of a dumped argument value blob("NAME"), read whole.
std::string readBlob(const TraceResult& result, const std::string& value);

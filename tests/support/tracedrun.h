// The real program run under `apitrace trace` on a private display, and its
// trace read back through `apitrace dump`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tracedump.h"

// The program while it runs under the tracer.
struct TracedRun {
    std::string display;
    unsigned long window = 0;  // 0 when no window appeared in time
    Child child;
    std::string dir;  // private directory: the trace file, blobs dumped from it
    std::string tracePath;
    double startSeconds = 0;  // nowSeconds() at spawn
};

// Steady-clock seconds.
double nowSeconds();

// Spawns `apitrace trace` of the program on `display` with `env` added to
// its environment (DISPLAY set to `display`) and waits up to `windowSeconds`
// for its window.
TracedRun startTracedRun(const std::string& display, const std::map<std::string, std::string>& env,
                         double windowSeconds);

// Runs `apitrace dump OPTIONS` on the run's trace inside run.dir (where
// --blobs writes its files) and parses the text. `status` receives the
// dump's exit status.
std::vector<TraceCall> dumpTrace(const TracedRun& run, const std::string& options, int* status = nullptr);

// A full run of the real program for the whole-run tests: start-up,
// frames, real X input (drags with both buttons, space releases, resizes),
// and the window's close request, observed through the probe's frame log
// and its shut-down line (ProgramRun, programrun.h).
#pragma once

#include <string>
#include <vector>

#include "programrun.h"

struct DriveOptions {
    long frames = 300;         // frames to reach before the close request
    int inputRounds = 3;       // rounds of drags, space releases and resizes
    double startSeconds = 60;  // for the window to appear
    double frameSeconds = 120; // for each wait on frames, at least (see below)
    double exitSeconds = 60;   // from the close request to the exit
    // When not 0: fewer frames (down to minFrames) where `frames` of the
    // program's own frame time, measured over its first frames, would take
    // longer. Every wait on frames allows four times their measured time.
    double budgetSeconds = 0;
    long minFrames = 40;
};

struct DriveResult {
    std::vector<std::string> problems;  // what went wrong while driving
    bool sawSanitizerRuntime = false;   // libasan was mapped into the program
    double seconds = 0;                 // wall time from the start of the drive to the end
    long frames = 0;                    // the frames driven to (DriveOptions::frames or fewer)
    double frameSeconds = 0;            // the frame time measured over the first frames
    // For each space release sent, the frames logged by then (checkRecords).
    std::vector<long> spaceReleasesAfter;
};

// Drives the started run through the full run and waits for its end (it is
// killed, and a problem noted, when it does not end in time).
DriveResult drive(ProgramRun& run, const DriveOptions& options);
// Everything about the run, for failure messages.
std::string describe(const ProgramRun& run, const DriveResult& result);

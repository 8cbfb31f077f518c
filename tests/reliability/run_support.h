// A full run of the real program for the reliability tests: start-up,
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
    double frameSeconds = 120; // for each wait on frames
    double exitSeconds = 60;   // from the close request to the exit
};

struct DriveResult {
    std::vector<std::string> problems;  // what went wrong while driving
    bool sawSanitizerRuntime = false;   // libasan was mapped into the program
    double seconds = 0;                 // wall time from the start of the drive to the end
    // For each space release sent, the frames logged by then (checkRecords).
    std::vector<long> spaceReleasesAfter;
};

// Drives the started run through the full run and waits for its end (it is
// killed, and a problem noted, when it does not end in time).
DriveResult drive(ProgramRun& run, const DriveOptions& options);
// Everything about the run, for failure messages.
std::string describe(const ProgramRun& run, const DriveResult& result);

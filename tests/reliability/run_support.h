// A full run of the real program for the reliability tests: start-up,
// frames, real X input (drags with both buttons, space releases, resizes),
// and the window's close request, observed through the shared probe's frame
// log and this folder's shut-down probe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

// One line of the probe's frame log.
struct FrameLine {
    long number = 0;
    double seconds = 0;
    unsigned error = 0;
    float first = 0, last = 0;
    std::string text;
};

struct RunOptions {
    std::vector<std::string> wrapper;           // runs the program under this (valgrind, say)
    std::map<std::string, std::string> env;     // on top of DISPLAY and the probes
    long frames = 300;                          // frames to reach before the close request
    int inputRounds = 3;                        // rounds of drags, space releases and resizes
    double startSeconds = 60;                   // for the window to appear
    double frameSeconds = 120;                  // for all the frames
    double exitSeconds = 60;                    // from the close request to the exit
};

struct RunResult {
    Child child;
    std::string out, err;
    std::vector<FrameLine> frames;
    std::string shutdownLine;                   // the shut-down probe's line, "" if none
    std::vector<std::string> problems;          // what went wrong while driving
    bool sawSanitizerRuntime = false;           // libasan was mapped into the program
    double seconds = 0;                         // wall time of the whole run
};

RunResult runProgram(const RunOptions& options);
std::vector<FrameLine> readFrameLog(const std::string& path);
// Everything about the run, for failure messages.
std::string describe(const RunResult& run);
// The path of the shut-down probe built in this folder.
std::string relProbePath();

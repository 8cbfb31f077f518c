// Helpers of the application tests: the real program on a private display,
// its frame log, its call log and its GL trace.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tracedrun.h"

std::string callLogPath();  // the probe, whose call log TF_CALLLOG names

// This test process's private display, started on first use.
std::string appDisplay();

// The program running with the frame probe (TF_PROBE_LOG) on appDisplay().
struct AppRun {
    Child child;
    std::string display;
    std::string frameLog;
    unsigned long window = 0;  // 0 where the program has no X window
};

// Starts the program with `env` on top of DISPLAY=appDisplay() and the probe;
// an "LD_PRELOAD" in `env` is put before the probe. Waits for the window
// (unless `expectWindow` is false) and for the first presented frame.
AppRun startRun(const std::map<std::string, std::string>& env = {}, bool expectWindow = true);

// Lines in the frame log so far: one per presented frame.
int framesDrawn(const AppRun& run);
// True when at least `more` further frames are presented within `seconds`
// while the program keeps running.
bool drawsMoreFrames(AppRun& run, int more, double seconds);
// Focuses the window so that XTEST key events reach it.
void focus(const AppRun& run);
// Waits for the end and returns the status; -1 (and kills it) if it does not end.
int endStatus(AppRun& run, double seconds);
// Both output streams, for failure messages.
std::string outputOf(const Child& child);

// Runs the program under `apitrace trace` on appDisplay() with `env`, calls
// `drive` with the run (window and frame log) once the first frame is
// drawn, waits for the end (drive must end the program) and returns the
// parsed `apitrace dump`. `status` receives the exit status (-1: killed).
std::vector<TraceCall> traceRun(const std::map<std::string, std::string>& env,
                                const std::function<void(AppRun&)>& drive, int* status,
                                std::string* output = nullptr);

// Splits a call log (the probe's TF_CALLLOG) into lines.
std::vector<std::string> callLog(const std::string& path);

// Checks that `lines`, from index `from` to the end, are one context report
// in the program's form: the four headings each with one tab-indented value
// and an empty line, "OpenGL-extensions:" with tab-indented names, an empty
// line, "created OpenGL-context:", the five property lines, the
// double-buffering line and a final empty line. Returns "" when they are,
// else what is wrong, with the line number.
std::string reportFormProblem(const std::vector<std::string>& lines, size_t from = 0);

// Call order (the call logger's lines). The calls whose order is checked:
// SDL, SDL_image, GLEW, the swaps, the logger's actions, the deletes.
bool ordered(const std::string& line);
std::vector<std::string> orderedCalls(const std::vector<std::string>& log);

// The ids the log gives the objects: the buffer created with data first and
// the one created empty second; the program that gets captured outputs and
// the other one.
struct Names {
    long initialSource = -1, initialTarget = -1, feedback = -1, render = -1;
};
Names namesIn(const std::vector<std::string>& log);

// Start-up up to and including the window, as the logger shows it: video
// alone, JPEG and PNG, the nine attribute requests in order, the error text
// cleared, the window with the effect's title at an undefined position,
// 1280 x 720, OpenGL | resizable.
std::vector<std::string> startUpToWindow();

std::string numbered(const std::vector<std::string>& lines);
// EXPECTs the same calls; on a difference lists every position where the
// two differ, then both lists whole.
void expectSameCalls(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                     const std::string& input);

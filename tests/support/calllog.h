// How the start-up, input and display tests run the program, and readers of
// the probe's call log and of the context report.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "programrun.h"

// A run of the program through ProgramRun for these tests: the frame log
// without records or state (frames are only counted here), the call log
// when `calls` is true (callLines()), `env` on top.
RunOptions appRun(bool calls = false, const std::map<std::string, std::string>& env = {});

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

// Resets seen in the call log: each re-specifies both buffers
// (glBufferData twice) between two frames; the upload at start-up comes
// before the first frame. `uploads` gets the uploads after the first frame.
int callLogResets(const std::vector<std::string>& log, int* uploads);
// The lines starting with `prefix` from the first line starting with
// `marker` on (-1 when there is none; `markerAt` gets its index).
int countAfter(const std::vector<std::string>& log, const std::string& marker, const std::string& prefix,
               size_t* markerAt = nullptr);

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
// EXPECTs the same calls; on a difference lists every one (callDifferences),
// then both lists whole.
void expectSameCalls(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                     const std::string& input);

// Helpers of the robustness tests: the program run with both interposers
// (the shared probe and glspy), their per-frame logs, the expected particle
// records, and a small XTest client for fast, ordered input.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

std::string spyPath();
std::string sdlVideoInitPath();

// Xlib stays out of this header: its macros clash with GoogleTest.
struct _XDisplay;
using Display = struct _XDisplay;

using Env = std::map<std::string, std::string>;

// One run of the program with the probe (frame log with records) and the spy
// (uniforms, viewport, ticks) preloaded.
// The program is killed when the run goes out of scope still running, so a
// failed check never leaves it behind (it ignores SIGTERM and, on Wayland or
// off-screen, even the loss of its display).
struct ProgramRun {
    Child child;
    std::string probeLog;
    std::string spyLog;

    ProgramRun() = default;
    ProgramRun(ProgramRun&& other) noexcept;
    ProgramRun& operator=(ProgramRun&& other) noexcept;
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    ~ProgramRun();
};
// `tag` names the log files; `env` is added on top of the logging variables.
ProgramRun startProgram(const std::string& tag, const Env& env);

// A line of the probe's log.
struct ProbeFrame {
    long frame = 0;
    double seconds = 0;
    unsigned error = 0;
    std::string first;  // record 0, first component, as printed ("%.6f")
    std::string last;   // record 49999
};
std::vector<ProbeFrame> readProbeLog(const std::string& path);

// A line of the spy's log; `has...` is false where the value was not set.
struct SpyFrame {
    long frame = 0;
    bool hasTick = false;
    uint32_t tick = 0;
    int viewport[4] = {0, 0, 0, 0};
    bool hasFeedbackTime = false, hasRenderTime = false;
    float feedbackTime = 0, renderTime = 0;
    bool hasFeedbackResolution = false, hasRenderResolution = false;
    float feedbackResolution[2] = {0, 0}, renderResolution[2] = {0, 0};
    bool hasFeedbackMouse = false, hasRenderMouse = false;
    float feedbackMouse[2] = {0, 0}, renderMouse[2] = {0, 0};
    std::string text;  // the whole line, for messages
};
struct SpyLog {
    std::string header;  // "driver=NAME glx=0|1 egl=0|1"
    std::vector<SpyFrame> frames;
};
SpyLog readSpyLog(const std::string& path);

// Polls `condition` every 20 ms for up to `seconds`; false on time-out.
bool waitUntil(const std::function<bool()>& condition, double seconds);
// Waits until the probe has logged at least `count` frames (false on time-out
// or when the program has ended).
bool waitForFrames(ProgramRun& run, size_t count, double seconds);

// The first component of a record after `frames` feedback steps of +0.01
// from zero, summed in single precision as the GPU does.
float expectedRecord(long frames);
// Whether a record as the probe printed it is `value`: exactly, when printed
// with full single precision, or as "%.6f" prints it.
bool recordIs(const std::string& text, float value);

// Checks the records of every logged frame: each frame's record 0 and 49999
// are equal and either advance by one step from the frame before or, when
// `allowResets`, start again at one step (the frame after a space-bar reset).
// Returns "" when all hold, otherwise a description of the first frame that
// does not. `resets` receives the frames that started again.
std::string checkRecords(const std::vector<ProbeFrame>& frames, bool allowResets, std::vector<long>* resets);

// The whole of a file, for failure messages, cut to its last `maxBytes`.
std::string tail(const std::string& path, size_t maxBytes = 2000);

// Real X input through the XTest extension (libXtst, loaded at run time),
// plus direct requests on the window (no window manager runs under Xvfb).
class XInput {
public:
    explicit XInput(const std::string& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    void motion(int rootX, int rootY);
    void button(unsigned int button, bool press);
    void key(const char* keysymName, bool press);
    void tap(const char* keysymName);  // press, then release
    void resize(unsigned long window, unsigned int width, unsigned int height);
    void focus(unsigned long window);
    void flush();
    void sync();
    // The window's top-left corner in root coordinates.
    void origin(unsigned long window, int* x, int* y);
    Display* display() { return dpy_; }

private:
    Display* dpy_ = nullptr;
    void* library_ = nullptr;
    int (*fakeMotion_)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton_)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey_)(Display*, unsigned int, int, unsigned long) = nullptr;
};

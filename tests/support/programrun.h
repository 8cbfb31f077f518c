// One run of the real program under test (programPath()): its environment,
// its preloads (the probe, the ASan runtime in sanitized builds, apitrace's
// tracer), its display, its output in files; the probe's logs read back.
// The run ends the program (SIGKILL, reaped) when it goes out of scope still
// running, so a failed check never leaves it behind: it ignores SIGTERM and,
// on Wayland or off-screen, even the loss of its display.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framelog.h"
#include "testsupport.h"
#include "tracedump.h"

// RunOptions::display for a run with DISPLAY unset.
extern const char* const kNoDisplay;

struct RunOptions {
    // On top of this process's environment: a value sets a variable,
    // "<unset>" removes it. DISPLAY and the probe's variables are set from
    // the other options first; an entry here overrides them.
    std::map<std::string, std::string> env;
    // Libraries for LD_PRELOAD in front of the probe (spawn() puts the ASan
    // runtime first in sanitized builds).
    std::vector<std::string> preload;
    bool probe = true;            // preload the probe with the frame log and shut-down line
    // The probe alone in LD_PRELOAD, without its logs and without the ASan
    // runtime in front (through env(1), past spawn's ordering): how a
    // sanitized program fails when the runtime does not come first.
    bool probeAloneFirst = false;
    // The frame log as TF_PROBE_FRAMES (number and seconds, no GL call of
    // the probe's) instead of TF_PROBE_LOG; records and state then unused.
    bool frameOnly = false;
    bool digest = false;          // TF_PROBE_DIGEST: the digest log (digests())
    std::string records = "all";  // TF_PROBE_RECORDS; "" reads no records
    bool state = true;            // TF_PROBE_STATE: tick, viewport, uniforms, driver
    bool calls = false;           // TF_CALLLOG: the call log
    int dumpFrames = 0;           // TF_PROBE_DUMP: raw records of the first N frames
    int grabFrames = 0;           // TF_PROBE_GRAB: the back buffer of the first N frames, dir/frame-N.ppm
    bool trace = false;           // under `apitrace trace` (dumpTrace reads it)
    // "" : this test process's private Xvfb (testDisplay()); kNoDisplay:
    // DISPLAY unset; otherwise this display.
    std::string display;
    std::vector<std::string> wrapper;  // runs the program under this (valgrind, say)
    std::vector<std::string> args;     // the program's arguments
    std::string program;               // the executable; "" : programPath()
    std::string title;                 // its window's title; "" : effectTitle
    // Its window told by the process too (_NET_WM_PID), for runs of one
    // program side by side; not through a wrapper that forks (apitrace).
    bool ownWindow = false;
    std::string tag = "run";           // names the run's directory
};

// A run for the digest log (digests()) with the clock held at 0
// (TF_PROBE_TICKS_FIXED=0) and no records in the frame log: each frame's
// digest is then that of effectStepDigests() while no input arrives.
RunOptions digestsAtRest(const std::string& tag);

// This test process's private Xvfb (1920x1080), started on first use.
const std::string& testDisplay();

// Steady-clock seconds.
double steadySeconds();

// Polls `condition` every 20 ms for up to `seconds`; false on time-out.
bool waitUntil(const std::function<bool()>& condition, double seconds);

// A wait on `frames` frames of `frameSeconds` each (ProgramRun::frameSeconds):
// four times their time, `atLeast` seconds at least. Frame times grow with
// the count and with the machine's load; waits on frames scale with them.
double framesWait(double frames, double frameSeconds, double atLeast);

class ProgramRun {
public:
    explicit ProgramRun(const RunOptions& options = RunOptions());
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The program's window (titled `title`), waited for; 0 if none
    // appears in time or there is no X display.
    unsigned long waitForWindow(double seconds = 60);
    // The window and the first presented frame, waited for; false when
    // either does not come in time.
    bool started(double seconds = 60);
    // Focuses the window (and waits until it has the focus), so that XTest
    // key events reach it; false when there is no window or no focus.
    bool focus();
    // Input steps (XInput::steps, xinput.h) on the run's display, WIN
    // standing for the window; "" when all were sent, otherwise the fault.
    std::string input(const std::string& steps);
    // `more` frames presented after those logged now while the program
    // keeps running.
    bool drawsMoreFrames(size_t more, double seconds = 60);
    // Until the frame log has `count` frames; false when the program ends
    // or the time runs out first.
    bool waitForFrames(size_t count, double seconds = 60);
    // `more` frames after those logged now.
    bool waitForMoreFrames(size_t more, double seconds = 60);
    // The program's frame time by the frame log's clock, averaged over the
    // frames logged so far, or over the first `first` of them (0 with fewer
    // than 3). It grows with the count and with the machine's load: waits on
    // many frames scale with it.
    double frameSeconds(size_t first = 0) const;
    // Until the frame log has `count` frames: `seconds` for the first three,
    // then `seconds` or four times what the rest take at the frame time of
    // those, whichever is longer; false as waitForFrames.
    bool waitForFramesAtFrameTime(size_t count, double seconds = 60);
    // Until the standard output contains `text`.
    bool waitForOutput(const std::string& text, double seconds = 60);
    // The exit status (128 + signal after one), or -1 when the program
    // still runs at the deadline (it is then left running).
    int waitForEnd(double seconds = 60);
    // Sends the window's close request; false when there is no window.
    bool close(double windowSeconds = 60);
    // SIGKILL and reap.
    void kill();
    bool running();

    std::vector<FrameLine> frames() const { return readFrameLog(frameLog); }
    std::vector<FrameLine> digests() const { return readFrameLog(digestLog); }
    size_t frameCount() const { return frameLines(frameLog); }
    std::vector<std::string> callLines() const { return splitLines(readFile(callLog)); }
    std::string shutdownLine() const;  // "" when the probe wrote none
    std::string output() const { return readFile(child.outPath); }
    std::string errors() const { return readFile(child.errPath); }
    // The records the probe dumped of frame `frame` (dumpFrames), as floats.
    std::vector<float> dumpedRecords(long frame) const;
    // The status and the paths of the run's files with the ends of its
    // output, for failure messages.
    std::string describe() const;
    // Runs `apitrace dump OPTIONS` on the trace in `dir` (where --blobs
    // writes its files) and parses it; `status` gets the dump's status.
    std::vector<TraceCall> dumpTrace(const std::string& options = "--color=never", int* status = nullptr) const;

    Child child;
    std::string display;  // "" with no X display
    std::string title;    // the window's title waitForWindow looks for
    bool ownWindow = false;  // ... of this process alone (RunOptions::ownWindow)
    unsigned long window = 0;
    std::string dir;  // the run's own directory inside tempDir()
    std::string frameLog, digestLog, callLog, shutdownLog, dumpDir, tracePath;
    double startSeconds = 0;  // steady-clock seconds at spawn
};

// The judgement "is this frame a fresh start?" for every test: the frame's
// captured records are the effect's own step (effectstep.h) of the initial
// records with the frame's uniforms (TF_PROBE_RECORDS=all, TF_PROBE_STATE=1;
// false when the line lacks them).
bool isFirstStep(const FrameLine& frame);

// Which logged frames start again from the effect's initial records (a
// reset), by isFirstStep. Each frame is judged once and remembered.
class ResetCounter {
public:
    // Whether this frame's records are the step of the initial records.
    bool fresh(const FrameLine& frame);
    // The fresh frames after the first.
    int resets(const std::vector<FrameLine>& frames);

private:
    std::map<long, bool> judged_;
};

// Checks the records of every logged frame whatever the effect
// (TF_PROBE_RECORDS=all, TF_PROBE_STATE=1): each frame captured
// kParticleCount records, and they are the effect's own step (effectstep.h),
// with the uniforms the frame's line shows, of the frame before's records:
// of the initial records for frame 1 and for a frame after a reset. A reset
// is judged by what the test sent: `spaceReleasesAfter` holds, for each space
// release it sent, the number of frames logged when it sent it; a frame
// after that may start again from the initial records, once per release
// (releases the program handles in one turn show as one reset). Returns ""
// when all hold, otherwise a description of the first frame that does not;
// `resets` receives the frames that started again.
std::string checkRecords(const std::vector<FrameLine>& frames, const std::vector<long>& spaceReleasesAfter = {},
                         std::vector<long>* resets = nullptr);

// Checks the records the probe dumped of the first `frames` frames
// (RunOptions::dumpFrames, TF_PROBE_STATE=1) for any effect: frame 1 must be
// the effect's own step (effectstep.h) of the initial records and every later
// frame the step of the frame before, with the uniforms the frame's line
// shows. Returns "" when all hold, otherwise every frame that does not, one
// paragraph each.
std::string checkSteps(const ProgramRun& run, int frames);

// The whole of a file, for failure messages, cut to its last `maxBytes`.
std::string tail(const std::string& path, size_t maxBytes = 2000);

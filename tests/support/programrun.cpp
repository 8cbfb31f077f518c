/*
 * Starts the program under test in a directory of its own, with an environment built from
 * RunOptions, and then follows it from outside through the probe's log files, the X display and
 * the child handle. The ProgramRun constructor fixes the paths and spawns; the waits on frames
 * then poll the frame log and the child until a count is reached, the program ends or time runs
 * out. The checking functions take the parsed frame lines, recompute the records with effectStep()
 * starting from initialRecords(), and compare the result with what the probe captured, by hash or
 * bit for bit.
 */
#include "programrun.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "effect.h"
#include "effectstep.h"
#include "xinput.h"

const char* const kNoDisplay = "<none>";

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const std::string& testDisplay() {
    static const std::string name = startXvfb(1920, 1080);
    return name;
}

// For 600 frames of 0.05 s the wait is 4 * 600 * 0.05 = 120 s; for 100 frames that product is 20
// s, so an `atLeast` of 60 wins. An unknown frame time of 0 also gives `atLeast`.
double framesWait(double frames, double frameSeconds, double atLeast) {
    return std::max(atLeast, 4 * frames * frameSeconds);
}

// The condition is tested before the clock, so it runs at least once even with `seconds` 0, and
// once more after the last sleep. The call can overrun by one sleep plus the condition's own time.
bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const double end = steadySeconds() + seconds;
    for (;;) {
        if (condition()) return true;
        if (steadySeconds() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The cut counts bytes, not lines or characters, and the "..." comes on top of `maxBytes`.
std::string tail(const std::string& path, size_t maxBytes) {
    const std::string text = readFile(path);
    return text.size() <= maxBytes ? text : "..." + text.substr(text.size() - maxBytes);
}

RunOptions digestsAtRest(const std::string& tag) {
    RunOptions options;
    options.records = "";
    options.state = false;
    options.digest = true;
    options.env["TF_PROBE_TICKS_FIXED"] = "0";
    options.tag = tag;
    return options;
}

ProgramRun::ProgramRun(const RunOptions& o) {
    // Shared by the runs of this process whatever their tag, so two runs tagged "run" get run-1
    // and run-2 and never share log files.
    static int counter = 0;
    title = o.title.empty() ? effectTitle : o.title;
    ownWindow = o.ownWindow;
    dir = tempDir() + "/" + o.tag + "-" + std::to_string(++counter);
    mkdir(dir.c_str(), 0755);
    std::map<std::string, std::string> env;
    // With kNoDisplay neither branch is taken and `display` stays "", which waitForWindow() and
    // input() read as no X display. The private Xvfb is not asked for unless the option is empty.
    if (o.display.empty())
        display = testDisplay();
    else if (o.display != kNoDisplay)
        display = o.display;
    // Without the "<unset>" marker the child would inherit this process's own DISPLAY.
    env["DISPLAY"] = display.empty() ? "<unset>" : display;
    std::string preload;
    for (const std::string& library : o.preload) preload += (preload.empty() ? "" : ":") + library;
    // The log, digest, call, grab and dump options take effect inside this block alone; otherwise
    // their paths stay empty.
    if (o.probe && !o.probeAloneFirst) {
        preload += (preload.empty() ? "" : ":") + probePath();
        frameLog = dir + "/frames.log";
        shutdownLog = dir + "/shutdown.log";
        // Both variables name the same file, so frames() and frameCount() read it the same way in
        // either mode.
        env[o.frameOnly ? "TF_PROBE_FRAMES" : "TF_PROBE_LOG"] = frameLog;
        env["TF_PROBE_SHUTDOWN_LOG"] = shutdownLog;
        if (!o.records.empty() && !o.frameOnly) env["TF_PROBE_RECORDS"] = o.records;
        if (o.state && !o.frameOnly) env["TF_PROBE_STATE"] = "1";
        if (o.digest) {
            digestLog = dir + "/digests.log";
            env["TF_PROBE_DIGEST"] = digestLog;
        }
        if (o.calls) {
            callLog = dir + "/calls.log";
            env["TF_CALLLOG"] = callLog;
        }
        if (o.grabFrames > 0) {
            env["TF_PROBE_GRAB"] = dir;
            env["TF_PROBE_GRAB_FRAMES"] = std::to_string(o.grabFrames);
        }
        if (o.dumpFrames > 0) {
            dumpDir = dir;
            env["TF_PROBE_DUMP"] = dumpDir;
            env["TF_PROBE_DUMP_FRAMES"] = std::to_string(o.dumpFrames);
        }
    }
    // The command grows from the front: wrapper, program, arguments. A wrapper {"valgrind"} with
    // the argument "-x" gives valgrind, the program, -x.
    std::vector<std::string> argv = o.wrapper;
    if (!preload.empty()) env["LD_PRELOAD"] = preload;
    // spawn() puts the runtime first for the build's own programs, not for env(1).
    if (o.probeAloneFirst) argv.insert(argv.begin(), {"env", "LD_PRELOAD=" + probePath()});
    // Comes after LD_PRELOAD is set and before the program is appended, so traceUnderApitrace() is
    // handed the preloads and a command that holds just the wrapper so far.
    if (o.trace) {
        tracePath = dir + "/run.trace";
        traceUnderApitrace(tracePath, &argv, &env);
    }
    // Applied last so that the caller's entries win over everything set above, LD_PRELOAD
    // included.
    for (const auto& [name, value] : o.env) env[name] = value;
    argv.push_back(o.program.empty() ? programPath() : o.program);
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    startSeconds = steadySeconds();
    child = spawn(argv, env);
}

ProgramRun::~ProgramRun() { killChild(child); }

// A window once found is kept and returned without another search, even if it has closed since;
// after a failed search the next call looks again. The pid 0 means that any process's window with
// the title will do.
unsigned long ProgramRun::waitForWindow(double seconds) {
    if (window == 0 && !display.empty())
        window = findWindow(display, title.c_str(), seconds, ownWindow ? child.pid : 0);
    return window;
}

// Each of the two waits gets the full `seconds`, so the call can take twice that.
bool ProgramRun::started(double seconds) { return waitForWindow(seconds) != 0 && waitForFrames(1, seconds); }

bool ProgramRun::focus() { return waitForWindow(0) != 0 && input("windowfocus --sync WIN").empty(); }

// Passes `window` as it stands, without searching: steps that name WIN need a successful
// waitForWindow() before them.
std::string ProgramRun::input(const std::string& steps) {
    if (display.empty()) return "no X display";
    return sendInput(display, window, steps);
}

// The final running() rejects a program that draws the frames and then ends, which
// waitForMoreFrames() alone would accept.
bool ProgramRun::drawsMoreFrames(size_t more, double seconds) { return waitForMoreFrames(more, seconds) && running(); }

// The program's end stops the polling but does not decide the result: the log is counted again, so
// a program that logged 5 frames and ended still satisfies a `count` of 5.
bool ProgramRun::waitForFrames(size_t count, double seconds) {
    waitUntil([&] { return frameCount() >= count || !running(); }, seconds);
    return frameCount() >= count;
}

bool ProgramRun::waitForMoreFrames(size_t more, double seconds) { return waitForFrames(frameCount() + more, seconds); }

double ProgramRun::frameSeconds(size_t first) const {
    std::vector<FrameLine> logged = frames();
    if (first > 0 && logged.size() > first) logged.resize(first);
    if (logged.size() < 3) return 0;
    return (logged.back().seconds - logged.front().seconds) / double(logged.size() - 1);
}

// With `count` 103 and 3 frames logged 0.5 s apart, the remaining 100 get 4 * 100 * 0.5 = 200 s
// where `seconds` is 60. A count of 3 or less is settled by the first wait.
bool ProgramRun::waitForFramesAtFrameTime(size_t count, double seconds) {
    if (!waitForFrames(std::min<size_t>(count, 3), seconds)) return false;
    const size_t logged = frameCount();
    if (logged >= count) return true;
    return waitForFrames(count, framesWait(double(count - logged), frameSeconds(), seconds));
}

// The leading :: picks the free function; a plain name would find this member instead.
bool ProgramRun::waitForOutput(const std::string& text, double seconds) { return ::waitForOutput(child, text, seconds); }

int ProgramRun::waitForEnd(double seconds) { return waitFor(child, seconds) ? child.status : -1; }

// True means that the request was sent, not that the program has ended; waitForEnd() tells that.
bool ProgramRun::close(double windowSeconds) {
    if (waitForWindow(windowSeconds) == 0) return false;
    sendCloseRequest(display, window);
    return true;
}

void ProgramRun::kill() { killChild(child); }

bool ProgramRun::running() { return ::running(child); }

std::string ProgramRun::shutdownLine() const {
    const std::vector<std::string> lines = splitLines(readFile(shutdownLog));
    return lines.empty() ? "" : lines.front();
}

// The dump is read as bare floats in this machine's byte order. A length that is no multiple of 4
// is rounded down: 34 bytes give 8 floats.
std::vector<float> ProgramRun::dumpedRecords(long frame) const {
    const std::string bytes = readFile(dumpDir + "/records-" + std::to_string(frame) + ".bin");
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::string ProgramRun::describe() const {
    std::ostringstream text;
    text << "run in " << dir << ": ";
    if (child.ended)
        text << "exit status " << child.status;
    else
        text << "still running";
    text << ", " << frameLines(frameLog) << " frames logged in " << frameLog << "\n";
    text << "stdout (" << child.outPath << "):\n" << tail(child.outPath, 1500) << "\n";
    text << "stderr (" << child.errPath << "):\n" << tail(child.errPath, 4000) << "\n";
    return text.str();
}

// The cd makes relative output names land in the run's directory, and means that `tracePath` must
// be absolute. apitrace's error text is discarded, so `status` is what tells a failed dump from an
// empty one.
std::vector<TraceCall> ProgramRun::dumpTrace(const std::string& options, int* status) const {
    std::string dump;
    const int code = shell("cd '" + dir + "' && apitrace dump " + options + " '" + tracePath + "' 2>/dev/null", &dump);
    if (status != nullptr) *status = code;
    return parseDump(dump);
}

bool isFirstStep(const FrameLine& f) {
    if (f.hash.empty() || !f.hasRecords || !f.feedbackTime.set || !f.feedbackMouse.set || !f.feedbackResolution.set)
        return false;
    // The frame after a reset has an empty time step (effectClock): one with
    // a step is no fresh start.
    if (f.feedbackTimeStep.set && f.feedbackTimeStep.value[0] != 0.0f) return false;
    // Static, so the initial records are built once per process. `initialFirst` holds record 0
    // alone, its 8 floats.
    static const std::vector<float> initial = initialRecords();
    static const std::vector<float> initialFirst(initial.begin(),
                                                 initial.begin() + std::min<size_t>(8, initial.size()));
    // Only a frame whose record 0 is the step of the initial record 0 can be
    // a fresh start: the whole step is taken for those alone.
    const std::vector<float> first = effectStep(initialFirst, f);
    // Compares bits, not values. A match on record 0 is not yet proof, so the hash over the full
    // step decides.
    if (std::memcmp(first.data(), f.firstRecord, sizeof f.firstRecord) != 0) return false;
    return recordsHash(effectStep(initial, f)) == f.hash;
}

// Verdicts are keyed by frame number alone, so a counter must serve one run: frame 5 of a second
// run would get the first run's answer.
bool ResetCounter::fresh(const FrameLine& f) {
    const auto known = judged_.find(f.frame);
    if (known != judged_.end()) return known->second;
    return judged_[f.frame] = isFirstStep(f);
}

// Can be called again and again on a growing log: frames already judged cost a lookup, not a step.
int ResetCounter::resets(const std::vector<FrameLine>& frames) {
    int count = 0;
    for (size_t i = 1; i < frames.size(); ++i) count += fresh(frames[i]);
    return count;
}

// The log holds a hash rather than the records, so the computed step stands in for the captured
// records once the hashes agree, and is carried on as the next frame's input. A frame that matches
// nothing ends the check, as no known records are left to step from.
std::string checkRecords(const std::vector<FrameLine>& frames, const std::vector<long>& spaceReleasesAfter,
                         std::vector<long>* resets) {
    if (frames.empty()) return "no frames logged";
    const std::vector<float> initial = initialRecords();
    std::vector<float> before = initial;  // what the frame's feedback pass read, as the step says
    size_t releasesUsed = 0;              // releases matched to a reset, in the order sent
    for (const FrameLine& f : frames) {
        std::ostringstream where;
        where << "frame " << f.frame << ": ";
        if (f.count != kParticleCount)
            return where.str() + "the captured buffer holds " + std::to_string(f.count) + " records, expected " +
                   std::to_string(kParticleCount) + " (kParticleCount)\n  " + f.text;
        if (f.hash.empty() || !f.hasRecords)
            return where.str() + "no records or hash in the line (TF_PROBE_RECORDS=all)\n  " + f.text;
        if (!f.feedbackTime.set || !f.feedbackMouse.set || !f.feedbackResolution.set)
            return where.str() + "the feedback pass's uniforms are not all in the line (TF_PROBE_STATE=1)\n  " +
                   f.text;
        auto step = [&](const std::vector<float>& records) { return effectStep(records, f); };
        std::vector<float> next = step(before);
        // The ordinary step is tried first, so a release is not used up by a frame that simply
        // continues.
        if (recordsHash(next) == f.hash) {
            before = std::move(next);
            continue;
        }
        const bool first = &f == &frames.front();
        // A release sent with 10 frames logged can explain a reset at frame 11 but not at frame
        // 10. Just the earliest unused release is looked at, so the list must be in ascending
        // order.
        const bool releaseSent = releasesUsed < spaceReleasesAfter.size() && spaceReleasesAfter[releasesUsed] < f.frame;
        if (!first && releaseSent) {
            next = step(initial);
            if (recordsHash(next) == f.hash) {
                before = std::move(next);
                ++releasesUsed;
                if (resets) resets->push_back(f.frame);
                continue;
            }
        }
        return where.str() + "the records are not the effect's step of " +
               (first ? std::string("the initial records")
                      : "frame " + std::to_string(f.frame - 1) + "'s records" +
                            (releaseSent ? " nor, after the space release sent, of the initial records"
                                         : " (no space release was sent that could have reset them)")) +
               "\n  " + f.text;
    }
    return "";
}

// "" when equal bit for bit, else how many floats differ and the first few.
static std::string difference(const std::vector<float>& expected, const std::vector<float>& actual) {
    if (expected.size() != actual.size())
        return std::to_string(actual.size()) + " floats, expected " + std::to_string(expected.size());
    std::ostringstream text;
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // A bitwise test: 0.0 and -0.0 differ, while a NaN equals the same NaN.
        if (std::memcmp(&expected[i], &actual[i], sizeof(float)) == 0) continue;
        // Four floats at most are spelled out, but the count goes on. Index 19 is record 2,
        // component 3.
        if (wrong++ < 4)
            text << "\n  record " << i / 8 << ", component " << i % 8 << ": expected " << expected[i] << ", got "
                 << actual[i];
    }
    return wrong == 0 ? "" : std::to_string(wrong) + " of " + std::to_string(expected.size()) + " floats differ" +
                                 text.str();
}

// Unlike checkRecords() this accepts no reset: a frame that starts again from the initial records
// is reported as wrong.
std::string checkSteps(const ProgramRun& run, int frameCount) {
    const std::vector<FrameLine> frames = run.frames();
    if (frames.size() < static_cast<size_t>(frameCount))
        return std::to_string(frames.size()) + " frames logged in " + run.frameLog + ", expected " +
               std::to_string(frameCount) + " at least";
    std::string problems;
    std::vector<float> before = initialRecords();
    for (int n = 1; n <= frameCount; ++n) {
        const FrameLine& f = frames[static_cast<size_t>(n - 1)];
        const std::string where = "frame " + std::to_string(n) + ": ";
        // Frame n must sit at index n - 1, because the dumps are looked up by number; a gap in the
        // log would pair uniforms with the wrong records.
        if (f.frame != n) return problems + where + "the log's line is frame " + std::to_string(f.frame) + "\n";
        if (!f.feedbackTime.set || !f.feedbackMouse.set || !f.feedbackResolution.set)
            return problems + where + "the feedback pass's uniforms are not all in the log\n  " + f.text + "\n";
        if (f.count != kParticleCount)
            problems += where + std::to_string(f.count) + " records captured, expected " +
                        std::to_string(kParticleCount) + " (kParticleCount)\n  " + f.text + "\n";
        const std::vector<float> captured = run.dumpedRecords(n);
        if (captured.size() != static_cast<size_t>(kParticleCount) * 8)
            return problems + where + "the dump " + run.dumpDir + "/records-" + std::to_string(n) + ".bin holds " +
                   std::to_string(captured.size()) + " floats, expected " + std::to_string(kParticleCount * 8) + "\n";
        const std::string wrong = difference(
            effectStep(before, f), captured);
        if (!wrong.empty())
            problems += where + "the captured records against the effect's step of " +
                        (n == 1 ? std::string("the initial records") : "frame " + std::to_string(n - 1) + "'s records") +
                        " (dumps in " + run.dumpDir + "): " + wrong + "\n";
        // Steps on from what was captured, not from what was expected, so one wrong frame does not
        // make the frames after it fail too.
        before = captured;
    }
    return problems;
}

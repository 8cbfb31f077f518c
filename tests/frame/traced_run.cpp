/*
 * Starts the program under the tracer, drives it through X and collects its output and calls once
 * it ends. startTraced returns a run whose window id doubles as its health flag: 0 makes
 * waitFrames return at once and finishTraced skip the close request. The frame log named at start
 * is what the frame counts are read from later.
 */
#include "traced_run.h"

#include <gtest/gtest.h>


const std::string& display() {
    static const std::string name = startXvfb(1920, 1080);
    return name;
}

FrameTracedRun startTraced(const std::map<std::string, std::string>& env, bool firstFrame) {
    // The counter gives each run in this process its own frame log, so counts do not mix.
    static int counter = 0;
    std::map<std::string, std::string> all = env;
    const std::string frameLog = tempDir() + "/traced-frames-" + std::to_string(++counter) + ".log";
    all["TF_PROBE_FRAMES"] = frameLog;
    const auto preload = env.find("LD_PRELOAD");
    // The probe is appended after a caller's library, and not listed twice if the caller already
    // named it.
    all["LD_PRELOAD"] = (preload != env.end() && preload->second != probePath() ? preload->second + ":" : "") + probePath();
    FrameTracedRun run;
    // Only the base part is assigned; frameLog is filled in separately.
    static_cast<TracedRun&>(run) = startTracedRun(display(), all, 60);
    run.frameLog = frameLog;
    if (run.window == 0) {
        ADD_FAILURE() << "no window appeared; stdout:\n"
                      << readFile(run.child.outPath) << "stderr:\n"
                      << readFile(run.child.errPath);
        return run;
    }
    // The report's last line ends start-up; the loop starts right after it.
    if (!waitForOutput(run.child, "double-buffered", 60)) {
        ADD_FAILURE() << "no context report; stdout:\n" << readFile(run.child.outPath);
        run.window = 0;
        return run;
    }
    if (firstFrame && !waitForLoggedFrames(run.child, run.frameLog, 1, 120)) {
        ADD_FAILURE() << "no frame presented within 120 s";
        run.window = 0;
    }
    return run;
}

int framesPresented(const FrameTracedRun& run) { return loggedFrames(run.frameLog); }

bool waitFrames(FrameTracedRun& run, int count, double seconds) {
    if (run.window == 0) return false;
    // The target is absolute: with 5 frames logged and a count of 3, it waits for 8.
    return waitForLoggedFrames(run.child, run.frameLog, framesPresented(run) + count, seconds);
}

int drive(const TracedRun& run, const std::string& arguments) {
    std::string text = arguments;
    const std::string id = std::to_string(run.window);
    // The search resumes after the inserted id, so replaced text is not scanned again.
    for (size_t at = text.find("WIN"); at != std::string::npos; at = text.find("WIN", at + id.size()))
        text.replace(at, 3, id);
    return xdotool(run.display, text);
}

TraceResult finishTraced(TracedRun& run) {
    TraceResult result;
    if (run.window != 0) sendCloseRequest(run.display, run.window);
    // Reached even without a window, so a failed start is still waited for, and killed if needed,
    // before its files are read.
    if (!waitFor(run.child, 60)) {
        ADD_FAILURE() << "the program did not end within 60 s of the close request";
        killChild(run.child);
    }
    result.runSeconds = nowSeconds() - run.startSeconds;
    result.status = run.child.status;
    result.out = readFile(run.child.outPath);
    result.err = readFile(run.child.errPath);
    result.blobDir = run.dir;
    int status = 0;
    result.calls = dumpTrace(run, "-v --multiline=false --blobs", &status);
    if (status != 0) ADD_FAILURE() << "apitrace dump failed with status " << status;
    return result;
}

std::string readBlob(const TraceResult& result, const std::string& value) {
    const std::string prefix = "blob(\"", suffix = "\")";
    // A value not in blob form gives "", with no file read.
    if (value.rfind(prefix, 0) != 0 || value.size() < prefix.size() + suffix.size()) return "";
    const std::string name = value.substr(prefix.size(), value.size() - prefix.size() - suffix.size());
    return readFile(result.blobDir + "/" + name);
}

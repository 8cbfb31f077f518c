/*
 * Runs the program under test on one shared virtual display and observes it through the probe's
 * frame log. A run is set up with an environment and a log file of its own, then waited on until
 * its first frame is logged; the other helpers work from the run record that results. Traced runs
 * follow the same path under the tracer and end by parsing the trace. The last part is a separate
 * line-by-line check of the context report's text, which needs no running program.
 */
#include "appsupport.h"

// The call log is the probe's (TF_CALLLOG).
std::string callLogPath() { return probePath(); }

// The static starts the server on the first call only; plain and traced runs then share that
// display.
std::string appDisplay() {
    static const std::string display = startXvfb(1280, 720);
    return display;
}

static const char* const kTitle = "Transform Feedback template";

static bool waitForFrames(AppRun& run, int count, double seconds) {
    return waitForLoggedFrames(run.child, run.frameLog, count, seconds);
}

AppRun startRun(const std::map<std::string, std::string>& env, bool expectWindow) {
    static int counter = 0;
    AppRun run;
    run.display = appDisplay();
    run.frameLog = tempDir() + "/frames-" + std::to_string(++counter) + ".log";
    std::map<std::string, std::string> all = env;
    // emplace keeps a DISPLAY that the caller supplied, whereas the assignments below replace the
    // caller's value.
    all.emplace("DISPLAY", run.display);
    all["TF_PROBE_LOG"] = run.frameLog;
    const auto preload = env.find("LD_PRELOAD");
    all["LD_PRELOAD"] = (preload != env.end() ? preload->second + ":" : std::string()) + probePath();
    run.child = spawn({programPath()}, all);
    if (expectWindow) run.window = findWindow(run.display, kTitle, 30);
    // The result is dropped, so a run without a frame is still returned and the caller has to
    // check it.
    waitForFrames(run, 1, 30);
    return run;
}

int framesDrawn(const AppRun& run) { return loggedFrames(run.frameLog); }

bool drawsMoreFrames(AppRun& run, int more, double seconds) {
    // The target is absolute: with 10 frames logged and `more` 5, the wait is for 15. Checking the
    // process afterwards makes a program that drew them and then ended count as a failure.
    const int before = framesDrawn(run);
    return waitForFrames(run, before + more, seconds) && running(run.child);
}

void focus(const AppRun& run) { xdotool(run.display, "windowfocus --sync " + std::to_string(run.window)); }

int endStatus(AppRun& run, double seconds) {
    if (waitFor(run.child, seconds)) return run.child.status;
    killChild(run.child);
    return -1;
}

std::string outputOf(const Child& child) {
    return "stdout (head):\n" + readFile(child.outPath).substr(0, 400) + "\nstderr:\n" + readFile(child.errPath);
}

std::vector<TraceCall> traceRun(const std::map<std::string, std::string>& env,
                                const std::function<void(AppRun&)>& drive, int* status,
                                std::string* output) {
    // Counts apart from startRun's counter; the different file prefix keeps the log names from
    // colliding.
    static int counter = 0;
    AppRun run;
    run.frameLog = tempDir() + "/traced-frames-" + std::to_string(++counter) + ".log";
    std::map<std::string, std::string> all = env;
    all["TF_PROBE_LOG"] = run.frameLog;
    // Unlike startRun, this replaces an LD_PRELOAD given in `env`.
    all["LD_PRELOAD"] = probePath();
    const TracedRun traced = startTracedRun(appDisplay(), all, 30);
    run.child = traced.child;
    run.display = traced.display;
    run.window = traced.window;
    waitForFrames(run, 1, 30);
    // Without a window `drive` is skipped, so a program that does not end by itself is killed
    // below and reported as -1.
    if (run.window != 0 && running(run.child)) drive(run);
    *status = endStatus(run, 30);
    if (output != nullptr) *output = outputOf(run.child);
    return dumpTrace(traced, "--color=never");
}

std::vector<std::string> callLog(const std::string& path) { return splitLines(readFile(path)); }

static bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string reportFormProblem(const std::vector<std::string>& lines, size_t from) {
    size_t i = from;
    auto where = [&](const std::string& what) {
        return "line " + std::to_string(i + 1) + ": expected " + what + ", got \"" +
               (i < lines.size() ? lines[i] : std::string("<end of output>")) + "\"";
    };
    auto tabbed = [&](size_t at) { return at < lines.size() && lines[at].size() > 1 && lines[at][0] == '\t'; };
    for (const char* heading :
         {"OpenGL-vendor:", "OpenGL-renderer:", "OpenGL-version:", "OpenGL-shading-language:"}) {
        if (i >= lines.size() || lines[i] != heading) return where(std::string("\"") + heading + "\"");
        ++i;
        if (!tabbed(i)) return where("a tab and a value");
        ++i;
        if (i >= lines.size() || !lines[i].empty()) return where("an empty line");
        ++i;
    }
    if (i >= lines.size() || lines[i] != "OpenGL-extensions:") return where("\"OpenGL-extensions:\"");
    ++i;
    // An empty extension list passes. The loop also stops at the end of the input, hence the
    // bounds check after it.
    while (i < lines.size() && !lines[i].empty()) {
        if (!tabbed(i) || lines[i].find_first_of(" \t", 1) != std::string::npos)
            return where("a tab and one extension name");
        ++i;
    }
    if (i >= lines.size()) return where("an empty line");
    ++i;
    if (i >= lines.size() || lines[i] != "created OpenGL-context:") return where("\"created OpenGL-context:\"");
    ++i;
    for (const char* suffix :
         {" bit red-channel", " bit green-channel", " bit blue-channel", " bit z-buffer", " msaa-samples"}) {
        const std::string tail = suffix;
        // For "\t24 bit z-buffer" the size is 16 and the tail 13, leaving 2 characters after the
        // tab: "24". The size test comes first because the unsigned subtractions would wrap on a
        // shorter line.
        const bool ok = tabbed(i) && lines[i].size() > tail.size() + 1 &&
                        lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0 &&
                        isNumber(lines[i].substr(1, lines[i].size() - 1 - tail.size()));
        if (!ok) return where("a tab, a number and \"" + tail + "\"");
        ++i;
    }
    if (i >= lines.size() || (lines[i] != "\tis double-buffered" && lines[i] != "\tnot double-buffered"))
        return where("a tab and \"is double-buffered\" or \"not double-buffered\"");
    ++i;
    if (i >= lines.size() || !lines[i].empty()) return where("the final empty line");
    ++i;
    if (i != lines.size()) return where("the end of the output");
    return "";
}

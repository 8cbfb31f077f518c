/*
 * Starts the program under test on a virtual display with two preloaded probes, drives it with
 * xdotool input and gathers what it left behind into one result. The probes and the program report
 * through files: the frame log is parsed again on each poll to pace the input, and once more after
 * the program has ended. Trouble on the way is collected as text in the result and doesn't end the
 * run early, so the child is still waited for and the tests can print the whole story.
 */
#include "run_support.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

std::string relProbePath() { return TF_REL_PROBE_PATH; }

std::vector<FrameLine> readFrameLog(const std::string& path) {
    std::vector<FrameLine> frames;
    for (const std::string& line : splitLines(readFile(path))) {
        FrameLine f;
        f.text = line;
        // Only a line that yields all five values counts as a frame, so other output, or a line
        // cut off before its last number, is skipped.
        if (std::sscanf(line.c_str(), "frame %ld %lf error 0x%x records %f %f", &f.number, &f.seconds, &f.error,
                        &f.first, &f.last) == 5)
            frames.push_back(f);
    }
    return frames;
}

namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits until the frame log has at least `count` lines or the program ends.
bool waitForFrames(Child& child, const std::string& log, long count, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The log is checked before the child, so a program that has already ended still succeeds
        // if it logged enough frames.
        if (static_cast<long>(readFrameLog(log).size()) >= count) return true;
        if (!running(child) || since(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

RunResult runProgram(const RunOptions& o) {
    RunResult r;
    const auto start = std::chrono::steady_clock::now();
    // Numbers the log files, so that a second run in the same process can't read the frames of the
    // first.
    static int counter = 0;
    const std::string base = tempDir() + "/run-" + std::to_string(++counter);
    const std::string frameLog = base + "-frames.log";
    const std::string shutdownLog = base + "-shutdown.log";
    const std::string display = startXvfb(1920, 1080);

    const std::string preload = probePath() + ":" + relProbePath();
    std::map<std::string, std::string> env = {
        {"DISPLAY", display},
        {"LD_PRELOAD", preload},
        {"TF_PROBE_LOG", frameLog},
        {"TF_PROBE_RECORDS", "1"},
        {"TF_REL_SHUTDOWN_LOG", shutdownLog},
    };
    // Applied last: a caller's value replaces a default of the same name, LD_PRELOAD and the log
    // paths included.
    for (const auto& [name, value] : o.env) env[name] = value;
    std::vector<std::string> argv = o.wrapper;
    argv.push_back(programPath());
    r.child = spawn(argv, env);

    const unsigned long window = findWindow(display, "Transform Feedback template", o.startSeconds);
    auto act = [&](const std::string& args) {
        if (xdotool(display, args) != 0) r.problems.push_back("xdotool " + args + " failed");
    };
    // A running target, not a count from now: frames presented while xdotool was busy count
    // towards the next wait.
    long reached = 0;
    auto frames = [&](long more) {
        if (more <= 0) return;
        reached += more;
        if (!waitForFrames(r.child, frameLog, reached, o.frameSeconds))
            r.problems.push_back("frame " + std::to_string(reached) + " not reached");
    };
    if (window == 0) {
        r.problems.push_back("no window appeared");
    } else {
        frames(1);
        const std::string w = std::to_string(window);
        // Asked after the first frame, while the process is still there to have a maps entry.
        if (shell("grep -q libasan /proc/" + std::to_string(r.child.pid) + "/maps") == 0) r.sawSanitizerRuntime = true;
        act("windowfocus --sync " + w);
        static const int sizes[][2] = {{800, 600}, {1600, 900}, {320, 200}, {1280, 720}};
        // Frames to wait for after each action; 0 on short runs, whose input
        // is then handled whenever the program gets to it.
        const long perStep = o.frames / (o.inputRounds * 4 + 1);
        for (int round = 0; round < o.inputRounds; ++round) {
            // A left drag, then a right drag, across the window.
            for (const char* button : {"1", "3"}) {
                act("mousemove --window " + w + " 100 100 mousedown " + button);
                for (int step = 1; step <= 5; ++step)
                    act("mousemove --window " + w + " " + std::to_string(100 + 60 * step) + " " +
                        std::to_string(100 + 30 * step));
                act(std::string("mouseup ") + button);
            }
            frames(perStep);
            act("key --window " + w + " space");
            frames(perStep);
            const int* size = sizes[round % 4];
            act("windowsize --sync " + w + " " + std::to_string(size[0]) + " " + std::to_string(size[1]));
            frames(perStep);
            act("key --window " + w + " space");
            frames(perStep);
        }
        // Makes up what the division dropped: 400 frames and 3 rounds give 400 / 13 = 30 per step,
        // so 1 + 12 * 30 = 361 are reached and 39 remain.
        if (reached < o.frames) frames(o.frames - reached);
        sendCloseRequest(display, window);
    }
    // Also runs when no window appeared; a program still running then is killed after exitSeconds.
    if (!waitFor(r.child, o.exitSeconds)) {
        r.problems.push_back("still running " + std::to_string(o.exitSeconds) + " s after the close request");
        killChild(r.child);
    }
    // Read only after the wait, as the shut-down line is written when the context is deleted.
    r.out = readFile(r.child.outPath);
    r.err = readFile(r.child.errPath);
    r.frames = readFrameLog(frameLog);
    const std::vector<std::string> shutdown = splitLines(readFile(shutdownLog));
    if (!shutdown.empty()) r.shutdownLine = shutdown.front();
    r.seconds = since(start);
    return r;
}

std::string describe(const RunResult& r) {
    std::ostringstream text;
    text << "exit status " << r.child.status << ", " << r.frames.size() << " frames in " << r.seconds << " s\n";
    for (const std::string& p : r.problems) text << "problem: " << p << "\n";
    text << "shut-down probe: \"" << r.shutdownLine << "\"\n";
    // Keeps the start of a long stderr, where the first report stands.
    const std::string err = r.err.size() > 6000 ? r.err.substr(0, 6000) + "\n[...]" : r.err;
    text << "stderr:\n" << err;
    return text.str();
}

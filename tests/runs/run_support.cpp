#include "run_support.h"

#include <algorithm>
#include <chrono>
#include <sstream>

DriveResult drive(ProgramRun& run, const DriveOptions& o) {
    DriveResult r;
    const auto start = std::chrono::steady_clock::now();
    const unsigned long window = run.waitForWindow(o.startSeconds);
    auto act = [&](const std::string& args) {
        const std::string fault = run.input(args);
        if (!fault.empty()) r.problems.push_back(fault);
    };
    size_t reached = 0;
    auto frames = [&](long more) {
        if (more <= 0) return;
        reached += static_cast<size_t>(more);
        if (!run.waitForFrames(reached, framesWait(double(more), r.frameSeconds, o.frameSeconds)))
            r.problems.push_back("frame " + std::to_string(reached) + " not reached");
    };
    r.frames = o.frames;
    if (window == 0) {
        r.problems.push_back("no window appeared");
    } else {
        // The frame time, from the frame log's clock over the first frames:
        // it grows with the count and with the machine's load. Until it is
        // known, the time to the first frame stands for it (under valgrind
        // with 3,000,000 records a frame takes minutes).
        frames(1);
        r.frameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames(std::min<long>(3, o.frames) - 1);
        r.frameSeconds = 0;
        const std::vector<FrameLine> first = run.frames();
        if (first.size() >= 3) r.frameSeconds = (first[2].seconds - first[0].seconds) / 2;
        if (o.budgetSeconds > 0 && r.frameSeconds > 0 && double(o.frames) * r.frameSeconds > o.budgetSeconds)
            r.frames = std::max(std::min(o.frames, o.minFrames), static_cast<long>(o.budgetSeconds / r.frameSeconds));
        const std::string w = std::to_string(window);
        if (shell("grep -q libasan /proc/" + std::to_string(run.child.pid) + "/maps") == 0) r.sawSanitizerRuntime = true;
        act("windowfocus --sync " + w);
        static const int sizes[][2] = {{800, 600}, {1600, 900}, {320, 200}, {1280, 720}};
        // Frames to wait for after each action; 0 on short runs, whose input
        // is then handled whenever the program gets to it.
        const long perStep = r.frames / (o.inputRounds * 4 + 1);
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
            r.spaceReleasesAfter.push_back(static_cast<long>(run.frameCount()));
            act("key --window " + w + " space");
            frames(perStep);
            const int* size = sizes[round % 4];
            act("windowsize --sync " + w + " " + std::to_string(size[0]) + " " + std::to_string(size[1]));
            frames(perStep);
            r.spaceReleasesAfter.push_back(static_cast<long>(run.frameCount()));
            act("key --window " + w + " space");
            frames(perStep);
        }
        if (static_cast<long>(reached) < r.frames) frames(r.frames - static_cast<long>(reached));
        run.close();
    }
    // The end (and valgrind's leak search) takes longer the more the program holds.
    const double exitSeconds = framesWait(1, r.frameSeconds, o.exitSeconds);
    if (run.waitForEnd(exitSeconds) == -1) {
        r.problems.push_back("still running " + std::to_string(exitSeconds) + " s after the close request");
        run.kill();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

std::string describe(const ProgramRun& run, const DriveResult& r) {
    std::ostringstream text;
    text << run.frameCount() << " frames in " << r.seconds << " s\n";
    for (const std::string& p : r.problems) text << "problem: " << p << "\n";
    text << "shut-down line (" << run.shutdownLog << "): \"" << run.shutdownLine() << "\"\n";
    text << run.describe();
    return text.str();
}

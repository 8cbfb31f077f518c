// tf-bench: the benchmark of every program of the build, in one run.
//
//   tf-bench [--smoke] [--xvfb] [--plot PNG] [--data DIR] [--program NAME] [--render-only] [--rounds N]
//            [--sessions N] [--controls] [--rates-only]
//
// --smoke: tiny counts, no plot, sections 1 and 3 for the first program
// only; --xvfb: a private Xvfb even when DISPLAY is set; --plot: where the
// scaling plot goes; --data: keep the raw records there (otherwise they go
// to a temporary folder, removed at the end);
// --program: measure only this program; --render-only: only section 7;
// --rounds: side-by-side rounds (default 30; more narrow the interval of the
// median on a loaded machine, as one over the square root of their number);
// --sessions: the rounds split over this many sessions of fresh processes
// (default 6); --controls: the program against itself too, beside the
// yardstick's A/A calibration of section 3; --rates-only: sections 1 and 3
// alone.
//
// Each program is measured beside its own yardstick (tf-yardstick-<program>,
// built with the program's effect: count, records, shaders, GL state, and
// the GL calls of the program's frame):
// 1. frame rate of the unmodified program (frame clock preloaded around its
//    buffer swaps), side by side with the yardstick: rounds of one block of
//    frames each, in ABBA order, over sessions of fresh processes
// 2. where a frame goes: feedback pass, draw pass, presentation (glFinish
//    around each, a separate run), and the program's own CPU time outside
//    GL and SDL calls (another run)
// 3. the ratio to the yardstick: the median of the per-round ratios and
//    their interquartile range; and the calibration, the yardstick against
//    a second process of itself (A/A)
// 4. start-up, from exec to the first presented frame
// 5. the yardstick's cost at several particle counts (table, and a plot),
//    each count measured once its frame time has settled
// 6. heap allocations per frame, and GL traces of the program and the
//    yardstick: checked for read-back, mapping, finish and error polling,
//    and compared call by call
// 7. the template with other render vertex texts, side by side with the
//    template itself: the text as first written and a trivial floor
//
// Runs on the display in DISPLAY, or on a private Xvfb when there is none
// (2560x1440, where the windows of a side-by-side run are placed next to
// each other).
// Exits non-zero when a run fails or a figure cannot be measured; what the
// figures say is reported, not judged, apart from the printed verdict lines.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "programrun.h"
#include "settle.h"
#include "testsupport.h"
#include "xinput.h"

namespace {

// A program of the build and its yardstick (TF_BENCH_PROGRAMS); the title
// and the count come from the yardstick, which links the program's effect.
struct Target {
    std::string name, path, yardstick, title, yardstickTitle;
    long particles = 0;
};
Target target;  // the program being measured

struct Settings {
    bool smoke = false;
    int rounds = 30;         // ABBA rounds of side-by-side turns
    int sessions = 6;        // ... split over this many sessions of fresh processes
    long block = 20;         // frames of one turn
    long skipAfterSwitch = 2;  // of which the first ones are left out
    int breakdownRounds = 4;
    int startupRounds = 4;   // ABBA rounds of start-up runs
    long warmup = 10;        // warm-up frames at least ...
    long settleLimit = 300;  // ... and on until the frame time settles, this many at most
    long breakdownFrames = 60;
    long cpuFrames = 200;
    long allocFrames = 300;
    long traceFrames = 5;
    // Scaling: particle count, measured frames, warm-up limit (frames).
    struct Point {
        long count, frames, settleLimit;
    };
    std::vector<Point> scaling = {{10000, 60, 300}, {50000, 60, 300}, {200000, 20, 120}, {1000000, 8, 40}};
    std::string plotPath;
    std::string dataDir;
    std::string only;             // --program: measure only this one
    bool renderOnly = false;      // --render-only: section 7 alone
    bool privateDisplay = false;  // a private Xvfb even when DISPLAY is set
    bool controls = false;        // --controls: the program's A/A run too
    bool ratesOnly = false;       // --rates-only: sections 1 and 3 alone
};

std::string display;
// Whether the display is the bench's own, with room for the windows of a
// side-by-side run next to each other (kScreenWidth x kScreenHeight).
bool ownDisplay = false;
constexpr int kScreenWidth = 2560, kScreenHeight = 1440;
std::string workDir;
int failures = 0;

void fail(const std::string& what) {
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    ++failures;
}

long long nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The q-quantile with linear interpolation between order statistics.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const double at = q * double(values.size() - 1);
    const size_t below = size_t(at);
    if (below + 1 >= values.size()) return values.back();
    return values[below] + (at - double(below)) * (values[below + 1] - values[below]);
}

// The median of per-round ratios and their interquartile range.
struct Spread {
    double median = NAN, q1 = NAN, q3 = NAN;
};

Spread spread(const std::vector<double>& values) { return {median(values), quantile(values, 0.25), quantile(values, 0.75)}; }

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    std::string word;
    while (in >> word) result.push_back(word);
    return result;
}

// What the frame clock wrote for one run.
struct ClockRecord {
    std::map<std::string, long long> marks;
    long long clockCost = 0;
    long warmupUsed = -1;  // warm-up frames before the measured ones
    bool settled = false;  // whether the frame time settled before the limit
    std::vector<long long> blockStarts;  // turns: when each turn began (the first one: the warm-up's)
    struct Frame {
        long long done = 0, inside = 0, calls = 0, thread = 0, process = 0;
        long long feedback = 0, draw = 0, present = 0;
    };
    std::vector<Frame> frames;  // frames[0] is the end of the last warm-up frame
    std::map<std::string, std::pair<long, long>> allocs;  // kind -> (main thread, other threads)
    std::vector<std::string> chains;
    long droppedChains = 0;
    std::string stdoutText;
};

ClockRecord parseRecord(const std::string& path) {
    ClockRecord record;
    for (const std::string& line : splitLines(readFile(path))) {
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        if (w[0] == "mark" && w.size() == 3) record.marks[w[1]] = std::atoll(w[2].c_str());
        else if (w[0] == "clock_cost_ns" && w.size() == 2) record.clockCost = std::atoll(w[1].c_str());
        else if (w[0] == "block_start" && w.size() == 3) record.blockStarts.push_back(std::atoll(w[2].c_str()));
        else if (w[0] == "warmup_used" && w.size() == 4) {
            record.warmupUsed = std::atol(w[1].c_str());
            record.settled = w[3] == "1";
        }
        else if (w[0] == "frame" && w.size() >= 3) {
            ClockRecord::Frame f;
            f.done = std::atoll(w[2].c_str());
            for (size_t i = 3; i + 1 < w.size(); i += 2) {
                const long long v = std::atoll(w[i + 1].c_str());
                if (w[i] == "inside") f.inside = v;
                else if (w[i] == "calls") f.calls = v;
                else if (w[i] == "thread") f.thread = v;
                else if (w[i] == "process") f.process = v;
                else if (w[i] == "feedback") f.feedback = v;
                else if (w[i] == "draw") f.draw = v;
                else if (w[i] == "present") f.present = v;
            }
            record.frames.push_back(f);
        } else if (w[0] == "alloc" && w.size() == 6) {
            record.allocs[w[1]] = {std::atol(w[3].c_str()), std::atol(w[5].c_str())};
        } else if (w[0] == "alloc_records" && w.size() == 4) {
            record.droppedChains = std::atol(w[3].c_str());
        } else if (w[0] == "chain") {
            record.chains.push_back(line);
        }
    }
    return record;
}

struct Run {
    bool ok = false;
    ClockRecord record;
    int status = -1;
};

double secondsSinceStart() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Options of a clocked run of `exe` under the frame clock, on the bench's
// display (DISPLAY, or the runner's own Xvfb), with the clock's variables
// on top. The record goes to `out`. With settleLimit > 0 the warm-up goes on
// past `warmup` frames until the frame time settles, `settleLimit` frames at
// most.
RunOptions clockedOptions(const std::string& name, const std::string& exe, const std::string& title,
                          const std::string& mode, long frames, long warmup, long settleLimit,
                          const std::map<std::string, std::string>& extraEnv, std::string* out) {
    static int counter = 0;
    *out = workDir + "/" + name + "-" + std::to_string(++counter) + ".clock";
    RunOptions o;
    o.probe = false;
    o.preload = {TF_BENCH_CLOCK_PATH};
    o.display = display;
    o.program = exe;
    o.title = title;
    o.tag = name;
    o.env = {{"TF_BENCH_OUT", *out},
             {"TF_BENCH_MODE", mode},
             {"TF_BENCH_FRAMES", std::to_string(frames)},
             {"TF_BENCH_WARMUP", std::to_string(warmup)},
             {"TF_BENCH_SETTLE", std::to_string(settleLimit)}};
    for (const auto& [key, value] : extraEnv) o.env[key] = value;
    return o;
}

// Starts a run with these options; the start-up's clock (TF_BENCH_T0) is
// read just before the runner forks.
std::unique_ptr<ProgramRun> startClocked(RunOptions o) {
    o.env["TF_BENCH_T0"] = std::to_string(nowNs());
    return std::make_unique<ProgramRun>(o);
}

// Waits for the record of a clocked run (up to `limit` seconds), then ends
// the program with a real close request and reads what it wrote.
Run endClocked(const std::string& name, ProgramRun& program, const std::string& out, long frames, double limit) {
    Run run;
    waitUntil([&] { return exists(out) || !program.running(); }, limit);
    if (!exists(out)) {
        program.kill();
        fail(name + ": no frame record (status " + std::to_string(program.child.status) + ")\nstderr:\n" +
             program.errors());
        return run;
    }
    // Its window: the title, or the title with the frame rate after it.
    if (program.close(30) && program.waitForEnd(60) < 0) {
        program.input("windowfocus --sync WIN key Escape");
        if (program.waitForEnd(30) < 0) program.kill();
    } else if (program.running()) {
        program.kill();
    }
    run.status = program.child.status;
    run.record = parseRecord(out);
    run.record.stdoutText = program.output();
    if (program.child.status != 0) {
        fail(name + ": exit status " + std::to_string(program.child.status) + " after the close request\nstderr:\n" +
             program.errors());
        return run;
    }
    if (static_cast<long>(run.record.frames.size()) != frames + 1) {
        fail(name + ": " + std::to_string(run.record.frames.size()) + " frame records, expected " +
             std::to_string(frames + 1));
        return run;
    }
    run.ok = true;
    return run;
}

// Runs `exe` under the frame clock until `frames` frames after the warm-up
// have been presented, then ends it with a real close request.
Run runWithClock(const std::string& name, const std::string& exe, const std::string& title, const std::string& mode,
                 long frames, long warmup, long settleLimit = 0) {
    std::string out;
    std::unique_ptr<ProgramRun> program =
        startClocked(clockedOptions(name, exe, title, mode, frames, warmup, settleLimit, {}, &out));
    // Generous: a slow machine may take seconds per frame.
    return endClocked(name, *program, out, frames, 120.0 + 5.0 * double(frames + std::max(warmup, settleLimit)));
}

struct FrameStats {
    double medianMs = NAN, minMs = NAN, maxMs = NAN, meanFps = NAN;
    size_t count = 0;
};

FrameStats stats(const std::vector<double>& times) {
    FrameStats s;
    if (times.empty()) return s;
    s.count = times.size();
    s.medianMs = median(times);
    s.minMs = *std::min_element(times.begin(), times.end());
    s.maxMs = *std::max_element(times.begin(), times.end());
    double total = 0;
    for (double t : times) total += t;
    s.meanFps = 1000.0 * times.size() / total;
    return s;
}

void printStats(const char* label, const FrameStats& s) {
    std::printf("%-22s median %.2f ms, min %.2f ms, max %.2f ms over %zu frames; %.2f fps at the median, %.2f fps mean\n",
                label, s.medianMs, s.minMs, s.maxMs, s.count, 1000.0 / s.medianMs, s.meanFps);
}

// The text after a heading of the context report, e.g. "OpenGL-renderer:".
std::string reportEntry(const std::string& report, const std::string& heading) {
    const std::vector<std::string> lines = splitLines(report);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == heading) {
            std::string value = lines[i + 1];
            value.erase(0, value.find_first_not_of("\t "));
            return value;
        }
    return "?";
}

struct Passes {
    double feedback = NAN, draw = NAN, present = NAN, frame = NAN;
};

// The load average of the machine, "1.23 4.56 7.89" (1, 5 and 15 minutes).
std::string loadAverage() {
    const std::vector<std::string> w = words(readFile("/proc/loadavg"));
    return w.size() >= 3 ? w[0] + " " + w[1] + " " + w[2] : "?";
}

// ---- side-by-side runs ------------------------------------------------------
// Binaries measured side by side, taking turns: one process per binary in
// each session, all of a session's started before its first round and kept
// alive to its end, and only one drawing at a time. In every round each
// draws one block of frames in its turn (the frame clock hands the turn back
// at the block's end and waits for the next), the rounds cycling through
// every order of the binaries (AB BA ..., ABC CBA ACB BCA ...): the blocks of
// a round lie a second or two apart, so the load of a shared machine, which
// drifts over seconds, weighs on both alike, and neither always follows the
// same one. A block's first frames are left out: the first frame after a
// switch is slow (caches, the driver's threads woken), which frame-by-frame
// alternation would count every time.
//
// The rounds are split over sessions of fresh processes, the start order
// rotating from one session to the next: a process can be a few per cent
// slower than another of the same binary for its whole life (A/A runs of one
// pair showed 0.95, with an interval of the median that excluded 1), which
// no number of rounds of that one pair averages out; and the process
// started first has its window under the others'.
struct Contender {
    std::string label, path, title;
};

struct SideBySide {
    std::vector<std::vector<double>> roundMs;   // [contender][round]: median frame time of that round's block
    std::vector<std::vector<double>> roundCpuMs;  // [contender][round]: median process CPU time per frame
    std::vector<std::vector<double>> pooled;    // [contender]: every frame time kept
    std::vector<double> firstFrames;            // first frames after a switch, as ratios to their block's median
    std::vector<std::vector<ClockRecord>> records;  // [contender][session]
    std::vector<int> sessionRounds;             // rounds of each session
    std::string loadBefore, loadAfter;
    bool ok = false;
};

// Waits for a process's signal on its FIFO, `seconds` at most.
bool awaitTurn(int fd, ProgramRun& program, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 200) == 1) {
            char byte;
            return read(fd, &byte, 1) == 1;
        }
        if (!program.running()) return false;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
    }
}

// The orders of the rounds: every order of the binaries, each followed by
// its reverse (AB BA; ABC CBA ACB BCA BAC CAB), so that each binary runs
// equally often in each place and after each other one, and a steady drift
// of the load cancels within each pair of rounds.
std::vector<std::vector<size_t>> roundOrders(size_t n) {
    std::vector<std::vector<size_t>> orders;
    std::vector<size_t> order(n);
    for (size_t c = 0; c < n; ++c) order[c] = c;
    do {
        const std::vector<size_t> reversed(order.rbegin(), order.rend());
        if (std::find(orders.begin(), orders.end(), order) != orders.end()) continue;
        orders.push_back(order);
        if (reversed != order) orders.push_back(reversed);
    } while (std::next_permutation(order.begin(), order.end()));
    return orders;
}

// Moves the windows of `count` runs next to each other, left to right and
// top to bottom, each at its own size; false (with a failure) when a window
// is missing or does not get where it was sent.
template <typename RunAt>
bool tileWindows(size_t count, RunAt runAt) {
    XInput x(display);
    int left = 0, top = 0, rowHeight = 0;
    for (size_t c = 0; c < count; ++c) {
        ProgramRun* run = runAt(c);
        const unsigned long window = run->waitForWindow(30);
        if (window == 0) {
            fail(run->title + ": no window to place");
            return false;
        }
        int wx = 0, wy = 0;
        unsigned int width = 0, height = 0;
        x.geometry(window, &wx, &wy, &width, &height);
        if (left > 0 && left + int(width) > kScreenWidth) {
            left = 0;
            top += rowHeight;
            rowHeight = 0;
        }
        x.move(window, left, top);
        x.sync();
        x.origin(window, &wx, &wy);
        if (wx != left || wy != top || left + int(width) > kScreenWidth || top + int(height) > kScreenHeight) {
            fail(run->title + ": its window is at " + std::to_string(wx) + "," + std::to_string(wy) + ", size " +
                 std::to_string(width) + "x" + std::to_string(height) + ": no room to place it at " +
                 std::to_string(left) + "," + std::to_string(top) + " beside the others");
            return false;
        }
        left += int(width);
        rowHeight = std::max(rowHeight, int(height));
    }
    return true;
}

// One session: the processes started one after the other in `startOrder`
// (each start-up runs alone, the others wait at their first frame), rounds
// `firstRound` to `firstRound + rounds - 1` in the orders of roundOrders,
// then each ended by its close request. The records go to result->records.
bool runSession(const Settings& s, const std::vector<Contender>& contenders, const std::vector<size_t>& startOrder,
                int firstRound, int rounds, SideBySide* result) {
    const size_t n = contenders.size();
    const long frames = long(rounds) * s.block;
    struct Player {
        std::unique_ptr<ProgramRun> program;
        std::string out;
        int go = -1, done = -1;
    };
    std::vector<Player> players(n);
    // Generous: a slow machine may take seconds per frame.
    const double turnLimit = 120.0 + 5.0 * double(s.block + std::max(s.warmup, s.settleLimit));
    auto endAll = [&]() {
        for (Player& p : players) {
            if (p.go >= 0) close(p.go);
            if (p.done >= 0) close(p.done);
            if (p.program) p.program->kill();
        }
    };
    for (const size_t c : startOrder) {
        Player& p = players[c];
        const std::string fifo = workDir + "/turns-" + contenders[c].label + "-" + std::to_string(c);
        for (const char* end : {".go", ".done"}) {
            unlink((fifo + end).c_str());
            if (mkfifo((fifo + end).c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo + end);
        }
        // Read and write ends in one: neither open waits for the other side.
        p.go = open((fifo + ".go").c_str(), O_RDWR | O_CLOEXEC);
        p.done = open((fifo + ".done").c_str(), O_RDWR | O_CLOEXEC);
        RunOptions o = clockedOptions(contenders[c].label, contenders[c].path, contenders[c].title, "clock", frames,
                                      s.warmup, s.settleLimit,
                                      {{"TF_BENCH_TURNS", fifo}, {"TF_BENCH_BLOCK", std::to_string(s.block)}}, &p.out);
        // A/A controls run one binary twice: its windows share the title.
        o.ownWindow = true;
        p.program = startClocked(o);
        if (!awaitTurn(p.done, *p.program, 120)) {
            fail(contenders[c].label + ": not ready for its turns (status " + std::to_string(p.program->child.status) +
                 ")\nstderr:\n" + p.program->errors());
            endAll();
            return false;
        }
    }
    // On the bench's own display the windows are tiled, none covering
    // another: a window under another one costs the X server less to
    // present into (sessions with the program's window under the
    // yardstick's alternated with the reverse at 1.03 to 1.08 against 0.93
    // to 0.97), which would favour whichever started first.
    // In start order: the places rotate with it.
    if (ownDisplay && !tileWindows(n, [&](size_t i) { return players[startOrder[i]].program.get(); })) {
        endAll();
        return false;
    }
    const std::vector<std::vector<size_t>> orders = roundOrders(n);
    for (int round = firstRound; round < firstRound + rounds; ++round) {
        for (const size_t c : orders[size_t(round) % orders.size()]) {
            Player& p = players[c];
            if (write(p.go, "g", 1) != 1 || !awaitTurn(p.done, *p.program, turnLimit)) {
                fail(contenders[c].label + ": turn " + std::to_string(round) + " did not end (status " +
                     std::to_string(p.program->child.status) + ")\nstderr:\n" + p.program->errors());
                endAll();
                return false;
            }
        }
    }
    // One last turn each, to end by the close request.
    bool ok = true;
    for (size_t c = 0; c < n; ++c) {
        Player& p = players[c];
        if (write(p.go, "g", 1) != 1) ok = false;
        Run run = endClocked(contenders[c].label, *p.program, p.out, frames, 30);
        ok = ok && run.ok;
        result->records[c].push_back(run.record);
    }
    endAll();
    return ok;
}

SideBySide sideBySide(const Settings& s, const std::vector<Contender>& contenders) {
    SideBySide result;
    const size_t n = contenders.size();
    result.records.assign(n, {});
    result.loadBefore = loadAverage();
    const int sessions = std::max(1, std::min(s.sessions, s.rounds));
    for (int session = 0, firstRound = 0; session < sessions; ++session) {
        const int rounds = s.rounds * (session + 1) / sessions - firstRound;
        // Start orders rotating: each binary starts first in turn.
        std::vector<size_t> startOrder;
        for (size_t c = 0; c < n; ++c) startOrder.push_back((c + size_t(session)) % n);
        if (!runSession(s, contenders, startOrder, firstRound, rounds, &result)) return result;
        result.sessionRounds.push_back(rounds);
        firstRound += rounds;
    }
    result.loadAfter = loadAverage();

    const long skip = s.skipAfterSwitch;
    result.roundMs.assign(n, {});
    result.roundCpuMs.assign(n, {});
    result.pooled.assign(n, {});
    for (size_t c = 0; c < n; ++c) {
        for (size_t session = 0; session < result.sessionRounds.size(); ++session) {
            const ClockRecord& r = result.records[c][session];
            for (int round = 0; round < result.sessionRounds[session]; ++round) {
                std::vector<double> block, cpu;
                const long first = long(round) * s.block + 1;  // frames[first] ends the block's first frame
                for (long i = first + skip; i < first + s.block; ++i) {
                    block.push_back((r.frames[i].done - r.frames[i - 1].done) / 1e6);
                    cpu.push_back((r.frames[i].process - r.frames[i - 1].process) / 1e6);
                }
                result.roundCpuMs[c].push_back(median(cpu));
                const double blockMedian = median(block);
                // The block's first frame began with the turn (after a
                // switch from another program) in every block of a session
                // but its first one.
                if (round > 0 && size_t(round) < r.blockStarts.size())
                    result.firstFrames.push_back((r.frames[first].done - r.blockStarts[round]) / 1e6 / blockMedian);
                result.roundMs[c].push_back(blockMedian);
                result.pooled[c].insert(result.pooled[c].end(), block.begin(), block.end());
            }
        }
    }
    result.ok = true;
    return result;
}

// Frame-rate ratios of contender a to contender b, one per round: b's median
// frame time over a's, from the blocks of the same round.
std::vector<double> roundRatios(const SideBySide& r, size_t a, size_t b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < r.roundMs[a].size(); ++i) ratios.push_back(r.roundMs[b][i] / r.roundMs[a][i]);
    return ratios;
}

// The same from the process CPU time per frame (the driver's threads
// included): b's over a's, above 1 when a costs less. Time the process waits
// for a core does not count, so it scatters less on a loaded machine; it
// says nothing of waits that the frame rate suffers from.
std::vector<double> cpuRatios(const SideBySide& r, size_t a, size_t b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < r.roundCpuMs[a].size(); ++i) ratios.push_back(r.roundCpuMs[b][i] / r.roundCpuMs[a][i]);
    return ratios;
}

// A distribution-free confidence interval of about 95% for the median of
// `values`: the order statistics k and n + 1 - k for the largest k with
// P(Binomial(n, 1/2) < k) <= 0.025.
std::pair<double, double> medianInterval(std::vector<double> values) {
    if (values.empty()) return {NAN, NAN};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    size_t k = 0;  // 1-based; 0: none
    double below = 0;  // P(X < k + 1)
    double term = std::pow(0.5, double(n));  // P(X = j)
    for (size_t j = 0; j < n; ++j) {
        below += term;
        if (below > 0.025) break;
        k = j + 1;
        term *= double(n - j) / double(j + 1);
    }
    if (k == 0) return {values.front(), values.back()};
    return {values[k - 1], values[n - k]};
}

// "fps ratio A/B: 1.003 (median of 30 per-round ratios), IQR 0.991 to
// 1.012 (width 0.021), 95% interval of the median 0.995 to 1.008; per round: ..."
Spread printRatio(const std::string& label, const std::vector<double>& ratios, const char* kind = "fps") {
    const Spread sp = spread(ratios);
    const auto [low, high] = medianInterval(ratios);
    std::printf("%s ratio %s: %.3f (median of %zu per-round ratios), IQR %.3f to %.3f (width %.3f), 95%% interval "
                "of the median %.3f to %.3f; per round:",
                kind, label.c_str(), sp.median, ratios.size(), sp.q1, sp.q3, sp.q3 - sp.q1, low, high);
    for (double r : ratios) std::printf(" %.3f", r);
    std::printf("\n");
    return sp;
}

// How the turns went: the sessions, the warm-ups, the frames left out, the
// load. Each binary's warm-up is the median over its sessions, "settled"
// when every one of them settled.
void printTurns(const SideBySide& r, const Settings& s) {
    std::string warmups;
    for (size_t c = 0; c < r.records.size(); ++c) {
        std::vector<double> used;
        bool settled = true;
        for (const ClockRecord& record : r.records[c]) {
            used.push_back(double(record.warmupUsed));
            settled = settled && record.settled;
        }
        warmups += (c ? ", " : "") + std::to_string(long(median(used))) +
                   (settled ? " (settled)" : " (stopped at the limit)");
    }
    std::vector<double> first = r.firstFrames;
    std::printf("turns: %d rounds of one block of %ld frames per program, the first %ld of each left out; the first "
                "frame after a switch takes %.2f times its block's median (median over %zu switches); warm-up "
                "frames before the first block: %s (settled: 3 windows of %d frames within %.0f%%, at most %ld "
                "frames); load average %s before, %s after\n",
                s.rounds, s.block, s.skipAfterSwitch, median(first), first.size(), warmups.c_str(),
                int(kSettleWindow), kSettleTolerance * 100, s.settleLimit, r.loadBefore.c_str(), r.loadAfter.c_str());
    std::printf("sessions: %zu of fresh processes, rounds per session:", r.sessionRounds.size());
    for (int rounds : r.sessionRounds) std::printf(" %d", rounds);
    std::printf("; %s; windows %s\n",
                r.sessionRounds.size() > 1 ? "each binary started first in turn (start orders rotating)"
                                           : "the binaries started in the order listed",
                ownDisplay ? "side by side, none covering another" : "where the programs put them (DISPLAY given)");
}

// The median of the per-round ratios within each session: a process slower
// than another of the same binary for its whole life shows as one session
// apart from the others.
void printSessions(const SideBySide& r, const std::string& label, const std::vector<double>& ratios) {
    std::printf("per session fps ratio %s:", label.c_str());
    size_t at = 0;
    for (int rounds : r.sessionRounds) {
        const std::vector<double> part(ratios.begin() + long(at), ratios.begin() + long(at) + rounds);
        std::printf(" %.3f", median(part));
        at += size_t(rounds);
    }
    std::printf("\n");
}

// ---- 1 and 3: frame rate, side by side with the yardstick ------------------
struct RateResult {
    std::string report;
    bool ok = false;
};

// A/A control: two processes of one binary, side by side as in section 1.
// Its ratio should be 1: what it is not is the bench's own bias (start
// order, stacking of the windows, turn-taking, processes slower for their
// whole life) and noise.
bool measureControl(const Settings& s, const std::string& label, const std::string& path, const std::string& title) {
    const SideBySide r = sideBySide(s, {{label + "-a", path, title}, {label + "-b", path, title}});
    if (!r.ok) return false;
    printStats((label + " a:").c_str(), stats(r.pooled[0]));
    printStats((label + " b:").c_str(), stats(r.pooled[1]));
    printTurns(r, s);
    const Spread sp = printRatio(label + " A/A", roundRatios(r, 0, 1));
    printRatio(label + " A/A", cpuRatios(r, 0, 1), "cpu");
    printSessions(r, label + " A/A", roundRatios(r, 0, 1));
    std::fflush(stdout);
    return std::isfinite(sp.median);
}

RateResult measureRates(const Settings& s) {
    RateResult result;
    std::printf("\n== 1. Frame rate (unmodified binaries; frame clock around SDL_GL_SwapWindow; program and yardstick "
                "alive together, taking turns in %d ABBA rounds of one block of %ld frames each)\n",
                s.rounds, s.block);
    std::fflush(stdout);
    const SideBySide r = sideBySide(s, {{"program", target.path, target.title},
                                        {"yardstick", target.yardstick, target.yardstickTitle}});
    if (!r.ok) return result;
    result.report = r.records[0][0].stdoutText;
    printStats("program frame time:", stats(r.pooled[0]));
    printStats("yardstick frame time:", stats(r.pooled[1]));
    printTurns(r, s);
    std::printf("\n== 3. Against the yardstick (same frame clock, same display, ABBA rounds; the cpu ratio: the "
                "yardstick's process CPU time per frame over the program's, less sensitive to the machine's load)\n");
    const Spread sp = printRatio("program/yardstick", roundRatios(r, 0, 1));
    printRatio("program/yardstick", cpuRatios(r, 0, 1), "cpu");
    printSessions(r, "program/yardstick", roundRatios(r, 0, 1));
    std::printf("verdict: the program reaches %.3f of the yardstick's frame rate (IQR %.3f to %.3f): target 0.97 %s\n",
                sp.median, sp.q1, sp.q3,
                sp.median >= 0.97 ? (sp.q1 >= 0.97 ? "met" : "met (the IQR reaches below it)")
                                  : (sp.q3 < 0.97 ? "NOT met" : "NOT met (the IQR reaches above it)"));
    // The bench's own resolution: the same comparison of two processes of
    // one binary, whose ratio is 1 but for what the bench itself adds.
    std::printf("calibration (A/A): the yardstick against a second process of itself, in the same rounds and "
                "sessions%s\n", s.controls ? "; then the program against itself" : "");
    std::fflush(stdout);
    if (!measureControl(s, "yardstick", target.yardstick, target.yardstickTitle)) return result;
    if (s.controls && !measureControl(s, "program", target.path, target.title)) return result;
    result.ok = std::isfinite(sp.median);
    return result;
}

// ---- 2: where a frame goes ---------------------------------------------------
// Per-frame pass times in ms, pooled over runs.
struct PassSamples {
    std::vector<double> feedback, draw, present, frame;
    Passes medians() const { return {median(feedback), median(draw), median(present), median(frame)}; }
};

void addPasses(const ClockRecord& r, PassSamples* samples) {
    for (size_t i = 1; i < r.frames.size(); ++i) {
        samples->feedback.push_back(r.frames[i].feedback / 1e6);
        samples->draw.push_back(r.frames[i].draw / 1e6);
        samples->present.push_back(r.frames[i].present / 1e6);
        samples->frame.push_back((r.frames[i].done - r.frames[i - 1].done) / 1e6);
    }
}

// The yardstick's own pass times at a count, after a warm-up of `warmup`
// frames and on until the frame time settles (settleLimit frames at most;
// 0: exactly `warmup`). `warmupUsed` gets the warm-up's length, negative
// when it stopped at the limit.
bool yardstickPasses(long particles, long frames, long warmup, long settleLimit, const std::string& name,
                     PassSamples* samples, long* warmupUsed = nullptr) {
    const std::string out = workDir + "/" + name + ".passes";
    RunOptions o;
    o.probe = false;
    o.display = display;
    o.program = target.yardstick;
    o.title = target.yardstickTitle;
    o.tag = name;
    o.args = {"--breakdown", "--particles", std::to_string(particles), "--frames", std::to_string(frames),
              "--warmup", std::to_string(warmup), "--settle", std::to_string(settleLimit), "--out", out};
    // Sanitized builds: the probe keeps the yardstick's modules mapped for
    // LeakSanitizer (spawn puts the ASan runtime in front of it).
    if (sanitizedBuild()) o.preload = {probePath()};
    ProgramRun yardstick(o);
    const int status = yardstick.waitForEnd(120.0 + 20.0 * double(frames + std::max(warmup, settleLimit)));
    if (status < 0) {
        yardstick.kill();
        fail(name + ": yardstick did not end");
        return false;
    }
    if (status != 0 || !exists(out)) {
        fail(name + ": yardstick exit status " + std::to_string(status) + "\n" + yardstick.errors());
        return false;
    }
    long timed = 0;
    for (const std::string& line : splitLines(readFile(out))) {
        const std::vector<std::string> w = words(line);
        if (w.size() == 4 && w[0] == "warmup_used" && warmupUsed != nullptr)
            *warmupUsed = std::atol(w[1].c_str()) * (w[3] == "1" ? 1 : -1);
        if (w.size() != 10 || w[0] != "pass") continue;
        ++timed;
        samples->feedback.push_back(std::atof(w[3].c_str()) / 1e6);
        samples->draw.push_back(std::atof(w[5].c_str()) / 1e6);
        samples->present.push_back(std::atof(w[7].c_str()) / 1e6);
        if (w[1] != "0") samples->frame.push_back(std::atof(w[9].c_str()) / 1e6);
    }
    if (timed != frames) {
        fail(name + ": " + std::to_string(timed) + " timed frames, expected " + std::to_string(frames));
        return false;
    }
    return true;
}

void printPasses(const char* label, const Passes& p) {
    std::printf("%-22s feedback %.3f ms, draw %.3f ms, present %.3f ms, rest %.3f ms, frame %.3f ms\n", label,
                p.feedback, p.draw, p.present, p.frame - p.feedback - p.draw - p.present, p.frame);
}

bool measureBreakdown(const Settings& s, Passes* program, Passes* yardstick) {
    std::printf("\n== 2. Where a frame goes (separate runs with glFinish before and after each pass and the swap: "
                "this serialises the CPU and the driver's threads, so the passes add up to more than the pipelined "
                "frame time; %d ABBA round%s of %ld frames after the frame time settled; medians)\n",
                s.breakdownRounds, s.breakdownRounds == 1 ? "" : "s", s.breakdownFrames);
    PassSamples programSamples, yardstickSamples;
    for (int round = 0; round < s.breakdownRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                Run run = runWithClock("breakdown", target.path, target.title, "breakdown", s.breakdownFrames,
                                       s.warmup, s.settleLimit);
                if (!run.ok) return false;
                addPasses(run.record, &programSamples);
            } else if (!yardstickPasses(target.particles, s.breakdownFrames, s.warmup, s.settleLimit,
                                        "breakdown-yardstick-" + std::to_string(round), &yardstickSamples)) {
                return false;
            }
        }
    }
    *program = programSamples.medians();
    *yardstick = yardstickSamples.medians();
    printPasses("breakdown program:", *program);
    printPasses("breakdown yardstick:", *yardstick);
    std::printf("breakdown ratios program/yardstick (time): feedback %.3f, draw %.3f, present %.3f\n",
                program->feedback / yardstick->feedback, program->draw / yardstick->draw,
                program->present / yardstick->present);
    for (const Passes* p : {program, yardstick})
        if (!(p->feedback > 0 && p->draw > 0 && p->present > 0)) {
            fail("breakdown: a pass without a time");
            return false;
        }
    return true;
}

// Medians of the CPU run of one binary: own time outside calls, etc.
bool cpuFigures(const Settings& s, const std::string& label, const std::string& exe, const std::string& title,
                const char* line) {
    Run run = runWithClock(label, exe, title, "cpu", s.cpuFrames, s.warmup);
    if (!run.ok) return false;
    const ClockRecord& r = run.record;
    std::vector<double> outside, corrected, inside, thread, process, wall, calls;
    for (size_t i = 1; i < r.frames.size(); ++i) {
        const double frame = double(r.frames[i].done - r.frames[i - 1].done);
        wall.push_back(frame / 1e3);
        inside.push_back(r.frames[i].inside / 1e3);
        outside.push_back((frame - r.frames[i].inside) / 1e3);
        // Each wrapped call adds two clock readings, about one of them
        // outside the call.
        corrected.push_back((frame - r.frames[i].inside - double(r.frames[i].calls * r.clockCost)) / 1e3);
        calls.push_back(double(r.frames[i].calls));
        thread.push_back((r.frames[i].thread - r.frames[i - 1].thread) / 1e3);
        process.push_back((r.frames[i].process - r.frames[i - 1].process) / 1e3);
    }
    std::printf("%-22s %.1f us outside GL and SDL calls (median; %.1f us before removing %.0f clock readings of "
                "%lld ns); frame %.1f us; main thread %.1f us CPU, %.1f us wall inside the %.0f calls; whole process "
                "%.1f us CPU (driver worker threads included)\n",
                line, median(corrected), median(outside), median(calls), r.clockCost, median(wall), median(thread),
                median(inside), median(calls), median(process));
    return std::isfinite(median(corrected));
}

bool measureCpu(const Settings& s) {
    if (!cpuFigures(s, "cpu", target.path, target.title, "own CPU per frame:")) return false;
    if (!cpuFigures(s, "cpu-yardstick", target.yardstick, target.yardstickTitle, "yardstick CPU:")) return false;
    std::printf("  method: a run whose frame clock also wraps every GL and SDL call made per frame ("
                "SDL_PollEvent, SDL_GetWindowSize, the GL calls of both passes, the swap, SDL_GetTicks; 39 for the template) and sums "
                "the wall time inside them; own time = frame time - time inside calls - clock overhead (no sleeps or "
                "waits happen outside the calls, so this is CPU time of the binary's own code); the yardstick under "
                "the same wrappers is the control; CPU clocks from CLOCK_THREAD_CPUTIME_ID and "
                "CLOCK_PROCESS_CPUTIME_ID\n");
    return true;
}

// ---- 4: start-up -----------------------------------------------------------------
void printStartup(const char* label, const std::vector<ClockRecord>& runs) {
    static const char* const names[] = {"total", "loading", "SDL_Init", "IMG_Init", "window", "context", "GLEW",
                                        "until first shader", "shader compile and link", "scene and report",
                                        "first frame", "first swap"};
    const size_t count = sizeof names / sizeof names[0];
    std::vector<std::vector<double>> samples(count);
    for (const ClockRecord& r : runs) {
        auto at = [&](const char* name) { return r.marks.count(name) ? r.marks.at(name) : 0LL; };
        if (at("launcher") == 0 || at("first_swap_done") == 0 || at("last_link") == 0) {
            fail(std::string(label) + " missing start-up marks");
            return;
        }
        auto ms = [](long long a, long long b) { return (b - a) / 1e6; };
        const double values[] = {ms(at("launcher"), at("first_swap_done")), ms(at("launcher"), at("loaded")),
                                 ms(at("sdl_init_enter"), at("sdl_init_done")),
                                 // The yardstick makes no IMG_Init: its mark is then 0, and the step empty.
                                 at("img_init_done") ? ms(at("sdl_init_done"), at("img_init_done")) : 0.0,
                                 ms(at("img_init_done") ? at("img_init_done") : at("sdl_init_done"), at("window_done")),
                                 ms(at("window_done"), at("context_done")), ms(at("context_done"), at("glew_done")),
                                 ms(at("glew_done"), at("first_shader")), ms(at("first_shader"), at("last_link")),
                                 ms(at("last_link"), at("first_draw")), ms(at("first_draw"), at("first_swap_done")),
                                 ms(at("first_swap_enter"), at("first_swap_done"))};
        for (size_t i = 0; i < count; ++i) samples[i].push_back(values[i]);
    }
    std::printf("%-22s %.1f ms from exec to the first presented frame (median of %zu runs): ", label,
                median(samples[0]), runs.size());
    for (size_t i = 1; i < count; ++i)
        std::printf("%s %.1f%s", names[i], median(samples[i]),
                    i + 1 == count ? ")\n" : i + 2 == count ? " (of which " : ", ");
}

// Start-up runs of the program and the yardstick, alternating (ABBA), each
// alone on the machine's share the benchmark has.
bool measureStartup(const Settings& s) {
    std::vector<ClockRecord> program, yardstick;
    for (int round = 0; round < s.startupRounds; ++round)
        for (int turn = 0; turn < 2; ++turn) {
            const bool isProgram = (turn == 0) == (round % 2 == 0);
            Run run = isProgram ? runWithClock("startup", target.path, target.title, "clock", 2, 1)
                                : runWithClock("startup-yardstick", target.yardstick, target.yardstickTitle,
                                               "clock", 2, 1);
            if (!run.ok) return false;
            (isProgram ? program : yardstick).push_back(run.record);
        }
    std::printf("\n== 4. Start-up (from the clock read just before the runner forks the binary to the return of the "
                "first swap; "
                "marks at the preload's load, SDL_Init, IMG_Init, SDL_CreateWindow, SDL_GL_CreateContext, glewInit, the first "
                "glCreateShader, the last glLinkProgram, the first glDrawArrays and the first swap)\n");
    printStartup("startup program:", program);
    printStartup("startup yardstick:", yardstick);
    return true;
}

// ---- 5: scaling -------------------------------------------------------------------
// The yardstick's medians at each count, and the program's own passes at its
// count, of one program: the plot draws them for every program.
struct Scaling {
    std::string name;
    long particles = 0;
    std::string dataPath, programPath;
};
std::vector<Scaling> scalings;

bool measureScaling(const Settings& s, const Passes& programPasses) {
    std::printf("\n== 5. Cost against the particle count (yardstick of %s with its effect's records and shaders, "
                "glFinish around each pass, medians; measured once the frame time settled: at least %ld warm-up "
                "frames, at most the limit given per count)\n",
                target.name.c_str(), s.warmup);
    std::printf("%10s %12s %12s %12s %12s %16s %16s %s\n", "particles", "feedback ms", "draw ms", "present ms",
                "frame ms", "feedback ns/pt", "draw ns/pt", "  warm-up");
    std::ostringstream data;
    bool ok = true;
    for (const auto& [count, frames, settleLimit] : s.scaling) {
        PassSamples samples;
        long warmupUsed = 0;
        const bool measured =
            yardstickPasses(count, frames, s.warmup, settleLimit,
                            "scaling-" + target.name + "-" + std::to_string(count), &samples, &warmupUsed);
        const Passes p = samples.medians();
        if (!measured || !(p.draw > 0)) {
            ok = false;
            continue;
        }
        std::printf("scaling N=%-8ld %12.3f %12.3f %12.3f %12.3f %16.2f %16.2f   %ld frames, %s\n", count,
                    p.feedback, p.draw, p.present, p.frame, p.feedback * 1e6 / count, p.draw * 1e6 / count,
                    std::labs(warmupUsed), warmupUsed > 0 ? "settled" : "stopped at the limit");
        data << count << ' ' << p.feedback << ' ' << p.draw << ' ' << p.present << ' ' << p.frame << '\n';
    }
    if (!ok) return false;
    Scaling scaling{target.name, target.particles, workDir + "/scaling-" + target.name + ".dat",
                    workDir + "/program-" + target.name + ".dat"};
    std::ofstream(scaling.dataPath) << data.str();
    std::ofstream(scaling.programPath) << target.particles << ' ' << programPasses.feedback << ' '
                                       << programPasses.draw << ' ' << programPasses.present << '\n';
    scalings.push_back(scaling);
    return true;
}

// One plot of every program's yardstick against the count, with each
// program's own passes at its count.
bool plotScaling(const Settings& s) {
    if (s.plotPath.empty() || scalings.empty()) return true;
    static const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
    const std::string script = workDir + "/scaling.gp";
    std::ofstream gp(script);
    gp << "set terminal pngcairo size 1000,650 noenhanced font ',10'\n"
       << "set output '" << s.plotPath << "'\n"
       << "set title 'Cost per frame against the particle count: yardsticks (lines) and the programs themselves "
          "(points); llvmpipe, glFinish around each pass'\n"
       << "set logscale xy\nset grid\nset key top left\n"
       << "set xlabel 'particles'\nset ylabel 'ms per frame'\n"
       << "set xrange [5000:2000000]\n";
    std::string plot = "plot ";
    for (size_t i = 0; i < scalings.size(); ++i) {
        const Scaling& sc = scalings[i];
        const std::string colour = colours[i % 4];
        // The count with thousands separators: 250,000.
        std::string count = std::to_string(sc.particles);
        for (int at = int(count.size()) - 3; at > 0; at -= 3) count.insert(size_t(at), ",");
        gp << "set arrow from " << sc.particles << ", graph 0 to " << sc.particles << ", graph 1 nohead dt 2 lc rgb '"
           << colour << "'\n"
           << "set label '" << sc.name << ": " << count << "' at " << sc.particles << ", graph " << 0.97 - 0.05 * i
           << " offset 1,0 tc rgb '" << colour << "'\n";
        if (i > 0) plot += ", ";
        plot += "'" + sc.dataPath + "' using 1:3 with linespoints lw 2 lc rgb '" + colour + "' title '" + sc.name +
                ": draw pass', '' using 1:2 with linespoints lw 2 dt 2 lc rgb '" + colour + "' title '" + sc.name +
                ": feedback pass', '' using 1:4 with lines lw 1 dt 3 lc rgb '" + colour + "' title '" + sc.name +
                ": presentation', '" + sc.programPath + "' using 1:3 with points pt 7 ps 1.5 lc rgb '" + colour +
                "' title '" + sc.name + " itself: draw', '' using 1:2 with points pt 5 ps 1.5 lc rgb '" + colour +
                "' title '" + sc.name + " itself: feedback'";
    }
    gp << plot << "\n";
    gp.close();
    std::string out;
    if (shell("gnuplot '" + script + "' 2>&1", &out) != 0 || !exists(s.plotPath)) {
        fail("gnuplot: " + out);
        return false;
    }
    std::printf("plot: %s\n", s.plotPath.c_str());
    return true;
}

// ---- 6: nothing per frame -----------------------------------------------------
// "module+0xOFFSET(symbol)" as the frame clock writes a code address.
struct Frame {
    std::string module, symbol;
    unsigned long offset = 0;
};

Frame parseFrame(const std::string& text) {
    Frame f;
    const size_t plus = text.rfind("+0x");
    const size_t paren = text.rfind('(');
    if (plus == std::string::npos || paren == std::string::npos || paren < plus) return f;
    f.module = text.substr(0, plus);
    f.offset = std::strtoul(text.substr(plus + 3, paren - plus - 3).c_str(), nullptr, 16);
    f.symbol = text.substr(paren + 1, text.size() - paren - 2);
    return f;
}

// Source positions of code addresses in the program (offsets from its load
// address): "file:line  source text" of the innermost inlined call.
std::map<unsigned long, std::string> sourcePositions(const std::string& exe, const std::set<unsigned long>& offsets) {
    std::map<unsigned long, std::string> positions;
    if (offsets.empty()) return positions;
    std::string command = "addr2line -a -f -i -C -e '" + exe + "'";
    for (unsigned long offset : offsets) {
        char address[32];
        // A return address points past its call: look up the call itself.
        std::snprintf(address, sizeof address, " 0x%lx", offset - 1);
        command += address;
    }
    std::string out;
    if (shell(command + " 2>/dev/null", &out) != 0) return positions;
    const std::vector<std::string> lines = splitLines(out);
    for (size_t i = 0; i < lines.size();) {
        const unsigned long address = std::strtoul(lines[i].c_str(), nullptr, 16) + 1;
        ++i;
        std::string where;
        if (i + 1 < lines.size()) {
            const std::string file = lines[i + 1];
            where = file.substr(file.rfind('/') + 1);
            // The source line itself, when the file is at hand.
            const size_t colon = file.rfind(':');
            const int line = colon == std::string::npos ? 0 : std::atoi(file.c_str() + colon + 1);
            const std::vector<std::string> source = splitLines(readFile(file.substr(0, colon)));
            if (line > 0 && line <= static_cast<int>(source.size())) {
                std::string text = source[line - 1];
                text.erase(0, text.find_first_not_of(' '));
                where += "  " + text;
            }
        }
        while (i < lines.size() && lines[i].rfind("0x", 0) != 0) ++i;
        positions[address] = where;
    }
    return positions;
}

// Allocation calls per frame of one binary, attributed. Returns the count
// per frame that its own code asked for, or -1 when the run failed.
double countAllocations(const Settings& s, const std::string& label, const std::string& exe, const std::string& title,
                        bool details) {
    Run run = runWithClock(label, exe, title, "alloc", s.allocFrames, s.warmup);
    if (!run.ok) return -1;
    const ClockRecord& r = run.record;
    long mainAllocs = 0, otherAllocs = 0, mainFrees = 0, otherFrees = 0;
    for (const auto& [kind, counts] : r.allocs) {
        (kind == "free" ? mainFrees : mainAllocs) += counts.first;
        (kind == "free" ? otherFrees : otherAllocs) += counts.second;
    }
    const double n = double(s.allocFrames);
    // Who asked (the first caller outside the allocator and libc), and the
    // call in the binary's own code that led there.
    struct Attributed {
        std::string kind, asker;
        unsigned long site = 0;
    };
    std::vector<Attributed> attributed;
    std::set<unsigned long> sites;
    long ownAllocs = 0;
    for (const std::string& chain : r.chains) {
        const std::vector<std::string> w = words(chain);
        if (w.size() != 4) continue;
        Attributed a;
        a.kind = w[1] == "free" ? "free " : "alloc";
        a.asker = parseFrame(w[2]).module;
        const Frame site = parseFrame(w[3]);
        if (site.module == exe) a.site = site.offset;
        sites.insert(a.site);
        if (a.asker == exe) ++ownAllocs;
        attributed.push_back(a);
    }
    std::printf("%-22s %.2f allocation calls per frame on the main thread (%ld in %ld frames), %.2f on other threads; "
                "frees %.2f and %.2f; asked for by its own code: %.2f\n",
                (label + ":").c_str(), mainAllocs / n, mainAllocs, s.allocFrames, otherAllocs / n, mainFrees / n,
                otherFrees / n, ownAllocs / n);
    if (r.droppedChains > 0) {
        fail(label + ": " + std::to_string(r.droppedChains) + " calls beyond the record limit");
        return -1;
    }
    if (details) {
        const std::map<unsigned long, std::string> positions = sourcePositions(exe, sites);
        std::map<std::string, long> byOrigin;
        for (const Attributed& a : attributed) {
            const auto position = positions.find(a.site);
            const std::string base =
                a.asker == exe ? std::string("the program itself") : a.asker.substr(a.asker.rfind('/') + 1);
            byOrigin[a.kind + "  " + base + "  <-  " + (position == positions.end() ? "?" : position->second)] += 1;
        }
        std::printf("  per frame  kind   asked for by  <-  the program's call that led there\n");
        for (const auto& [origin, count] : byOrigin) std::printf("  %9.2f  %s\n", count / n, origin.c_str());
    }
    return ownAllocs / n;
}

// The GL calls of each frame after the first in an apitrace of a few frames
// of `exe` (frames split at glXSwapBuffers), by name.
bool traceFrames(const Settings& s, const std::string& label, const std::string& exe, const std::string& title,
                 std::vector<std::vector<std::string>>* frames) {
    std::string out;
    RunOptions o = clockedOptions(label, exe, title, "clock", s.traceFrames, 2, 0, {}, &out);
    o.trace = true;
    std::unique_ptr<ProgramRun> program = startClocked(o);
    const Run traced = endClocked(label, *program, out, s.traceFrames, 120.0 + 5.0 * double(s.traceFrames + 2));
    if (!traced.ok) return false;
    int status = 0;
    const std::vector<TraceCall> calls = program->dumpTrace("--color=never", &status);
    if (status != 0) {
        fail(label + ": apitrace dump failed");
        return false;
    }
    long swaps = 0;
    std::vector<std::string> current;
    for (const TraceCall& call : calls) {
        const std::string& name = call.name;
        if (name == "glXSwapBuffers") {
            if (swaps > 0) frames->push_back(current);
            ++swaps;
            current.clear();
            continue;
        }
        if (swaps > 0) current.push_back(name);  // not start-up
    }
    if (frames->size() < 2) {
        fail(label + ": fewer than 3 frames in the trace");
        return false;
    }
    return true;
}

// The calls only one of two frames makes, from their longest common
// subsequence: "-name" only in a, "+name" only in b, with positions in a.
std::vector<std::string> callDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<std::string> lines;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            ++i;
            ++j;
        } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
            lines.push_back("+" + b[j++] + "@" + std::to_string(i + 1));
        } else {
            lines.push_back("-" + a[i] + "@" + std::to_string(i + 1));
            ++i;
        }
    }
    return lines;
}

bool measureAllocations(const Settings& s) {
    std::printf("\n== 6. Nothing per frame (malloc, calloc, realloc, memalign/posix_memalign/aligned_alloc and free "
                "counted by the preload between two swaps; each main-thread call attributed through its return "
                "addresses; frees are counted only)\n");
    // In a sanitized build the ASan runtime comes first in the process, and
    // its malloc family answers before the frame clock's ever sees a call.
    const bool counted = !sanitizedBuild();
    long ownAllocs = 0;
    if (counted) {
        const double own = countAllocations(s, "allocations program", target.path, target.title, true);
        if (own < 0) return false;
        const double yardstickOwn =
            countAllocations(s, "allocations yardstick", target.yardstick, target.yardstickTitle, false);
        if (yardstickOwn < 0) return false;
        std::printf("allocations per frame from the program's own code: %.2f\n", own);
        ownAllocs = own > 0 ? 1 : 0;
    } else {
        std::printf("allocations: not counted in a sanitized build (ASan's allocator answers before the preload)\n");
    }

    std::vector<std::vector<std::string>> programFrames, yardstickFrames;
    if (!traceFrames(s, "trace", target.path, target.title, &programFrames)) return false;
    static const std::regex forbidden(
        R"(^(glReadPixels|glReadnPixels.*|glGetBufferSubData.*|glMapBuffer.*|glMapNamedBuffer.*|glFinish|glGetError|glClientWaitSync|glFenceSync|glGetTexImage)$)");
    std::map<std::string, long> forbiddenCalls;
    std::printf("trace per frame: %zu frames after the first, GL calls per frame:", programFrames.size());
    for (const std::vector<std::string>& frame : programFrames) {
        std::printf(" %zu", frame.size());
        for (const std::string& name : frame)
            if (std::regex_match(name, forbidden)) ++forbiddenCalls[name];
    }
    long bad = 0;
    for (const auto& [name, count] : forbiddenCalls) bad += count;
    std::printf("; read-back/map/finish/error calls: %ld", bad);
    for (const auto& [name, count] : forbiddenCalls) std::printf(" %s x%ld", name.c_str(), count);
    std::printf("\nverdict: %s%s\n",
                bad == 0 && ownAllocs == 0 ? "no heap allocation from the program's code and no "
                                             "read-back, mapping, finish or error poll per frame"
                                           : "per-frame work found (see above)",
                counted ? "" : " (heap allocations not counted)");

    // The yardstick's frame against the program's, call by call: the
    // comparison of sections 1 and 3 holds only as far as they agree.
    if (!traceFrames(s, "trace-yardstick", target.yardstick, target.yardstickTitle, &yardstickFrames)) return false;
    const std::vector<std::string>& p = programFrames.back();
    const std::vector<std::string>& y = yardstickFrames.back();
    if (p == y) {
        std::printf("yardstick's GL calls: the program's, in the same order (%zu per frame)\n", p.size());
    } else {
        std::printf("yardstick's GL calls: %zu per frame against the program's %zu; they differ:", y.size(), p.size());
        for (const std::string& line : callDifference(p, y)) std::printf(" %s", line.c_str());
        std::printf("\n");
    }
    return true;
}

// The programs of the build (TF_BENCH_PROGRAMS: "name|program|yardstick",
// comma-separated), each with the title and count its yardstick reports.
std::vector<Target> buildTargets(const std::string& only) {
    std::vector<Target> targets;
    std::istringstream entries(TF_BENCH_PROGRAMS);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        Target t;
        std::istringstream fields(entry);
        std::getline(fields, t.name, '|');
        std::getline(fields, t.path, '|');
        std::getline(fields, t.yardstick, '|');
        if (!only.empty() && t.name != only) continue;
        RunOptions o;
        o.probe = false;
        o.display = kNoDisplay;
        o.program = t.yardstick;
        o.args = {"--describe"};
        o.tag = "describe";
        ProgramRun describe(o);
        if (describe.waitForEnd(60) != 0) throw std::runtime_error(t.yardstick + " --describe failed");
        const std::string out = describe.output();
        for (const std::string& line : splitLines(out)) {
            if (line.rfind("title ", 0) == 0) t.title = line.substr(6);
            if (line.rfind("particles ", 0) == 0) t.particles = std::atol(line.c_str() + 10);
        }
        if (t.title.empty() || t.particles <= 0) throw std::runtime_error(t.yardstick + " --describe: " + out);
        t.yardstickTitle = t.title + " yardstick";
        targets.push_back(t);
    }
    if (targets.empty()) throw std::runtime_error("no program named " + only);
    return targets;
}

// Sections 1 to 6 for one program; without `rates`, 2 and 4 to 6.
bool benchProgram(const Settings& s, bool rates) {
    std::printf("\n#### %s: %ld particles, window \"%s\", beside tf-yardstick-%s\n", target.name.c_str(),
                target.particles, target.title.c_str(), target.name.c_str());
    std::fflush(stdout);
    if (rates) {
        const RateResult r = measureRates(s);
        if (!r.ok) return false;
        std::printf("driver: %s; %s\n", reportEntry(r.report, "OpenGL-renderer:").c_str(),
                    reportEntry(r.report, "OpenGL-version:").c_str());
    } else {
        std::printf("(smoke: sections 1 and 3 only for the first program, whose side-by-side runs take the same "
                    "path)\n");
    }
    std::fflush(stdout);
    if (s.ratesOnly) return true;

    Passes programPasses, yardstickPassesAtCount;
    if (!measureBreakdown(s, &programPasses, &yardstickPassesAtCount)) return false;
    if (!measureCpu(s)) return false;
    std::fflush(stdout);

    if (!measureStartup(s)) return false;
    std::fflush(stdout);

    if (!measureScaling(s, programPasses)) return false;
    std::fflush(stdout);
    return measureAllocations(s);
}

// The cores this run may use: llvmpipe sizes its thread pool from the
// process's affinity, not from the cores the host has. "6 (2-7)".
std::string allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "? (sched_getaffinity failed)";
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        list += (list.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
        cpu = last;
    }
    return std::to_string(CPU_COUNT(&set)) + " (" + list + ")";
}

// ---- 7: render vertex texts side by side ---------------------------------------
// The template against itself with other render vertex texts
// (TF_BENCH_RENDER_VARIANTS: "label|program|title" entries, comma-separated):
// the same mechanics and effect, only the render text differs.
bool measureRenderTexts(const Settings& s, const Target& base) {
    std::vector<Contender> contenders = {{base.name, base.path, base.title}};
    std::istringstream entries(TF_BENCH_RENDER_VARIANTS);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        Contender c;
        std::istringstream fields(entry);
        std::getline(fields, c.label, '|');
        std::getline(fields, c.path, '|');
        std::getline(fields, c.title, '|');
        contenders.push_back(c);
    }
    std::printf("\n== 7. Render vertex texts side by side (%s with its own render text against builds of the same "
                "program with another one; all alive together, taking turns in %d rounds of one block of %ld frames "
                "each, the rounds cycling through every order of the programs, each order followed by its "
                "reverse)\n",
                base.name.c_str(), s.rounds, s.block);
    std::fflush(stdout);
    const SideBySide r = sideBySide(s, contenders);
    if (!r.ok) return false;
    for (size_t c = 0; c < contenders.size(); ++c)
        printStats(("render " + contenders[c].label + ":").c_str(), stats(r.pooled[c]));
    printTurns(r, s);
    bool ok = true;
    for (size_t c = 1; c < contenders.size(); ++c) {
        const Spread sp = printRatio(base.name + "/" + contenders[c].label, roundRatios(r, 0, c));
        printRatio(base.name + "/" + contenders[c].label, cpuRatios(r, 0, c), "cpu");
        printSessions(r, base.name + "/" + contenders[c].label, roundRatios(r, 0, c));
        ok = ok && std::isfinite(sp.median);
    }
    return ok;
}

int bench(const Settings& s) {
    secondsSinceStart();
    // The raw records go to --data, or to the test support's temporary
    // folder, which is removed when tf-bench ends.
    workDir = s.dataDir.empty() ? tempDir() + "/bench" : s.dataDir;
    shell("mkdir -p '" + workDir + "'");
    const std::vector<Target> targets = buildTargets(s.renderOnly ? TF_BENCH_RENDER_BASE : s.only);

    const char* existing = std::getenv("DISPLAY");
    ownDisplay = !(existing && *existing && !s.privateDisplay);
    display = ownDisplay ? startXvfb(kScreenWidth, kScreenHeight) : existing;
    std::printf("tf-bench%s on display %s: %zu program%s\n", s.smoke ? " (smoke)" : "", display.c_str(),
                targets.size(), targets.size() == 1 ? "" : "s");
    std::string cpu;
    shell("grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'", &cpu);
    cpu.erase(cpu.find_last_not_of('\n') + 1);
    std::printf("machine: %s cores allowed (sched_getaffinity; the host has %ld online), %s; load average %s "
                "(1, 5, 15 min) at the start\n",
                allowedCores().c_str(), sysconf(_SC_NPROCESSORS_ONLN), cpu.c_str(), loadAverage().c_str());
    std::fflush(stdout);

    for (const Target& t : targets) {
        if (s.renderOnly) break;
        target = t;
        // A smoke run checks the figures' paths: the side-by-side sections,
        // the longest, once.
        if (!benchProgram(s, !s.smoke || &t == &targets.front())) return 1;
    }
    for (const Target& t : targets) {
        if (t.name != TF_BENCH_RENDER_BASE || s.ratesOnly) continue;
        target = t;
        if (!measureRenderTexts(s, t)) return 1;
    }
    if (!plotScaling(s)) return 1;
    std::printf("load average %s (1, 5, 15 min) at the end\n", loadAverage().c_str());
    std::printf("\nbench done in %.1f s: %d failure%s\n", secondsSinceStart(), failures, failures == 1 ? "" : "s");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    int rounds = 0;    // --rounds: side-by-side rounds instead of the default
    int sessions = 0;  // --sessions: sessions of fresh processes instead of the default
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") s.smoke = true;
        else if (arg == "--plot" && i + 1 < argc) s.plotPath = argv[++i];
        else if (arg == "--data" && i + 1 < argc) s.dataDir = argv[++i];
        else if (arg == "--xvfb") s.privateDisplay = true;
        else if (arg == "--program" && i + 1 < argc) s.only = argv[++i];
        else if (arg == "--render-only") s.renderOnly = true;
        else if (arg == "--controls") s.controls = true;
        else if (arg == "--rates-only") s.ratesOnly = true;
        else if (arg == "--sessions" && i + 1 < argc && std::atoi(argv[i + 1]) >= 1) sessions = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) >= 2) rounds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: tf-bench [--smoke] [--xvfb] [--plot PNG] [--data DIR] [--program NAME] "
                                 "[--render-only] [--rounds N] [--sessions N] [--controls] [--rates-only]\n");
            return 2;
        }
    }
    if (s.smoke) {
        s.rounds = 4;
        s.sessions = 2;
        s.block = 8;
        s.breakdownRounds = 2;
        s.startupRounds = 1;
        s.warmup = 3;
        // The shortest warm-up that can see the frame time settle.
        s.settleLimit = kSettleWindow * kSettleWindows + 2;
        s.breakdownFrames = 10;
        s.cpuFrames = 10;
        s.allocFrames = 10;
        s.traceFrames = 3;
        s.scaling = {{10000, 10, s.settleLimit}, {50000, 10, s.settleLimit}};
    }
    if (rounds > 0) s.rounds = rounds;
    if (sessions > 0) s.sessions = sessions;
    try {
        return bench(s);
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        return 1;
    }
}

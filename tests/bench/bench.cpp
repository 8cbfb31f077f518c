// tf-bench: the benchmark of every program of the build, in one run.
//
//   tf-bench [--smoke] [--xvfb] [--plot PNG] [--data DIR] [--program NAME]
//
// --smoke: tiny counts, no plot; --xvfb: a private Xvfb even when DISPLAY is
// set; --plot: where the scaling plot goes; --data: keep the raw records there
// (otherwise they go to a temporary folder, removed at the end);
// --program: measure only this program.
//
// Each program is measured beside its own yardstick (tf-yardstick-<program>,
// built with the program's effect: count, records, shaders, GL state):
// 1. frame rate of the unmodified program (frame clock preloaded around its
//    buffer swaps), side by side with the yardstick, in alternating rounds
// 2. where a frame goes: feedback pass, draw pass, presentation (glFinish
//    around each, a separate run), and the program's own CPU time outside
//    GL and SDL calls (another run)
// 3. the ratio to the yardstick
// 4. start-up, from exec to the first presented frame
// 5. the yardstick's cost at several particle counts (table, and a plot)
// 6. heap allocations per frame, and a GL trace checked for read-back,
//    mapping, finish and error polling
//
// Runs on the display in DISPLAY, or on a private Xvfb when there is none.
// Exits non-zero when a run fails or a figure cannot be measured; what the
// figures say is reported, not judged, apart from the printed verdict lines.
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
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
    int rounds = 6;          // alternating program/yardstick clock runs
    long frames = 150;       // measured frames per clock run
    int breakdownRounds = 3;
    long warmup = 10;
    long breakdownFrames = 60;
    long cpuFrames = 200;
    long allocFrames = 300;
    long traceFrames = 5;
    std::vector<std::pair<long, long>> scaling = {{10000, 60}, {50000, 60}, {200000, 20}, {1000000, 8}};
    std::string plotPath;
    std::string dataDir;
    std::string only;             // --program: measure only this one
    bool privateDisplay = false;  // a private Xvfb even when DISPLAY is set
};

std::string display;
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

std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    path[n] = '\0';
    return path;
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

// Frame times in ms between consecutive presented frames.
std::vector<double> frameTimesMs(const ClockRecord& record) {
    std::vector<double> times;
    for (size_t i = 1; i < record.frames.size(); ++i)
        times.push_back((record.frames[i].done - record.frames[i - 1].done) / 1e6);
    return times;
}

struct Run {
    bool ok = false;
    ClockRecord record;
    int status = -1;
};

// Runs `argv` under the frame clock until `frames` frames after the warm-up
// have been presented, then ends it with a real close request.
double secondsSinceStart() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Run runWithClock(const std::string& name, const std::vector<std::string>& argv, const std::string& title,
                 const std::string& mode, long frames, long warmup, const std::vector<std::string>& wrapper = {},
                 const std::map<std::string, std::string>& extraEnv = {}) {
    static int counter = 0;
    Run run;
    const std::string out = workDir + "/" + name + "-" + std::to_string(++counter) + ".clock";
    std::vector<std::string> command = wrapper;
    command.push_back(selfPath());
    command.push_back("--exec");
    command.insert(command.end(), argv.begin(), argv.end());
    std::map<std::string, std::string> env = {{"DISPLAY", display},
                                              {"LD_PRELOAD", TF_BENCH_CLOCK_PATH},
                                              {"TF_BENCH_OUT", out},
                                              {"TF_BENCH_MODE", mode},
                                              {"TF_BENCH_FRAMES", std::to_string(frames)},
                                              {"TF_BENCH_WARMUP", std::to_string(warmup)}};
    for (const auto& [key, value] : extraEnv) env[key] = value;
    Child child = spawn(command, env);
    // Generous: a slow machine may take seconds per frame.
    const auto start = std::chrono::steady_clock::now();
    const double limit = 120.0 + 5.0 * double(frames + warmup);
    while (!exists(out)) {
        if (!running(child)) break;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exists(out)) {
        killChild(child);
        fail(name + ": no frame record (status " + std::to_string(child.status) + ")\nstderr:\n" +
             readFile(child.errPath));
        return run;
    }
    // Its window: the title, or the title with the frame rate after it.
    const unsigned long window = findWindow(display, title, 30);
    if (window != 0) sendCloseRequest(display, window);
    if (!waitFor(child, 60)) {
        if (window != 0) sendInput(display, window, "windowfocus --sync WIN key Escape");
        if (!waitFor(child, 30)) killChild(child);
    }
    run.status = child.status;
    run.record = parseRecord(out);
    run.record.stdoutText = readFile(child.outPath);
    if (child.status != 0) {
        fail(name + ": exit status " + std::to_string(child.status) + " after the close request\nstderr:\n" +
             readFile(child.errPath));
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

// ---- 1 and 3: frame rate, side by side with the yardstick ------------------
struct RateResult {
    double programMs = NAN, yardstickMs = NAN;
    std::string report;
    std::vector<ClockRecord> program, yardstick;  // every clock run, for the start-up figures
    bool ok = false;
};

RateResult measureRates(const Settings& s) {
    RateResult result;
    std::vector<double> programTimes, yardstickTimes;
    std::vector<double> roundRatios;
    for (int round = 0; round < s.rounds; ++round) {
        Run program = runWithClock("program", {target.path}, target.title, "clock", s.frames, s.warmup);
        Run yardstick = runWithClock("yardstick", {target.yardstick}, target.yardstickTitle, "clock", s.frames,
                                     s.warmup);
        if (!program.ok || !yardstick.ok) return result;
        if (round == 0) result.report = program.record.stdoutText;
        result.program.push_back(program.record);
        result.yardstick.push_back(yardstick.record);
        const std::vector<double> p = frameTimesMs(program.record);
        const std::vector<double> y = frameTimesMs(yardstick.record);
        programTimes.insert(programTimes.end(), p.begin(), p.end());
        yardstickTimes.insert(yardstickTimes.end(), y.begin(), y.end());
        roundRatios.push_back(median(y) / median(p));
    }
    const FrameStats ps = stats(programTimes);
    const FrameStats ys = stats(yardstickTimes);
    std::printf("\n== 1. Frame rate (unmodified binary; frame clock around SDL_GL_SwapWindow; %d round%s of %ld frames "
                "after %ld warm-up frames, program and yardstick alternating)\n",
                s.rounds, s.rounds == 1 ? "" : "s", s.frames, s.warmup);
    printStats("program frame time:", ps);
    printStats("yardstick frame time:", ys);
    const double ratio = ys.medianMs / ps.medianMs;
    std::printf("\n== 3. Against the yardstick (same frame clock, same display, runs alternating)\n");
    std::printf("fps ratio program/yardstick: %.3f (median frame times pooled over all rounds); per round:", ratio);
    for (double r : roundRatios) std::printf(" %.3f", r);
    std::printf("; median of the rounds %.3f\n", median(roundRatios));
    std::printf("verdict: the program reaches %.3f of the yardstick's frame rate: target 0.97 %s\n", ratio,
                ratio >= 0.97 ? "met" : "NOT met");
    result.programMs = ps.medianMs;
    result.yardstickMs = ys.medianMs;
    result.ok = std::isfinite(ratio);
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

bool yardstickPasses(long particles, long frames, long warmup, const std::string& name, PassSamples* samples) {
    const std::string out = workDir + "/" + name + ".passes";
    Child child = spawn({target.yardstick, "--breakdown", "--particles", std::to_string(particles), "--frames",
                         std::to_string(frames), "--warmup", std::to_string(warmup), "--out", out},
                        // Sanitized builds: the probe keeps the yardstick's modules mapped for
                        // LeakSanitizer (spawn puts the ASan runtime in front of it).
                        {{"DISPLAY", display}, {"LD_PRELOAD", sanitizedBuild() ? probePath() : "<unset>"}});
    if (!waitFor(child, 120.0 + 20.0 * double(frames + warmup))) {
        killChild(child);
        fail(name + ": yardstick did not end");
        return false;
    }
    if (child.status != 0 || !exists(out)) {
        fail(name + ": yardstick exit status " + std::to_string(child.status) + "\n" + readFile(child.errPath));
        return false;
    }
    long timed = 0;
    for (const std::string& line : splitLines(readFile(out))) {
        const std::vector<std::string> w = words(line);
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
                "frame time; %d round%s of %ld frames, program and yardstick alternating; medians)\n",
                s.breakdownRounds, s.breakdownRounds == 1 ? "" : "s", s.breakdownFrames);
    PassSamples programSamples, yardstickSamples;
    for (int round = 0; round < s.breakdownRounds; ++round) {
        Run run = runWithClock("breakdown", {target.path}, target.title, "breakdown", s.breakdownFrames, s.warmup);
        if (!run.ok) return false;
        addPasses(run.record, &programSamples);
        if (!yardstickPasses(target.particles, s.breakdownFrames, s.warmup,
                             "breakdown-yardstick-" + std::to_string(round), &yardstickSamples))
            return false;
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
    Run run = runWithClock(label, {exe}, title, "cpu", s.cpuFrames, s.warmup);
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
                "glFinish around each pass, medians)\n",
                target.name.c_str());
    std::printf("%10s %12s %12s %12s %12s %16s %16s\n", "particles", "feedback ms", "draw ms", "present ms",
                "frame ms", "feedback ns/pt", "draw ns/pt");
    std::ostringstream data;
    bool ok = true;
    for (const auto& [count, frames] : s.scaling) {
        PassSamples samples;
        const bool measured = yardstickPasses(count, frames, s.smoke ? 2 : 3,
                                              "scaling-" + target.name + "-" + std::to_string(count), &samples);
        const Passes p = samples.medians();
        if (!measured || !(p.draw > 0)) {
            ok = false;
            continue;
        }
        std::printf("scaling N=%-8ld %12.3f %12.3f %12.3f %12.3f %16.2f %16.2f\n", count, p.feedback, p.draw,
                    p.present, p.frame, p.feedback * 1e6 / count, p.draw * 1e6 / count);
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
    Run run = runWithClock(label, {exe}, title, "alloc", s.allocFrames, s.warmup);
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

    // A GL trace of a few frames, after the first.
    const std::string trace = workDir + "/frames.trace";
    std::vector<std::string> tracer;
    std::map<std::string, std::string> traceEnv = {{"LD_PRELOAD", TF_BENCH_CLOCK_PATH}};
    traceUnderApitrace(trace, &tracer, &traceEnv);
    Run traced = runWithClock("trace", {target.path}, target.title, "clock", s.traceFrames, 2, tracer, traceEnv);
    if (!traced.ok) return false;
    std::string dump;
    if (shell("apitrace dump --color=never '" + trace + "'", &dump) != 0) {
        fail("apitrace dump failed");
        return false;
    }
    static const std::regex callPattern(R"(^\d+ (\w+)\()");
    static const std::regex forbidden(
        R"(^(glReadPixels|glReadnPixels.*|glGetBufferSubData.*|glMapBuffer.*|glMapNamedBuffer.*|glFinish|glGetError|glClientWaitSync|glFenceSync|glGetTexImage)$)");
    long swaps = 0, perFrameCalls = 0;
    std::map<std::string, long> forbiddenCalls;
    std::vector<long> callsPerFrame;
    for (const std::string& line : splitLines(dump)) {
        std::smatch m;
        if (!std::regex_search(line, m, callPattern)) continue;
        const std::string name = m[1];
        if (name == "glXSwapBuffers") {
            if (swaps > 0) callsPerFrame.push_back(perFrameCalls);
            ++swaps;
            perFrameCalls = 0;
            continue;
        }
        if (swaps == 0) continue;  // start-up
        ++perFrameCalls;
        if (std::regex_match(name, forbidden)) ++forbiddenCalls[name];
    }
    if (callsPerFrame.size() < 2) {
        fail("trace: fewer than 3 frames in the trace");
        return false;
    }
    std::printf("trace per frame: %zu frames after the first, GL calls per frame:", callsPerFrame.size());
    for (long c : callsPerFrame) std::printf(" %ld", c);
    long bad = 0;
    for (const auto& [name, count] : forbiddenCalls) bad += count;
    std::printf("; read-back/map/finish/error calls: %ld", bad);
    for (const auto& [name, count] : forbiddenCalls) std::printf(" %s x%ld", name.c_str(), count);
    std::printf("\nverdict: %s%s\n",
                bad == 0 && ownAllocs == 0 ? "no heap allocation from the program's code and no "
                                             "read-back, mapping, finish or error poll per frame"
                                           : "per-frame work found (see above)",
                counted ? "" : " (heap allocations not counted)");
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
        std::string out;
        if (shell("'" + t.yardstick + "' --describe", &out) != 0)
            throw std::runtime_error(t.yardstick + " --describe failed");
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

// Sections 1 to 6 for one program.
bool benchProgram(const Settings& s) {
    std::printf("\n#### %s: %ld particles, window \"%s\", beside tf-yardstick-%s\n", target.name.c_str(),
                target.particles, target.title.c_str(), target.name.c_str());
    std::fflush(stdout);
    const RateResult rates = measureRates(s);
    if (!rates.ok) return false;
    std::string cpu;
    shell("grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'", &cpu);
    cpu.erase(cpu.find_last_not_of('\n') + 1);
    std::printf("machine: %ld cores, %s\n", sysconf(_SC_NPROCESSORS_ONLN), cpu.c_str());
    std::printf("driver: %s; %s\n", reportEntry(rates.report, "OpenGL-renderer:").c_str(),
                reportEntry(rates.report, "OpenGL-version:").c_str());
    std::fflush(stdout);

    Passes programPasses, yardstickPassesAtCount;
    if (!measureBreakdown(s, &programPasses, &yardstickPassesAtCount)) return false;
    if (!measureCpu(s)) return false;
    std::fflush(stdout);

    std::printf("\n== 4. Start-up (from the launcher's clock just before exec to the return of the first swap; "
                "marks at the preload's load, SDL_Init, IMG_Init, SDL_CreateWindow, SDL_GL_CreateContext, glewInit, the first "
                "glCreateShader, the last glLinkProgram, the first glDrawArrays and the first swap)\n");
    printStartup("startup program:", rates.program);
    printStartup("startup yardstick:", rates.yardstick);
    std::fflush(stdout);

    if (!measureScaling(s, programPasses)) return false;
    std::fflush(stdout);
    return measureAllocations(s);
}

int bench(const Settings& s) {
    secondsSinceStart();
    // The raw records go to --data, or to the test support's temporary
    // folder, which is removed when tf-bench ends.
    workDir = s.dataDir.empty() ? tempDir() + "/bench" : s.dataDir;
    shell("mkdir -p '" + workDir + "'");
    const std::vector<Target> targets = buildTargets(s.only);

    const char* existing = std::getenv("DISPLAY");
    display = existing && *existing && !s.privateDisplay ? existing : startXvfb(1920, 1080);
    std::printf("tf-bench%s on display %s: %zu program%s\n", s.smoke ? " (smoke)" : "", display.c_str(),
                targets.size(), targets.size() == 1 ? "" : "s");
    std::fflush(stdout);

    for (const Target& t : targets) {
        target = t;
        if (!benchProgram(s)) return 1;
    }
    if (!plotScaling(s)) return 1;
    std::printf("\nbench done in %.1f s: %d failure%s\n", secondsSinceStart(), failures, failures == 1 ? "" : "s");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Launcher: the clock of exec time for the start-up figures.
    if (argc >= 3 && std::strcmp(argv[1], "--exec") == 0) {
        setenv("TF_BENCH_T0", std::to_string(nowNs()).c_str(), 1);
        execv(argv[2], argv + 2);
        std::perror("tf-bench: exec");
        return 127;
    }
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") s.smoke = true;
        else if (arg == "--plot" && i + 1 < argc) s.plotPath = argv[++i];
        else if (arg == "--data" && i + 1 < argc) s.dataDir = argv[++i];
        else if (arg == "--xvfb") s.privateDisplay = true;
        else if (arg == "--program" && i + 1 < argc) s.only = argv[++i];
        else {
            std::fprintf(stderr, "usage: tf-bench [--smoke] [--xvfb] [--plot PNG] [--data DIR] [--program NAME]\n");
            return 2;
        }
    }
    if (s.smoke) {
        s.rounds = 1;
        s.breakdownRounds = 1;
        s.frames = 20;
        s.warmup = 3;
        s.breakdownFrames = 10;
        s.cpuFrames = 10;
        s.allocFrames = 10;
        s.traceFrames = 3;
        s.scaling = {{10000, 10}, {50000, 10}};
    }
    try {
        return bench(s);
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        return 1;
    }
}

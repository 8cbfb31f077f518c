#include "robust.h"

#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

std::string spyPath() { return TF_SPY_PATH; }
std::string sdlVideoInitPath() { return TF_SDL_VIDEO_INIT_PATH; }

ProgramRun::ProgramRun(ProgramRun&& other) noexcept
    : child(other.child), probeLog(std::move(other.probeLog)), spyLog(std::move(other.spyLog)) {
    other.child = Child();
}

ProgramRun& ProgramRun::operator=(ProgramRun&& other) noexcept {
    if (this != &other) {
        killChild(child);
        child = other.child;
        probeLog = std::move(other.probeLog);
        spyLog = std::move(other.spyLog);
        other.child = Child();
    }
    return *this;
}

ProgramRun::~ProgramRun() { killChild(child); }

ProgramRun startProgram(const std::string& tag, const Env& env) {
    static int runs = 0;  // each run its own logs, also within one test process
    ProgramRun run;
    const std::string base = tempDir() + "/" + tag + "-" + std::to_string(++runs);
    run.probeLog = base + ".probe.log";
    run.spyLog = base + ".spy.log";
    Env all = env;
    all["LD_PRELOAD"] = spyPath() + ":" + probePath();
    all["TF_PROBE_LOG"] = run.probeLog;
    all["TF_PROBE_RECORDS"] = "1";
    all["TF_SPY_LOG"] = run.spyLog;
    run.child = spawn({programPath()}, all);
    return run;
}

std::vector<ProbeFrame> readProbeLog(const std::string& path) {
    std::vector<ProbeFrame> frames;
    for (const std::string& line : splitLines(readFile(path))) {
        ProbeFrame f;
        char first[64], last[64];
        if (std::sscanf(line.c_str(), "frame %ld %lf error %x records %63s %63s", &f.frame, &f.seconds, &f.error,
                        first, last) != 5)
            continue;  // a line still being written
        f.first = first;
        f.last = last;
        frames.push_back(f);
    }
    return frames;
}

static bool parsePair(const std::string& value, float out[2]) {
    if (value == "-") return false;
    const size_t comma = value.find(',');
    out[0] = std::strtof(value.c_str(), nullptr);
    out[1] = comma == std::string::npos ? 0.0f : std::strtof(value.c_str() + comma + 1, nullptr);
    return true;
}

SpyLog readSpyLog(const std::string& path) {
    SpyLog log;
    for (const std::string& line : splitLines(readFile(path))) {
        if (line.rfind("driver=", 0) == 0) {
            log.header = line;
            continue;
        }
        if (line.rfind("frame=", 0) != 0 || line.find(" lastvp=") == std::string::npos) continue;
        SpyFrame f;
        f.text = line;
        std::istringstream in(line);
        std::string token;
        while (in >> token) {
            const size_t eq = token.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = token.substr(0, eq), value = token.substr(eq + 1);
            float pair[2];
            if (key == "frame") {
                f.frame = std::strtol(value.c_str(), nullptr, 10);
            } else if (key == "tick") {
                f.hasTick = value != "-";
                f.tick = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            } else if (key == "vp") {
                std::sscanf(value.c_str(), "%d,%d,%d,%d", &f.viewport[0], &f.viewport[1], &f.viewport[2],
                            &f.viewport[3]);
            } else if (key == "ftime") {
                f.hasFeedbackTime = parsePair(value, pair);
                f.feedbackTime = pair[0];
            } else if (key == "rtime") {
                f.hasRenderTime = parsePair(value, pair);
                f.renderTime = pair[0];
            } else if (key == "fres") {
                f.hasFeedbackResolution = parsePair(value, f.feedbackResolution);
            } else if (key == "rres") {
                f.hasRenderResolution = parsePair(value, f.renderResolution);
            } else if (key == "fmouse") {
                f.hasFeedbackMouse = parsePair(value, f.feedbackMouse);
            } else if (key == "rmouse") {
                f.hasRenderMouse = parsePair(value, f.renderMouse);
            }
        }
        log.frames.push_back(f);
    }
    return log;
}

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (condition()) return true;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool waitForFrames(ProgramRun& run, size_t count, double seconds) {
    return waitUntil([&] { return !running(run.child) || readProbeLog(run.probeLog).size() >= count; }, seconds) &&
           readProbeLog(run.probeLog).size() >= count;
}

static std::string formatRecord(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

float expectedRecord(long frames) {
    volatile float sum = 0.0f;  // kept in single precision after every step
    for (long i = 0; i < frames; ++i) sum = sum + 0.01f;
    return sum;
}

bool recordIs(const std::string& text, float value) {
    char* end = nullptr;
    const float parsed = std::strtof(text.c_str(), &end);
    return (end != text.c_str() && *end == '\0' && parsed == value) || text == formatRecord(value);
}

static std::string full(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string checkRecords(const std::vector<ProbeFrame>& frames, bool allowResets, std::vector<long>* resets) {
    const float oneStep = expectedRecord(1);
    volatile float sum = 0.0f;
    long since = 0;  // frames since the start or the last reset
    for (const ProbeFrame& f : frames) {
        std::ostringstream where;
        where << "frame " << f.frame << " (" << since << " frames since the last start or reset): ";
        if (f.first != f.last) return where.str() + "record 0 is " + f.first + " but record 49999 is " + f.last;
        const float advanced = sum + 0.01f;
        if (recordIs(f.first, advanced)) {
            sum = advanced;
            ++since;
        } else if (allowResets && recordIs(f.first, oneStep)) {
            sum = oneStep;
            since = 1;
            if (resets) resets->push_back(f.frame);
        } else {
            return where.str() + "expected record " + full(advanced) +
                   (allowResets ? " (or " + full(oneStep) + " after a reset)" : "") + ", got " + f.first;
        }
    }
    return "";
}

std::string tail(const std::string& path, size_t maxBytes) {
    const std::string text = readFile(path);
    return text.size() <= maxBytes ? text : "..." + text.substr(text.size() - maxBytes);
}

// A window that is gone (the program crashed or ended) must fail the test
// through its checks, not end the test process in Xlib's default handler.
static int ignoreXError(Display*, XErrorEvent*) { return 0; }

XInput::XInput(const std::string& display) {
    XSetErrorHandler(ignoreXError);
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) throw std::runtime_error("cannot open display " + display);
    library_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (library_ == nullptr) throw std::runtime_error(std::string("cannot load libXtst.so.6: ") + dlerror());
    fakeMotion_ = reinterpret_cast<decltype(fakeMotion_)>(dlsym(library_, "XTestFakeMotionEvent"));
    fakeButton_ = reinterpret_cast<decltype(fakeButton_)>(dlsym(library_, "XTestFakeButtonEvent"));
    fakeKey_ = reinterpret_cast<decltype(fakeKey_)>(dlsym(library_, "XTestFakeKeyEvent"));
    if (!fakeMotion_ || !fakeButton_ || !fakeKey_) throw std::runtime_error("libXtst.so.6 lacks the XTestFake calls");
}

XInput::~XInput() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    if (library_ != nullptr) dlclose(library_);
}

void XInput::motion(int rootX, int rootY) { fakeMotion_(dpy_, DefaultScreen(dpy_), rootX, rootY, CurrentTime); }

void XInput::button(unsigned int button, bool press) { fakeButton_(dpy_, button, press ? True : False, CurrentTime); }

void XInput::key(const char* keysymName, bool press) {
    const KeySym sym = XStringToKeysym(keysymName);
    const KeyCode code = XKeysymToKeycode(dpy_, sym);
    if (sym == NoSymbol || code == 0) throw std::runtime_error(std::string("no key code for ") + keysymName);
    fakeKey_(dpy_, code, press ? True : False, CurrentTime);
}

void XInput::tap(const char* keysymName) {
    key(keysymName, true);
    key(keysymName, false);
}

void XInput::resize(unsigned long window, unsigned int width, unsigned int height) {
    XResizeWindow(dpy_, window, width, height);
}

void XInput::focus(unsigned long window) {
    XRaiseWindow(dpy_, window);
    XSetInputFocus(dpy_, window, RevertToParent, CurrentTime);
    XSync(dpy_, False);
}

void XInput::flush() { XFlush(dpy_); }

void XInput::sync() { XSync(dpy_, False); }

void XInput::origin(unsigned long window, int* x, int* y) {
    Window child;
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
}

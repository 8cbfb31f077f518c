#include "hostile.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "effect.h"

std::string hostileProbePath() { return TF_HOSTILE_PROBE_PATH; }
std::string launcherPath() { return TF_LAUNCH_PATH; }
std::string decoderPath() { return TF_DECODE_PATH; }

HostileRun::HostileRun(HostileRun&& other) noexcept
    : child(other.child), probeLog(std::move(other.probeLog)), hostileLog(std::move(other.hostileLog)) {
    other.child = Child();
}

HostileRun& HostileRun::operator=(HostileRun&& other) noexcept {
    if (this != &other) {
        killChild(child);
        child = other.child;
        probeLog = std::move(other.probeLog);
        hostileLog = std::move(other.hostileLog);
        other.child = Child();
    }
    return *this;
}

HostileRun::~HostileRun() { killChild(child); }

HostileRun startRun(const Env& env, const std::string& launch) {
    static int runs = 0;
    HostileRun run;
    const std::string base = tempDir() + "/hostile-" + std::to_string(++runs);
    run.probeLog = base + ".probe.log";
    run.hostileLog = base + ".hostile.log";
    Env all = env;
    all["LD_PRELOAD"] = hostileProbePath() + ":" + probePath();
    all["TF_PROBE_LOG"] = run.probeLog;
    all["TF_HOSTILE_LOG"] = run.hostileLog;
    if (launch.empty())
        run.child = spawn({programPath()}, all);
    else
        run.child = spawn({launcherPath(), launch, programPath()}, all);
    return run;
}

std::vector<HostileFrame> readHostileFrames(const std::string& path) {
    std::vector<HostileFrame> frames;
    for (const std::string& line : splitLines(readFile(path))) {
        HostileFrame f;
        char source[32];
        if (std::sscanf(line.c_str(), "frame %ld source %16s mouse %f %f", &f.frame, source, &f.mouse[0],
                        &f.mouse[1]) != 4)
            continue;
        f.source = source;
        frames.push_back(f);
    }
    return frames;
}

std::vector<unsigned> readAttributeErrors(const std::string& path) {
    std::vector<unsigned> errors;
    for (const std::string& line : splitLines(readFile(path))) {
        unsigned error = 0;
        if (std::sscanf(line.c_str(), "attribute error %x", &error) == 1) errors.push_back(error);
    }
    return errors;
}

std::vector<unsigned> readProbeErrors(const std::string& path) {
    std::vector<unsigned> errors;
    for (const std::string& line : splitLines(readFile(path))) {
        long frame = 0;
        double seconds = 0;
        unsigned error = 0;
        if (std::sscanf(line.c_str(), "frame %ld %lf error %x", &frame, &seconds, &error) == 3)
            errors.push_back(error);
    }
    return errors;
}

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (condition()) return true;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

size_t frameCount(const HostileRun& run) { return readHostileFrames(run.hostileLog).size(); }

bool waitForFrames(HostileRun& run, size_t count, double seconds) {
    return waitUntil([&] { return !running(run.child) || frameCount(run) >= count; }, seconds) &&
           frameCount(run) >= count;
}

std::string initialDataHash() {
    std::vector<Particle> records(kParticleCount);
    initialParticles(records.data(), kParticleCount);
    const auto* bytes = reinterpret_cast<const unsigned char*>(records.data());
    std::uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < records.size() * sizeof(Particle); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

long residentBytes(pid_t pid) {
    long size = 0, resident = 0;
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (file == nullptr) return -1;
    if (std::fscanf(file, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(file);
    return resident < 0 ? -1 : resident * 4096;
}

std::string tail(const std::string& path, size_t maxBytes) {
    const std::string text = readFile(path);
    return text.size() <= maxBytes ? text : "..." + text.substr(text.size() - maxBytes);
}

std::string lastLine(const std::string& path) {
    const std::vector<std::string> lines = splitLines(readFile(path));
    return lines.empty() ? "" : lines.back();
}

// A window that is gone must fail the test through its checks, not end the
// test process in Xlib's default handler.
static int ignoreXError(Display*, XErrorEvent*) { return 0; }

XClient::XClient(const std::string& display) {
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

XClient::~XClient() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    if (library_ != nullptr) dlclose(library_);
}

void XClient::motion(int rootX, int rootY) { fakeMotion_(dpy_, DefaultScreen(dpy_), rootX, rootY, CurrentTime); }
void XClient::button(unsigned int button, bool press) { fakeButton_(dpy_, button, press ? True : False, CurrentTime); }
void XClient::keycode(unsigned int code, bool press) { fakeKey_(dpy_, code, press ? True : False, CurrentTime); }

unsigned int XClient::keycodeOf(const char* keysymName) {
    const KeySym sym = XStringToKeysym(keysymName);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (code == 0) throw std::runtime_error(std::string("no key code for ") + keysymName);
    return code;
}

void XClient::resize(unsigned long window, unsigned int width, unsigned int height) {
    XResizeWindow(dpy_, window, width, height);
}

void XClient::move(unsigned long window, int x, int y) { XMoveWindow(dpy_, window, x, y); }

void XClient::geometry(unsigned long window, int* x, int* y, unsigned int* width, unsigned int* height) {
    Window root, child;
    int wx = 0, wy = 0;
    unsigned int border = 0, depth = 0;
    *width = *height = 0;
    XGetGeometry(dpy_, window, &root, &wx, &wy, width, height, &border, &depth);
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
}

void XClient::focus(unsigned long window) {
    XRaiseWindow(dpy_, window);
    XSetInputFocus(dpy_, window, RevertToParent, CurrentTime);
    XSync(dpy_, False);
}

void XClient::flush() { XFlush(dpy_); }
void XClient::sync() { XSync(dpy_, False); }

void XClient::remapKey(unsigned int code, const char* keysymName) {
    int perCode = 0;
    KeySym* old = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(code), 1, &perCode);
    if (old != nullptr) XFree(old);
    if (perCode <= 0) perCode = 1;
    std::vector<KeySym> syms(static_cast<size_t>(perCode), XStringToKeysym(keysymName));
    XChangeKeyboardMapping(dpy_, static_cast<int>(code), perCode, syms.data(), 1);
    XSync(dpy_, False);
}

bool XClient::drop(unsigned long window, int x, int y, const std::vector<std::string>& uris, double seconds) {
    auto atom = [&](const char* name) { return XInternAtom(dpy_, name, False); };
    const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), dropAtom = atom("XdndDrop"),
               finished = atom("XdndFinished"), selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
               uriList = atom("text/uri-list"), leave = atom("XdndLeave");
    if (source_ == 0) {
        source_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy_, source_, PropertyChangeMask);
    }
    XSetSelectionOwner(dpy_, selection, source_, CurrentTime);
    std::string list;
    for (const std::string& uri : uris) list += uri + "\r\n";

    auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = dpy_;
        e.xclient.window = window;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source_);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(dpy_, window, False, NoEventMask, &e);
    };
    send(enter, 5L << 24, static_cast<long>(uriList), 0, 0);
    send(position, 0, (long(x) << 16) | (y & 0xFFFF), CurrentTime, static_cast<long>(copy));
    send(dropAtom, 0, CurrentTime, 0, 0);
    XFlush(dpy_);

    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = dpy_;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == uriList && r.property != None) {
                    XChangeProperty(dpy_, r.requestor, r.property, uriList, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
                XFlush(dpy_);
            } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    send(leave, 0, 0, 0, 0);
    XFlush(dpy_);
    return false;
}

#include "testsupport.h"

#include <GL/glew.h>
#include <SDL.h>
#include <SDL_image.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

std::string probePath() { return TF_PROBE_PATH; }

#ifdef TF_SANITIZED
bool sanitizedBuild() { return true; }
std::string asanRuntimePath() { return TF_ASAN_RUNTIME; }
static std::string programLsanOptions() { return TF_PROGRAM_LSAN_OPTIONS; }
std::string apitraceGlxWrapperPath() { return TF_APITRACE_GLX_WRAPPER; }

// Sanitized test processes keep every module mapped, as the probe does for
// the program with TF_PROBE_KEEP_MODULES: Mesa and libglvnd unload theirs at
// exit, and LeakSanitizer would then report what those modules still point
// to as leaks from "<unknown module>". Defined in (and exported from) the
// executable, this comes before the ASan runtime's dlclose.
extern "C" int dlclose(void*) { return 0; }
#else
bool sanitizedBuild() { return false; }
std::string asanRuntimePath() { return ""; }
static std::string programLsanOptions() { return ""; }
std::string apitraceGlxWrapperPath() { return ""; }
#endif

static std::vector<std::string> childErrorPathList;
const std::vector<std::string>& childErrorPaths() { return childErrorPathList; }

void allowSanitizerReport(const Child& child) {
    for (auto it = childErrorPathList.begin(); it != childErrorPathList.end();)
        it = *it == child.errPath ? childErrorPathList.erase(it) : it + 1;
}

static std::vector<pid_t> serversToKill;
static std::string tempDirPath;
static bool (*testFailed)() = nullptr;

void keepTempDirWhen(bool (*failed)()) { testFailed = failed; }

static void cleanUp() {
    for (pid_t pid : serversToKill) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    serversToKill.clear();
    if (tempDirPath.empty()) return;
    // A failed test keeps its files: its messages name them.
    if (std::getenv("TF_KEEP_TEMP") != nullptr || (testFailed != nullptr && testFailed()))
        std::fprintf(stderr, "test files kept in %s\n", tempDirPath.c_str());
    else
        shell("rm -rf '" + tempDirPath + "'");
}

static void registerCleanUp() {
    static bool registered = false;
    if (!registered) {
        std::atexit(cleanUp);
        registered = true;
    }
}

std::string tempDir() {
    if (tempDirPath.empty()) {
        char pattern[] = "/tmp/tf-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        tempDirPath = pattern;
        registerCleanUp();
    }
    return tempDirPath;
}

static double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A child that outlives a test process killed by a time-out would run on
// and hold its CPU: the kernel kills it when its parent goes.
static void dieWithParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent went before the request
}

std::string startXvfb(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setsid();  // keep the terminal's signals away from the server
        dieWithParent(parent);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    registerCleanUp();
    serversToKill.push_back(pid);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not report a display");
    return ":" + number;
}

// A sanitized program of this build with libraries in LD_PRELOAD must load
// the ASan runtime before them ("ASan runtime does not come first"
// otherwise), and the probe keeps its modules for LeakSanitizer: the runtime
// goes first, the requested libraries follow, then the probe (unless already
// there) with TF_PROBE_KEEP_MODULES=1. This applies to the program always,
// and to the build's other binaries when they get a preload: without one,
// the preload would pass on to the plain tools they run (Xvfb, apitrace).
static std::map<std::string, std::string> sanitizedEnv(const std::vector<std::string>& argv,
                                                       std::map<std::string, std::string> env) {
    const std::string buildDir = std::string(TF_BUILD_DIR) + "/";
    if (!sanitizedBuild() || argv.empty() || argv[0].rfind(buildDir, 0) != 0) return env;
    // LeakSanitizer checks the program whether or not it checks the test
    // process (tests/CMakeLists.txt), unless the test sets options of its own.
    env.emplace("LSAN_OPTIONS", programLsanOptions());
    std::string preload;
    const auto given = env.find("LD_PRELOAD");
    if (given != env.end())
        preload = given->second == "<unset>" ? "" : given->second;
    else if (const char* inherited = std::getenv("LD_PRELOAD"))
        preload = inherited;
    if (preload.empty() && argv[0] != programPath()) return env;
    std::vector<std::string> libraries;
    for (size_t start = 0; start <= preload.size();) {
        size_t end = preload.find_first_of(": ", start);
        if (end == std::string::npos) end = preload.size();
        if (end > start) libraries.push_back(preload.substr(start, end - start));
        start = end + 1;
    }
    std::string result = asanRuntimePath();
    bool probe = false;
    for (const std::string& library : libraries) {
        if (library == asanRuntimePath()) continue;
        probe = probe || library == probePath();
        result += ":" + library;
    }
    if (!probe) result += ":" + probePath();
    env["LD_PRELOAD"] = result;
    env.emplace("TF_PROBE_KEEP_MODULES", "1");
    return env;
}

void traceUnderApitrace(const std::string& tracePath, std::vector<std::string>* argv,
                        std::map<std::string, std::string>* env) {
    if (sanitizedBuild()) {
        // `apitrace trace` puts its wrapper in front of LD_PRELOAD, where a
        // sanitized program refuses it (the ASan runtime must come first),
        // and the tracer is no program of ours to run under ASan. So do what
        // it does, with the wrapper behind the runtime (spawn puts that
        // first): preload glxtrace.so and name the trace in TRACE_FILE.
        const auto preload = env->find("LD_PRELOAD");
        const std::string rest = preload != env->end() && preload->second != "<unset>" ? ":" + preload->second : "";
        (*env)["LD_PRELOAD"] = apitraceGlxWrapperPath() + rest;
        (*env)["TRACE_FILE"] = tracePath;
    } else {
        argv->insert(argv->end(), {"apitrace", "trace", "-o", tracePath});
    }
}

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& requested) {
    static int counter = 0;
    Child child;
    const std::string base = tempDir() + "/child-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    child.outPath = base + ".out";
    child.errPath = base + ".err";
    childErrorPathList.push_back(child.errPath);
    const std::map<std::string, std::string> env = sanitizedEnv(argv, requested);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dieWithParent(parent);
        for (const auto& [name, value] : env) {
            if (value == "<unset>")
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(child.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(child.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    child.pid = pid;
    return child;
}

static bool reap(Child& child, int options) {
    if (child.ended) return true;
    int status = 0;
    const pid_t r = waitpid(child.pid, &status, options);
    if (r != child.pid) return false;
    child.ended = true;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool waitFor(Child& child, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!reap(child, WNOHANG)) {
        if (secondsSince(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void killChild(Child& child) {
    if (child.pid <= 0 || child.ended) return;
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
    reap(child, 0);
}

void sendSignal(const Child& child, int signal) { kill(child.pid, signal); }

bool running(Child& child) { return !reap(child, WNOHANG); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

OwnXvfb::~OwnXvfb() { killChild(child); }

std::unique_ptr<OwnXvfb> startOwnXvfb(int width, int height) {
    auto x = std::make_unique<OwnXvfb>();
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    x->child = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    if (!waitForOutput(x->child, "\n", 30)) return nullptr;
    std::string number = readFile(x->child.outPath);
    number = number.substr(0, number.find('\n'));
    x->display = ":" + number;
    return x;
}

bool waitForOutput(Child& child, const std::string& text, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (readFile(child.outPath).find(text) == std::string::npos) {
        if (!running(child) || secondsSince(start) > seconds) return readFile(child.outPath).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int utilsRequireLine(const std::string& condition) {
    std::ifstream source(TF_UTILS_SOURCE);
    const std::string check = "UTILS_REQUIRE(" + condition + ")";
    std::string line;
    int number = 0, found = 0, count = 0;
    while (std::getline(source, line)) {
        ++number;
        if (line.find(check) != std::string::npos) {
            found = number;
            ++count;
        }
    }
    return count == 1 ? found : -count;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

int shell(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Windows can vanish while we look at them (SDL makes and drops a helper
// window during GL set-up): an error on a window that is gone is no failure,
// where Xlib's default handler would end the whole test process.
static int ignoreXError(Display*, XErrorEvent*) { return 0; }

static Display* openDisplay(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) throw std::runtime_error("cannot open display " + display);
    XSetErrorHandler(ignoreXError);
    return dpy;
}

// The title itself, or the title followed by " - " and more (a program that
// shows its frame rate there: "Attractor - 57 fps").
static bool titleMatches(const std::string& title, const char* name) {
    const std::string text = name;
    return text == title || text.rfind(title + " - ", 0) == 0;
}

static bool hasTitle(Display* dpy, Window window, const std::string& title) {
    char* name = nullptr;
    bool match = false;
    if (XFetchName(dpy, window, &name) && name != nullptr) {
        match = titleMatches(title, name);
        XFree(name);
    }
    if (!match) {
        XTextProperty property;
        const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
        if (XGetTextProperty(dpy, window, &property, netName) && property.value != nullptr) {
            match = titleMatches(title, reinterpret_cast<const char*>(property.value));
            XFree(property.value);
        }
    }
    return match;
}

// Whether the window's _NET_WM_PID names this process.
static bool ofProcess(Display* dpy, Window window, pid_t pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    const Atom netPid = XInternAtom(dpy, "_NET_WM_PID", False);
    bool match = false;
    if (XGetWindowProperty(dpy, window, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &value) ==
            Success &&
        value != nullptr) {
        match = format == 32 && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
        XFree(value);
    }
    return match;
}

unsigned long findWindow(const std::string& display, const std::string& title, double seconds, pid_t pid) {
    Display* dpy = openDisplay(display);
    const auto start = std::chrono::steady_clock::now();
    Window found = 0;
    while (found == 0 && secondsSince(start) < seconds) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && found == 0; ++i) {
                XWindowAttributes attributes;
                if (hasTitle(dpy, children[i], title) && (pid == 0 || ofProcess(dpy, children[i], pid)) &&
                    XGetWindowAttributes(dpy, children[i], &attributes) && attributes.map_state == IsViewable)
                    found = children[i];
            }
            if (children != nullptr) XFree(children);
        }
        if (found == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(dpy);
    return found;
}

void sendCloseRequest(const std::string& display, unsigned long window) {
    Display* dpy = openDisplay(display);
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
}

std::vector<unsigned char> grabWindow(const std::string& display, unsigned long window, int* width, int* height) {
    Display* dpy = openDisplay(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(dpy, window, &attributes);
    XImage* image = XGetImage(dpy, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    std::vector<unsigned char> rgb;
    if (image != nullptr) {
        rgb.reserve(static_cast<size_t>(attributes.width) * attributes.height * 3);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
                rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
                rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
            }
        XDestroyImage(image);
    }
    *width = attributes.width;
    *height = attributes.height;
    XCloseDisplay(dpy);
    return rgb;
}

void ensureGLContext() {
    static bool ready = false;
    if (ready) return;
    setenv("DISPLAY", startXvfb(640, 480).c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(std::string("SDL_Init: ") + SDL_GetError());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window =
        SDL_CreateWindow("tests", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) throw std::runtime_error(std::string("SDL_CreateWindow: ") + SDL_GetError());
    if (SDL_GL_CreateContext(window) == nullptr)
        throw std::runtime_error(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
    if (glewInit() != GLEW_OK) throw std::runtime_error("glewInit failed");
    ready = true;
}

void ensureTextureLoading() {
    static bool ready = false;
    if (ready) return;
    ensureGLContext();
    const int formats = IMG_INIT_JPG | IMG_INIT_PNG;
    if ((IMG_Init(formats) & formats) != formats) throw std::runtime_error(std::string("IMG_Init: ") + IMG_GetError());
    ready = true;
}

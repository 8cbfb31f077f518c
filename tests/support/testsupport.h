// Shared helpers of the tests: virtual X servers, the real program as a child
// process, X windows and input, GL contexts for library tests.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Paths baked in by the build.
// The program under test and its target name ("transform-feedback",
// "attractor", ...): tests/support/program.cpp, linked per program.
std::string programPath();
std::string programName();
std::string probePath();    // the LD_PRELOAD probe library (tests/support/probe.c)
std::string tempDir();      // a fresh directory for this test process, removed at exit
// At exit tempDir() is kept (and its path printed) when `failed` says so,
// or when TF_KEEP_TEMP is set. Test executables pass "a test failed"
// (program.cpp).
void keepTempDirWhen(bool (*failed)());

// Sanitized builds (TF_SANITIZE): every binary of the build carries ASan and
// UBSan. spawn() then starts the build's own programs with the ASan runtime
// first in LD_PRELOAD and the probe keeping modules (TF_PROBE_KEEP_MODULES).
bool sanitizedBuild();
std::string asanRuntimePath();         // "" in plain builds
std::string apitraceGlxWrapperPath();  // apitrace's glxtrace.so; "" in plain builds

// Makes `argv` (what comes before the program) and `env` run the program
// under apitrace's tracer, writing `tracePath`; in sanitized builds through
// the tracer's preload behind the ASan runtime.
void traceUnderApitrace(const std::string& tracePath, std::vector<std::string>* argv,
                        std::map<std::string, std::string>* env);

// Starts an Xvfb server with one screen of the given size and returns its
// display name (":N"). The server is killed when the test process exits.
std::string startXvfb(int width = 1920, int height = 1080);

// A child process with its standard output and error going to files.
struct Child {
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
    int status = -1;  // exit status once it has ended; 128 + signal when killed by one
    bool ended = false;
};

// An Xvfb the test can end itself (by its pid, through `child`): for runs
// that lose their X server. Killed when it goes out of scope.
struct OwnXvfb {
    Child child;
    std::string display;  // ":N"
    ~OwnXvfb();
};
// Starts one (width x height x 24); nullptr when it reports no display.
std::unique_ptr<OwnXvfb> startOwnXvfb(int width, int height);

// Runs `argv` with the environment of this process changed by `env`: a value
// sets a variable, an entry whose value is "<unset>" removes it (in sanitized
// builds see sanitizedBuild() for LD_PRELOAD).
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
// Waits up to `seconds` for the child to end; false if it is still running.
bool waitFor(Child& child, double seconds);
// Kills the child (SIGKILL) if it still runs and reaps it.
void killChild(Child& child);
void sendSignal(const Child& child, int signal);
bool running(Child& child);
// The stderr files of every child spawned by this process so far, less those
// of children expected to report (allowSanitizerReport); in sanitized builds
// a report in any of them fails the test run (sanitizercheck.cpp).
const std::vector<std::string>& childErrorPaths();
void allowSanitizerReport(const Child& child);
// Waits until the child's standard output contains `text`.
bool waitForOutput(Child& child, const std::string& text, double seconds);


// The line of src/utils.cpp that checks `condition` (UTILS_REQUIRE), read
// from the source; the negated number of such checks when there is not
// exactly one.
int utilsRequireLine(const std::string& condition);

std::string readFile(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);
// Runs a shell command; returns its exit status and, in `out`, its stdout.
int shell(const std::string& command, std::string* out = nullptr);

// X11 helpers on the given display.
// The first top-level window with this title, waited for; 0 if none appears.
// A title followed by " - " and more matches too (a frame rate shown there).
// With `pid` set, only a window of that process (_NET_WM_PID, which SDL
// sets): two runs of one program have windows of the same title.
unsigned long findWindow(const std::string& display, const std::string& title, double seconds, pid_t pid = 0);
// Sends the window manager's close request (WM_DELETE_WINDOW).
void sendCloseRequest(const std::string& display, unsigned long window);
// Reads the window's pixels through the X server as rows of RGB bytes, top row first.
std::vector<unsigned char> grabWindow(const std::string& display, unsigned long window, int* width, int* height);

// Runs of the program with the probe, its tracer and display: programrun.h;
// the probe's frame log: framelog.h; apitrace dumps: tracedump.h.

// A hidden SDL window with a current OpenGL 3.0 context and loaded entry
// points, on a private Xvfb, for tests of the library. Created once.
void ensureGLContext();
// ensureGLContext(), and SDL_image with the two formats the program
// initialises (JPEG and PNG), for tests of the texture loader.
void ensureTextureLoading();

// Helpers of the hostile-input tests: the program run with the frame
// observers, their logs, and a small X client for XTest input, window
// requests, keymap changes and XDND drops.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

struct _XDisplay;
using Display = struct _XDisplay;

using Env = std::map<std::string, std::string>;

std::string hostileProbePath();
std::string launcherPath();
std::string decoderPath();

// One run of the program with the shared probe (frame log) and the hostile
// probe (source-buffer hash, mouse uniform, error flag before the report).
// Killed when it goes out of scope still running.
struct HostileRun {
    Child child;
    std::string probeLog;
    std::string hostileLog;
    HostileRun() = default;
    HostileRun(HostileRun&& other) noexcept;
    HostileRun& operator=(HostileRun&& other) noexcept;
    HostileRun(const HostileRun&) = delete;
    ~HostileRun();
};
// `launch` is empty, or a mode of the launcher (tf_launch) that starts the
// program with a closed or broken standard stream.
HostileRun startRun(const Env& env, const std::string& launch = "");

struct HostileFrame {
    long frame = 0;
    std::string source;  // hash of the drawn source buffer, 16 hex digits
    float mouse[2] = {0, 0};
};
std::vector<HostileFrame> readHostileFrames(const std::string& path);
// The error flags read before each SDL_GL_GetAttribute call.
std::vector<unsigned> readAttributeErrors(const std::string& path);
// The shared probe's frame log: the error flag of every frame.
std::vector<unsigned> readProbeErrors(const std::string& path);

bool waitUntil(const std::function<bool()>& condition, double seconds);
// At least `count` frames in the hostile log (false on time-out or when the program ended).
bool waitForFrames(HostileRun& run, size_t count, double seconds);
size_t frameCount(const HostileRun& run);

// FNV-1a over the effect's initial records: the hash a frame shows when its
// feedback pass read the initial data.
std::string initialDataHash();

// Resident set size of a process in bytes, from /proc/PID/statm.
long residentBytes(pid_t pid);

std::string tail(const std::string& path, size_t maxBytes = 2000);

// The last line of the file, "" if none.
std::string lastLine(const std::string& path);

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    void motion(int rootX, int rootY);
    void button(unsigned int button, bool press);
    void keycode(unsigned int code, bool press);
    unsigned int keycodeOf(const char* keysymName);
    void resize(unsigned long window, unsigned int width, unsigned int height);
    void move(unsigned long window, int x, int y);
    void geometry(unsigned long window, int* x, int* y, unsigned int* width, unsigned int* height);
    void focus(unsigned long window);
    void flush();
    void sync();
    // Makes `code` produce `keysymName` (all levels), as xmodmap would.
    void remapKey(unsigned int code, const char* keysymName);
    // One XDND drop of `uris` (text/uri-list) on `window` at root (x, y);
    // true when the target answered with XdndFinished within `seconds`.
    bool drop(unsigned long window, int x, int y, const std::vector<std::string>& uris, double seconds);

private:
    Display* dpy_ = nullptr;
    void* library_ = nullptr;
    unsigned long source_ = 0;  // the drag source's window
    int (*fakeMotion_)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton_)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey_)(Display*, unsigned int, int, unsigned long) = nullptr;
};

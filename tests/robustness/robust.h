// Helpers of the robustness tests: a small XTest client for fast, ordered
// input. The program runs through ProgramRun (programrun.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "programrun.h"

std::string sdlVideoInitPath();

// Xlib stays out of this header: its macros clash with GoogleTest.
struct _XDisplay;
using Display = struct _XDisplay;

using Env = std::map<std::string, std::string>;

// Real X input through the XTest extension (libXtst, loaded at run time),
// plus direct requests on the window (no window manager runs under Xvfb).
class XInput {
public:
    explicit XInput(const std::string& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    void motion(int rootX, int rootY);
    void button(unsigned int button, bool press);
    void key(const char* keysymName, bool press);
    void tap(const char* keysymName);  // press, then release
    void resize(unsigned long window, unsigned int width, unsigned int height);
    void focus(unsigned long window);
    void flush();
    void sync();
    // The window's top-left corner in root coordinates.
    void origin(unsigned long window, int* x, int* y);
    Display* display() { return dpy_; }

private:
    Display* dpy_ = nullptr;
    void* library_ = nullptr;
    int (*fakeMotion_)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton_)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey_)(Display*, unsigned int, int, unsigned long) = nullptr;
};

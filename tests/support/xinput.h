// Real X input through the XTest extension (libXtst, loaded at run time),
// direct requests on windows (no window manager runs under Xvfb), keymap
// changes and XDND drops: one small X client for the tests.
#pragma once

#include <string>
#include <vector>

// Xlib stays out of this header: its macros clash with GoogleTest.
struct _XDisplay;
using Display = struct _XDisplay;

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
    // The key code that gives `keysymName` now; throws when none does.
    unsigned int keycodeOf(const char* keysymName);
    void keycode(unsigned int code, bool press);
    // Makes `code` give `keysymName` (all levels), as xmodmap would.
    void remapKey(unsigned int code, const char* keysymName);
    // Floods, queued without a sync: `count` presses and releases of
    // `button` where the pointer is; `count` crossings, each a motion to
    // (inX, inY) inside the window and one to (outX, outY) outside it (root
    // coordinates); `count` moves of the window, each to a new position.
    void clicks(unsigned int button, int count);
    void crossings(int inX, int inY, int outX, int outY, int count);
    void moves(unsigned long window, int count);
    // Destroys the window, as another client would (xdotool windowclose).
    void destroy(unsigned long window);
    void resize(unsigned long window, unsigned int width, unsigned int height);
    void move(unsigned long window, int x, int y);
    void focus(unsigned long window);
    void flush();
    void sync();
    // The window's top-left corner in root coordinates.
    void origin(unsigned long window, int* x, int* y);
    // origin(), and the window's size.
    void geometry(unsigned long window, int* x, int* y, unsigned int* width, unsigned int* height);
    // One XDND drop of `uris` (text/uri-list) on `window` at root (x, y);
    // true when the target answered with XdndFinished within `seconds`.
    bool drop(unsigned long window, int x, int y, const std::vector<std::string>& uris, double seconds);
    Display* display() { return dpy_; }

    // A line of input steps, the way a test table writes them; the word WIN
    // stands for `window`, and so does a step's window argument:
    //   mousemove [--window W] X Y   the pointer to (X, Y) of W (of the root without --window)
    //   mousedown N | mouseup N | click N          button N
    //   key [--delay MS] [--window W] CHORD...     each chord ("space", "shift+space") pressed,
    //                                              released in reverse order: the modifiers are
    //                                              still held at the key's release
    //   keydown CHORD | keyup CHORD
    //   windowsize [--sync] W WIDTH HEIGHT           a resize request (--sync: until it is that size)
    //   windowfocus [--sync] W                       raise and focus (--sync: until it has the focus)
    // Keys go to the focused window (--window focuses W first). Returns ""
    // when every step was sent, otherwise what went wrong.
    std::string steps(unsigned long window, const std::string& line);

private:
    Display* dpy_ = nullptr;
    void* library_ = nullptr;
    unsigned long source_ = 0;  // the drag source's window
    int (*fakeMotion_)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton_)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey_)(Display*, unsigned int, int, unsigned long) = nullptr;
};

// XInput(display).steps(window, line), for a test that sends one line.
std::string sendInput(const std::string& display, unsigned long window, const std::string& line);

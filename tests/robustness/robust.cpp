/*
 * Sends real X input to one display through XTest calls looked up in libXtst at run time, next to
 * plain Xlib requests for focus, size and position. The constructor must have opened both the
 * display and the library before any call, and the object owns the two until its destructor. Input
 * is queued on the connection, so callers end a series with a flush, or a sync when the server
 * must have handled it.
 */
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

std::string sdlVideoInitPath() { return TF_SDL_VIDEO_INIT_PATH; }

// A window that is gone (the program crashed or ended) must fail the test
// through its checks, not end the test process in Xlib's default handler.
static int ignoreXError(Display*, XErrorEvent*) { return 0; }

XInput::XInput(const std::string& display) {
    // The handler is process-wide and stays installed after this object is gone.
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

// The display closes first, because extension libraries hook into XCloseDisplay and their code
// must still be loaded then.
XInput::~XInput() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    if (library_ != nullptr) dlclose(library_);
}

void XInput::motion(int rootX, int rootY) { fakeMotion_(dpy_, DefaultScreen(dpy_), rootX, rootY, CurrentTime); }

void XInput::button(unsigned int button, bool press) { fakeButton_(dpy_, button, press ? True : False, CurrentTime); }

void XInput::key(const char* keysymName, bool press) {
    const KeySym sym = XStringToKeysym(keysymName);
    const KeyCode code = XKeysymToKeycode(dpy_, sym);
    // Throws before anything is sent, so a missing key cannot pass as a silent no-op.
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
    // Waits until the server has handled the focus change, so that keys sent next go to this
    // window.
    XSync(dpy_, False);
}

void XInput::flush() { XFlush(dpy_); }

void XInput::sync() { XSync(dpy_, False); }

void XInput::origin(unsigned long window, int* x, int* y) {
    Window child;
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
}

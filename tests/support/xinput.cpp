#include "xinput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <stdexcept>
#include <thread>

// A window that is gone must fail the test through its checks, not end the
// test process in Xlib's default handler.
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
void XInput::keycode(unsigned int code, bool press) { fakeKey_(dpy_, code, press ? True : False, CurrentTime); }

void XInput::key(const char* keysymName, bool press) { keycode(keycodeOf(keysymName), press); }

void XInput::tap(const char* keysymName) {
    key(keysymName, true);
    key(keysymName, false);
}

unsigned int XInput::keycodeOf(const char* keysymName) {
    const KeySym sym = XStringToKeysym(keysymName);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (code == 0) throw std::runtime_error(std::string("no key code for ") + keysymName);
    return code;
}

void XInput::clicks(unsigned int b, int count) {
    for (int i = 0; i < count; ++i) {
        button(b, true);
        button(b, false);
    }
}

void XInput::crossings(int inX, int inY, int outX, int outY, int count) {
    for (int i = 0; i < count; ++i) {
        motion(inX, inY);
        motion(outX, outY);
    }
}

void XInput::moves(unsigned long window, int count) {
    for (int i = 0; i < count; ++i) XMoveWindow(dpy_, window, 10 + i % 200, 10 + i / 200 % 200);
}

void XInput::destroy(unsigned long window) { XDestroyWindow(dpy_, window); }

void XInput::resize(unsigned long window, unsigned int width, unsigned int height) {
    XResizeWindow(dpy_, window, width, height);
}

void XInput::move(unsigned long window, int x, int y) { XMoveWindow(dpy_, window, x, y); }

void XInput::geometry(unsigned long window, int* x, int* y, unsigned int* width, unsigned int* height) {
    Window root, child;
    int wx = 0, wy = 0;
    unsigned int border = 0, depth = 0;
    *width = *height = 0;
    XGetGeometry(dpy_, window, &root, &wx, &wy, width, height, &border, &depth);
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
}

void XInput::origin(unsigned long window, int* x, int* y) {
    Window child;
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
}

void XInput::focus(unsigned long window) {
    XRaiseWindow(dpy_, window);
    XSetInputFocus(dpy_, window, RevertToParent, CurrentTime);
    XSync(dpy_, False);
}

void XInput::flush() { XFlush(dpy_); }
void XInput::sync() { XSync(dpy_, False); }

void XInput::remapKey(unsigned int code, const char* keysymName) {
    int perCode = 0;
    KeySym* old = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(code), 1, &perCode);
    if (old != nullptr) XFree(old);
    if (perCode <= 0) perCode = 1;
    std::vector<KeySym> syms(static_cast<size_t>(perCode), XStringToKeysym(keysymName));
    XChangeKeyboardMapping(dpy_, static_cast<int>(code), perCode, syms.data(), 1);
    XSync(dpy_, False);
}

bool XInput::drop(unsigned long window, int x, int y, const std::vector<std::string>& uris, double seconds) {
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

/*
 * Drives other X clients over one connection: fake pointer and key events through XTest, plain
 * requests on their windows, and the source side of a drag. Pointer, key and move calls only queue
 * requests in Xlib's buffer, so a caller that needs them delivered follows with flush() or sync().
 * steps() is a small interpreter over these methods: it splits a line into words, syncs after each
 * step and turns exceptions into the returned text. X errors are swallowed, so a result has to be
 * read back, as the --sync steps do, or answered, as in drop().
 */
#include "xinput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

// A window that is gone must fail the test through its checks, not end the
// test process in Xlib's default handler.
static int ignoreXError(Display*, XErrorEvent*) { return 0; }

XInput::XInput(const std::string& display) {
    // The handler is global to the process, not to this connection, and it stays installed after
    // the object is gone.
    XSetErrorHandler(ignoreXError);
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) throw std::runtime_error("cannot open display " + display);
    // Loaded by hand so that the tests need no link dependency on libXtst; the three calls are
    // looked up by name and kept as pointers.
    library_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (library_ == nullptr) throw std::runtime_error(std::string("cannot load libXtst.so.6: ") + dlerror());
    fakeMotion_ = reinterpret_cast<decltype(fakeMotion_)>(dlsym(library_, "XTestFakeMotionEvent"));
    fakeButton_ = reinterpret_cast<decltype(fakeButton_)>(dlsym(library_, "XTestFakeButtonEvent"));
    fakeKey_ = reinterpret_cast<decltype(fakeKey_)>(dlsym(library_, "XTestFakeKeyEvent"));
    if (!fakeMotion_ || !fakeButton_ || !fakeKey_) throw std::runtime_error("libXtst.so.6 lacks the XTestFake calls");
}

XInput::~XInput() {
    // The display closes before the library is unloaded: libXtst registers a close hook with the
    // display, and XCloseDisplay would otherwise call into code that is no longer mapped.
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    if (library_ != nullptr) dlclose(library_);
}

// The last argument of the XTest calls is a delay in milliseconds, not a timestamp; CurrentTime is
// 0, so the event happens as soon as the server reads it.
void XInput::motion(int rootX, int rootY) { fakeMotion_(dpy_, DefaultScreen(dpy_), rootX, rootY, CurrentTime); }
void XInput::button(unsigned int button, bool press) { fakeButton_(dpy_, button, press ? True : False, CurrentTime); }
void XInput::keycode(unsigned int code, bool press) { fakeKey_(dpy_, code, press ? True : False, CurrentTime); }

void XInput::key(const char* keysymName, bool press) { keycode(keycodeOf(keysymName), press); }

void XInput::tap(const char* keysymName) {
    key(keysymName, true);
    key(keysymName, false);
}

// An unknown name and a keysym that is on no key both end as code 0, which no real key has. The
// code says nothing of the shift level: "a" and "A" usually share one key, so a caller that wants
// the shifted symbol must hold Shift itself.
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

// The position steps right by one pixel and starts a new row after 200 moves: i = 0 gives (10,
// 10), i = 199 gives (209, 10), i = 200 gives (10, 11). Neighbouring requests therefore always
// differ and none is a move to the same place.
void XInput::moves(unsigned long window, int count) {
    for (int i = 0; i < count; ++i) XMoveWindow(dpy_, window, 10 + i % 200, 10 + i / 200 % 200);
}

void XInput::destroy(unsigned long window) { XDestroyWindow(dpy_, window); }

void XInput::resize(unsigned long window, unsigned int width, unsigned int height) {
    XResizeWindow(dpy_, window, width, height);
}

void XInput::move(unsigned long window, int x, int y) { XMoveWindow(dpy_, window, x, y); }

// The size is zeroed first because the error for a vanished window is ignored; the caller then
// sees 0x0 instead of stale numbers. XGetGeometry reports a position relative to the parent, so wx
// and wy are dropped and the root position comes from translating the window's own (0, 0).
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

// The sync makes the server handle the focus request before this returns. A window that is not
// viewable cannot take the focus; that error is ignored too, so a caller who must know reads the
// focus back.
void XInput::focus(unsigned long window) {
    XRaiseWindow(dpy_, window);
    XSetInputFocus(dpy_, window, RevertToParent, CurrentTime);
    XSync(dpy_, False);
}

// flush() only sends what is queued; sync() also waits until the server has processed it. Neither
// waits for the target program to handle its events.
void XInput::flush() { XFlush(dpy_); }
void XInput::sync() { XSync(dpy_, False); }

// The present mapping is read only for its number of keysyms per code. Each of those levels gets
// the new keysym, so Shift or another level modifier does not change what the key gives.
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
    // The source window is made once, on the first drop, and never mapped: it only has to own the
    // selection and receive the target's messages.
    if (source_ == 0) {
        source_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy_, source_, PropertyChangeMask);
    }
    // Ownership comes before XdndEnter, since the target may ask for the data as soon as it knows
    // of the drag.
    XSetSelectionOwner(dpy_, selection, source_, CurrentTime);
    std::string list;
    for (const std::string& uri : uris) list += uri + "\r\n";

    // Element 0 names the source window, which is where the target sends its answers. With an
    // empty event mask the server delivers the message to the client that created the window,
    // whatever events that client selected.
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
    // The top byte of the first value is the protocol version, 5; its low bit stays 0, meaning
    // that the types fit in the message itself. The position packs root x in the high 16 bits and
    // y in the low ones: (100, 50) becomes 6553650. All three messages go out together, without
    // waiting for the target's status reply.
    send(enter, 5L << 24, static_cast<long>(uriList), 0, 0);
    send(position, 0, (long(x) << 16) | (y & 0xFFFF), CurrentTime, static_cast<long>(copy));
    send(dropAtom, 0, CurrentTime, 0, 0);
    XFlush(dpy_);

    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        // The data is served from here, because the target's SelectionRequest arrives on this
        // connection and list lives only during the call. Events of other kinds are taken off the
        // queue and dropped.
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
                // None means refusal and stays for any target but the URI list. The property is
                // named only after the data has been stored in it, so the requestor finds it
                // complete when the notification comes.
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

// The modifier words of a chord ("shift+space").
static const char* keysymOfWord(const std::string& word) {
    if (word == "shift") return "Shift_L";
    if (word == "ctrl" || word == "control") return "Control_L";
    if (word == "alt") return "Alt_L";
    if (word == "super") return "Super_L";
    return word.c_str();
}

// The condition is tested before the clock, so one that already holds returns at once, and even a
// zero timeout tests it once.
static bool waitFor(double seconds, const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string XInput::steps(unsigned long window, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    size_t at = 0;
    auto more = [&] { return at < words.size(); };
    auto next = [&]() -> std::string {
        if (!more()) throw std::runtime_error("a step ends early");
        return words[at++];
    };
    auto number = [&]() -> long {
        const std::string word = next();
        size_t used = 0;
        // stol stops at the first character that does not fit, so "12px" would pass as 12;
        // comparing the used length rejects it.
        const long value = std::stol(word, &used);
        if (used != word.size()) throw std::runtime_error("not a number: " + word);
        return value;
    };
    auto windowArgument = [&]() -> unsigned long {
        const std::string word = next();
        return word == "WIN" ? window : std::stoul(word);
    };
    // Consumes the next word only if it is this option; otherwise the word stays for the argument
    // that follows.
    auto option = [&](const char* name) {
        if (more() && words[at] == name) {
            ++at;
            return true;
        }
        return false;
    };
    // All words are resolved before the first press, so an unknown key throws without leaving a
    // modifier held. "shift+space" presses Shift_L, then space, and releases space, then Shift_L.
    // An empty word, as in "shift+", has no keysym and throws as well.
    auto chord = [&](const std::string& text, bool press, bool release) {
        std::vector<unsigned int> codes;
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find('+', start);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(start, end - start);
            codes.push_back(keycodeOf(keysymOfWord(word)));
            start = end + 1;
        }
        if (press)
            for (unsigned int code : codes) keycode(code, true);
        if (release)
            for (size_t k = codes.size(); k-- > 0;) keycode(codes[k], false);
    };
    try {
        while (more()) {
            const std::string command = next();
            if (command == "mousemove") {
                int x0 = 0, y0 = 0;
                // Without the option the offsets stay 0 and the numbers are root coordinates. With
                // the window's corner at (100, 50), "10 20" moves the pointer to (110, 70).
                if (option("--window")) origin(windowArgument(), &x0, &y0);
                const long x = number(), y = number();
                motion(x0 + int(x), y0 + int(y));
            } else if (command == "mousedown" || command == "mouseup" || command == "click") {
                const unsigned int b = static_cast<unsigned int>(number());
                if (command != "mouseup") button(b, true);
                if (command != "mousedown") button(b, false);
            } else if (command == "key" || command == "keydown" || command == "keyup") {
                long delay = 12;
                unsigned long target = 0;
                for (bool option = true; option && more();) {
                    if (words[at] == "--delay") {
                        ++at;
                        delay = number();
                    } else if (words[at] == "--window") {
                        ++at;
                        target = windowArgument();
                    } else {
                        option = false;
                    }
                }
                if (target != 0) focus(target);
                // The chords: every word up to the next command.
                bool first = true;
                // Only "key" takes several chords; keydown and keyup stop after one. The first
                // word is always taken as a chord, later ones until a command name: "key a
                // shift+space click 1" sends two chords, then the click.
                while (more() && (first || command == "key")) {
                    const std::string& word = words[at];
                    if (!first && (word == "mousemove" || word == "mousedown" || word == "mouseup" ||
                                   word == "click" || word.rfind("key", 0) == 0 || word.rfind("window", 0) == 0))
                        break;
                    ++at;
                    if (!first) {
                        // The sync puts the pause after the server has handled the previous chord,
                        // not after it was merely queued.
                        sync();
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    }
                    chord(word, command != "keyup", command != "keydown");
                    first = false;
                }
                if (first) throw std::runtime_error(command + " without a key");
            } else if (command == "windowsize") {
                const bool wait = option("--sync");
                const unsigned long w = windowArgument();
                const unsigned int width = static_cast<unsigned int>(number()),
                                   height = static_cast<unsigned int>(number());
                resize(w, width, height);
                sync();
                // The size is polled because the request can be refused or altered; a destroyed
                // window reads as 0x0 and runs into the timeout.
                if (wait && !waitFor(10, [&] {
                        int x, y;
                        unsigned int nowWidth, nowHeight;
                        geometry(w, &x, &y, &nowWidth, &nowHeight);
                        return nowWidth == width && nowHeight == height;
                    }))
                    return "window " + std::to_string(w) + " not " + std::to_string(width) + "x" +
                           std::to_string(height) + " after 10 s";
            } else if (command == "windowfocus") {
                const bool wait = option("--sync");
                const unsigned long w = windowArgument();
                focus(w);
                // The request is not repeated while waiting; the loop only watches for the server
                // to name this window as the focus.
                if (wait && !waitFor(10, [&] {
                        Window focused = 0;
                        int revert = 0;
                        XGetInputFocus(dpy_, &focused, &revert);
                        return focused == w;
                    }))
                    return "window " + std::to_string(w) + " has no focus after 10 s";
            } else {
                throw std::runtime_error("unknown step " + command);
            }
            sync();
        }
    } catch (const std::exception& e) {
        // Steps before the failing one have already been sent and are not undone.
        return std::string(e.what()) + " in \"" + line + "\"";
    }
    return "";
}

// Opens and closes a connection for this one line. Failures of the constructor, such as a display
// that cannot be opened, also come back as text, so the caller has one result to check.
std::string sendInput(const std::string& display, unsigned long window, const std::string& line) {
    try {
        XInput x(display);
        return x.steps(window, line);
    } catch (const std::exception& e) {
        return e.what();
    }
}

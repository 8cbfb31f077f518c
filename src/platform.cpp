// The platform layer (platform.h): the program's guards against its
// surroundings, away from the mechanics they protect.
#include "platform.h"

#include "utils.h"  // the GL headers of this build

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <iostream>
#include <string>

#ifndef __EMSCRIPTEN__
// The display connection went away while the program ran (a page has none).
static constexpr int kExitDisplayLost = 7;
static const char* const kDisplayLostLine = "Display connection lost";
// Another client destroyed the window (the connection itself is fine, and
// everything is released as at a normal end).
static constexpr int kExitWindowDestroyed = 8;
static const char* const kWindowDestroyedLine = "The window was destroyed";
#endif

// Set by platformEvent when the display connection is gone.
static bool displayLost = false;
// Set by the X error handler when the server reports an error on the
// program's own window: another client destroyed it.
static volatile bool windowDestroyed = false;

// ---- Standard streams -----------------------------------------------------

// A standard descriptor closed at start would be the next one handed out,
// to the display connection say, and the context report would be written
// into it: each closed one is opened on /dev/null before SDL starts.
static void reopenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != -1 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void platformBeforeSdl() {
    reopenClosedStandardStreams();
    // A reader of standard output that goes away must not end the program:
    // writes then fail (and the stream stops writing), nothing more.
    signal(SIGPIPE, SIG_IGN);
}

// ---- No display -----------------------------------------------------------

// True when SDL_VIDEODRIVER (variable or hint, a comma-separated list) names
// SDL's off-screen driver.
static bool offscreenRequested() {
    const char* list = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    for (const char* at = list; at != nullptr && *at != 0;) {
        const char* end = SDL_strchr(at, ',');
        const size_t length = end != nullptr ? size_t(end - at) : SDL_strlen(at);
        if (length == 9 && SDL_strncasecmp(at, "offscreen", 9) == 0) return true;
        at = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

// "DISPLAY unset" or "DISPLAY \":5\" cannot be opened", for the no-display line.
static std::string displayState(const char* variable) {
    const char* value = SDL_getenv(variable);
    return std::string(variable) + (value != nullptr ? " \"" + std::string(value) + "\" cannot be opened" : " unset");
}

// With no display to connect to, SDL 2.26 falls back to its off-screen
// driver on its own: the program would draw where nobody sees it and,
// ignoring SIGINT and SIGTERM by design, could not be ended but by SIGKILL.
// Unless off-screen rendering was asked for, that is no start.
static bool displayUsable() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcmp(driver, "offscreen") != 0 || offscreenRequested()) return true;
    const std::string reason = "no display to connect to (" + displayState("DISPLAY") + ", " +
                               displayState("WAYLAND_DISPLAY") +
                               "); set SDL_VIDEODRIVER=offscreen to render off-screen";
    SDL_SetError("%s", reason.c_str());
    return false;
}

// ---- Input floods ---------------------------------------------------------

// SDL 2.26 keeps at most 65,535 events and drops what comes beyond. One pump
// reads everything the X server or the compositor has queued for the
// program, so after a stall (a slow frame, SIGSTOP) one pump can bring tens
// of thousands of events; and SDL walks its whole queue for every window
// move, resize or expose it queues (to drop the older ones), so a long queue
// is slow as well as lossy. The filter keeps SDL's queue short.
//
// Beyond kLongQueue queued events it engages: what the loop ignores (key
// presses, text, button releases, wheels, other key releases, unknown
// kinds) is dropped; pointer motions, button presses, SDL_QUIT and window
// events are coalesced, the newest of each kind held here (window events
// per kind of window event; the close request is never held); and the close
// request, Escape and space releases are queued as they come, up to caps
// that leave room for the close request and Escape whatever else fills the
// queue. The held events are queued at the end of the pump (SDL's end-of-
// poll marker, SDL_POLLSENTINEL, passes the filter), in the order they came,
// so the loop still handles them before the frame. The loop judges buttons
// by SDL's state when it handles an event, not by the event, so the newest
// motion and the newest press, in their order, leave the mouse where all of
// them would have left it.
static constexpr int kLongQueue = 1024;
// Caps on SDL's 65,535 events: space releases stop well below it, the close
// request, Escape and SDL_QUIT just below it (the first of those ends the
// loop; the rest are redundant).
static constexpr int kSpaceCap = 60000;
static constexpr int kEndCap = 65000;

// Events in SDL's queue at most: the filter adds what it lets in, the loop
// takes away what it handles, each frame counts the queue exactly (it is
// short then). SDL also removes window events itself and hands out its
// marker to nobody, so this can be too high: before engaging, the filter
// counts SDL's queue exactly (SDL_PeepEvents walks the queue, which is short
// while not engaged) and does so again only after kLongQueue / 2 more.
static int queuedAtMost = 0;
static int recountAt = kLongQueue;
static bool engaged = false;
// Whether the filter holds the pointer captured: while engaged it does, so
// that SDL does not grab and release the pointer with a round trip to the
// X server for every press and release of a click flood (SDL's automatic
// capture follows the buttons); SDL's own capture is restored at the pump's
// end, after the buttons' last state.
static bool capturedForFlood = false;

static void engage() {
    engaged = true;
    capturedForFlood = SDL_CaptureMouse(SDL_TRUE) == 0;
}

static void disengage() {
    engaged = false;
    if (capturedForFlood) SDL_CaptureMouse(SDL_FALSE);
    capturedForFlood = false;
}

// The held events, newest of each kind, with the order they came in.
enum HeldSlot { kHeldMotion, kHeldPress, kHeldQuit, kHeldWindow };  // window events: kHeldWindow + event
static constexpr int kHeldSlots = kHeldWindow + SDL_WINDOWEVENT_DISPLAY_CHANGED + 1;
static SDL_Event held[kHeldSlots];
static Uint32 heldOrder[kHeldSlots];
static Uint32 heldCount = 0;  // the order of the next held event; 0: none held

// The exact number of events in SDL's queue; walks it.
static int countQueue() { return std::max(0, SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)); }

static void hold(int slot, const SDL_Event& event) {
    held[slot] = event;
    heldOrder[slot] = ++heldCount;
}

// Queues the held events in the order they came, past the filter.
static void releaseHeld() {
    if (heldCount == 0) return;
    int slots[kHeldSlots];
    int n = 0;
    for (int slot = 0; slot < kHeldSlots; ++slot)
        if (heldOrder[slot] != 0) slots[n++] = slot;
    std::sort(slots, slots + n, [](int a, int b) { return heldOrder[a] < heldOrder[b]; });
    SDL_Event out[kHeldSlots];
    for (int i = 0; i < n; ++i) out[i] = held[slots[i]];
    std::fill(heldOrder, heldOrder + kHeldSlots, 0u);
    heldCount = 0;
    const int added = SDL_PeepEvents(out, n, SDL_ADDEVENT, 0, 0);
    if (added > 0) queuedAtMost += added;
}

#if defined(SDL_VIDEO_DRIVER_X11) && !defined(__EMSCRIPTEN__)
// For every pointer crossing of its window SDL's X11 driver updates its
// grabs with round trips to the X server, and the X server follows every
// entry with a KeymapNotify, on which SDL asks the server for the keyboard,
// the pointer and the modifiers: three more round trips. 40,000 crossings
// cost many seconds whatever the filter does. So when a crossing comes while
// engaged, the crossings of the window and the KeymapNotify events still
// waiting in Xlib's queue are made no-ops (NoExpose, which SDL ignores)
// except the last of each: the last crossing leaves the window's pointer
// focus where all of them would have, and the last KeymapNotify has SDL ask
// for the keyboard's state as it is then, as each of them would. Only those
// reach SDL, and a crossing walks the queue again, over what Xlib has read
// since: the walks add up to one pass over the flood. XCheckIfEvent hands
// the predicate the queued events themselves, and the predicate calls
// nothing.
struct CrossingWalk {
    Window window;
    XEvent* lastCrossing;
    XEvent* lastKeymap;
};

static Bool SDLCALL quietCrossing(Display*, XEvent* event, XPointer arg) {
    CrossingWalk* walk = reinterpret_cast<CrossingWalk*>(arg);
    XEvent** last = nullptr;
    if ((event->type == EnterNotify || event->type == LeaveNotify) && event->xcrossing.window == walk->window)
        last = &walk->lastCrossing;
    else if (event->type == KeymapNotify)
        last = &walk->lastKeymap;
    if (last != nullptr) {
        if (*last != nullptr && *last != event) (*last)->type = NoExpose;
        *last = event;
    }
    return False;
}

static void quietQueuedCrossings() {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    using Predicate = Bool (*)(Display*, XEvent*, XPointer);
    static const auto checkIf =
        reinterpret_cast<Bool (*)(Display*, XEvent*, Predicate, XPointer)>(dlsym(RTLD_DEFAULT, "XCheckIfEvent"));
    if (checkIf == nullptr) return;
    CrossingWalk walk{info.info.x11.window, nullptr, nullptr};
    XEvent unused;
    checkIf(info.info.x11.display, &unused, quietCrossing, reinterpret_cast<XPointer>(&walk));
}
#else
static void quietQueuedCrossings() {}
#endif

// What the filter does with an event while engaged: true to queue it,
// false when it is dropped or held.
static bool keepWhileEngaged(const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEMOTION:
        hold(kHeldMotion, event);
        return false;
    case SDL_MOUSEBUTTONDOWN:
        hold(kHeldPress, event);
        return false;
    case SDL_QUIT:
        if (queuedAtMost < kEndCap) return true;
        hold(kHeldQuit, event);
        return false;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) return queuedAtMost < kEndCap;
        if (event.window.event == SDL_WINDOWEVENT_ENTER || event.window.event == SDL_WINDOWEVENT_LEAVE)
            quietQueuedCrossings();
        if (event.window.event <= SDL_WINDOWEVENT_DISPLAY_CHANGED) hold(kHeldWindow + event.window.event, event);
        return false;
    case SDL_KEYUP:
        if (event.key.keysym.sym == SDLK_ESCAPE) return queuedAtMost < kEndCap;
        if (event.key.keysym.sym == SDLK_SPACE) return queuedAtMost < kSpaceCap;
        return false;
    default:
        return false;
    }
}

// Runs as SDL queues each event (SDL_PushEvent, before SDL takes its queue's
// lock; SDL_PeepEvents may be called from here).
static int SDLCALL filterFlood(void*, SDL_Event* event) {
    if (event->type == SDL_POLLSENTINEL) {
        // The pump's end: the held events go in before the marker.
        releaseHeld();
        disengage();
        return 1;
    }
    if (!engaged && queuedAtMost >= recountAt) {
        queuedAtMost = countQueue();
        if (queuedAtMost >= kLongQueue) engage();
        recountAt = std::max(kLongQueue, queuedAtMost + kLongQueue / 2);
    }
    if (engaged && !keepWhileEngaged(*event)) return 0;
    ++queuedAtMost;
    return 1;
}

// ---- Lost displays --------------------------------------------------------

#ifndef __EMSCRIPTEN__
// Whether the window is on SDL's Wayland driver and its display connection
// has failed (the compositor went away). libwayland-client is loaded with
// the GL libraries; the program reaches it at run time, not by linking.
static bool waylandDisplayLost() {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND)
        return false;
    const auto getError = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "wl_display_get_error"));
    return getError != nullptr && getError(info.info.wl.display) != 0;
}

// The program ends normally or with its status 7 from here on (set by
// platformExitStatus): the watch below then stays out of it.
static std::atomic<bool> ending{false};

// SDL's Wayland driver learns of a lost compositor only in its event pump,
// and the pump can hang: it first runs libdecor's dispatch, whose loop
// (`while (wl_display_prepare_read(...) != 0) wl_display_dispatch_pending(...)`)
// never ends once the connection has failed with events still queued, since
// dispatch_pending then dispatches nothing; Mesa's swap can also wait on a
// frame callback. A test run that caught the program 30 s after its
// compositor ended had it spinning there (the stack: loopIteration,
// SDL_PollEvent, libdecor-cairo, wl_display_prepare_read_queue). No check on
// the main thread runs then, so a thread watches the display's socket: it
// sleeps in poll() until the compositor's end closes it (POLLHUP; no events
// are asked for, so the main thread's reads are left alone), gives the
// main thread's own path (SDL_QUIT, then status 7 after the usual shut-down)
// a few seconds, and if the process is still there ends it with the line
// and status 7. The process frees nothing more then; its memory goes with it.
static constexpr int kWatchGraceMs = 3000;

static void watchWaylandSocket(int fd) {
    pollfd watched{fd, 0, 0};
    while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    if ((watched.revents & (POLLHUP | POLLERR)) == 0 || ending) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchGraceMs));
    if (ending.exchange(true)) return;
    std::cout << kDisplayLostLine << std::endl;
    std::_Exit(kExitDisplayLost);
}

// On SDL's Wayland driver, starts the watch (once, when the first frame
// comes: the window's display connection is known then).
static void watchWaylandDisplay() {
    static bool started = false;
    if (started) return;
    started = true;
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND)
        return;
    const auto getFd = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "wl_display_get_fd"));
    if (getFd == nullptr) return;
    const int fd = getFd(info.info.wl.display);
    if (fd >= 0) std::thread(watchWaylandSocket, fd).detach();
}

// What the application releases when the X connection breaks.
static void (*releaseOnX11Loss)() = nullptr;

// Xlib calls this when the X connection breaks and ends the process when it
// returns: the line goes out first, and what needs no display is released.
// Everything else lives in the dead connection or goes with the process.
static int xConnectionLost(void*) {
    std::cout << kDisplayLostLine << std::endl;
    if (releaseOnX11Loss != nullptr) releaseOnX11Loss();
    std::_Exit(kExitDisplayLost);
}

// The program's window as the X server knows it, once the first frame came;
// 0 before.
static unsigned long ownWindow = 0;
// The error handler that was in place before ours (SDL's, which ends in
// Xlib's default: a message and status 1).
static int (*previousErrorHandler)(Display*, XErrorEvent*) = nullptr;

// Xlib calls this for every error the X server reports. An error on the
// program's own window (a swap's upload into it, say, or SDL_DestroyWindow at
// shut-down) means another client destroyed it: noted, and the loop ends at
// its next turn. Any other error goes where it went before. Calls no Xlib.
static int xError(Display* display, XErrorEvent* error) {
    if (ownWindow != 0 && error->resourceid == ownWindow) {
        windowDestroyed = true;
        return 0;
    }
    return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
}

// On SDL's X11 driver, the X connection's loss ends the program with its own
// status and line instead of Xlib's default (status 1, a message on stderr),
// and so does the loss of the window to another client.
// Xlib is loaded with the GL libraries; the program reaches its handler
// setter at run time, not by linking.
static void watchX11Connection(void (*releaseWithoutDisplay)()) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcmp(driver, "x11") != 0) return;
    releaseOnX11Loss = releaseWithoutDisplay;
    using Handler = int (*)(void*);
    const auto setHandler = reinterpret_cast<Handler (*)(Handler)>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"));
    if (setHandler != nullptr) setHandler(xConnectionLost);
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    const auto setErrorHandler =
        reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(RTLD_DEFAULT, "XSetErrorHandler"));
    if (setErrorHandler != nullptr) previousErrorHandler = setErrorHandler(xError);
}

// Once the window is gone, every request on it fails. SDL_DestroyWindow at
// shut-down still sends one, and SDL_Quit puts Xlib's default error handler
// back before it closes the connection, which reads that error: status 1.
// Synchronous from here on, the connection reads each error while the
// request is made, and xError is still in place then.
static void synchronizeAfterDestruction() {
    static bool done = false;
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (done || window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_X11)
        return;
    done = true;
    const auto synchronize = reinterpret_cast<int (*(*)(Display*, Bool))(Display*)>(dlsym(RTLD_DEFAULT, "XSynchronize"));
    if (synchronize != nullptr) synchronize(info.info.x11.display, True);
}

// The window's X id, for xError.
static void noteOwnWindow() {
    if (ownWindow != 0 || releaseOnX11Loss == nullptr) return;
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
        ownWindow = info.info.x11.window;
}
#else
// The browser's page has no display connection to lose.
static bool waylandDisplayLost() { return false; }
static void watchX11Connection(void (*)()) {}
static void noteOwnWindow() {}
static void watchWaylandDisplay() {}
#endif

bool platformAfterSdl(void (*releaseWithoutDisplay)()) {
    if (!displayUsable()) return false;
    // The program uses no dropped files or text; SDL would hand each name
    // over for the receiver to free.
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_DISABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_DISABLE);
    SDL_SetEventFilter(filterFlood, nullptr);
    watchX11Connection(releaseWithoutDisplay);
    return true;
}

bool platformEvent(SDL_Event& event) {
    if (queuedAtMost > 0) --queuedAtMost;
    // Whatever the event, once the window is gone (see platformFrame).
    if (windowDestroyed) return false;
    switch (event.type) {
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
        // Drop events are switched off at start; should one come anyway,
        // its text is ours to free.
        SDL_free(event.drop.file);
        event.drop.file = nullptr;
        break;
    case SDL_QUIT:
        // SDL's Wayland driver also turns a lost compositor into the quit
        // request: that one ends the program.
        if (waylandDisplayLost()) {
            displayLost = true;
            return false;
        }
        break;
    default:
        break;
    }
    return true;
}

// ---- Drawable size --------------------------------------------------------

// Whether a drawable of this size can be presented. GL clamps the viewport
// to GL_MAX_VIEWPORT_DIMS, so a window beyond the driver's limits (16,384 on
// llvmpipe) is drawn clamped and presented (17000 x 17000, 32767 x 2000 and
// 2000 x 32766 are). What fails is presenting a drawable whose image, 4 bytes
// a pixel in rows aligned to 64 bytes, no longer fits a 32-bit int: at
// 32767 x 32766 (4.29 GB) Mesa's X11 software present aborts. Xlib splits
// an XPutImage into requests within the X11 maximum itself, and Mesa's
// display target sizes the image in an unsigned int; the gate stops at 2^31
// bytes, where a signed int on the way (Mesa's MIT-SHM upload, the X
// server's check of it) would overflow: beyond it no frame is drawn. The
// browser clamps its drawing buffer itself: no gate there.
static bool presentable(int width, int height) {
#ifdef __EMSCRIPTEN__
    (void)width;
    (void)height;
    return true;
#else
    const long long rowBytes = (static_cast<long long>(width) * 4 + 63) / 64 * 64;
    return rowBytes * height < (1LL << 31);
#endif
}

bool platformFrame(int width, int height) {
    noteOwnWindow();
    watchWaylandDisplay();
    if (windowDestroyed) {
        // No frame into a window that is gone: an event ends the loop at
        // its next turn (platformEvent).
        SDL_Event wake{};
        wake.type = SDL_USEREVENT;
        SDL_PeepEvents(&wake, 1, SDL_ADDEVENT, 0, 0);
        return false;
    }
    // The queue is empty now, or nearly: counting it is cheap. Events held
    // by a pump that set no end marker are queued for the next turn, which
    // handles them before its frame.
    if (heldCount != 0) {
        releaseHeld();
        disengage();
        queuedAtMost = countQueue();
        recountAt = kLongQueue;
        return false;
    }
    disengage();
    queuedAtMost = countQueue();
    recountAt = std::max(kLongQueue, queuedAtMost + kLongQueue / 2);
    // Mesa's X11 upload would abort: no frame until the window is smaller
    // again, waiting for the event that makes it so instead of spinning.
    if (!presentable(width, height)) {
        SDL_WaitEventTimeout(nullptr, 100);
        return false;
    }
    return true;
}

// ---- Entry points ---------------------------------------------------------

// The entry points beyond OpenGL 1.1 that the program calls. GLEW can report
// failure and still have loaded them (on an EGL context, for one), so each is
// tested before the first use instead of trusting glewInit's result.
const char* platformMissingEntryPoint() {
#define TF_ENTRY(name) {#name, reinterpret_cast<const void*>(name)}
    static const struct {
        const char* name;
        const void* address;
    } entries[] = {
        TF_ENTRY(glCreateShader),       TF_ENTRY(glShaderSource),
        TF_ENTRY(glCompileShader),      TF_ENTRY(glGetShaderiv),
        TF_ENTRY(glGetShaderInfoLog),   TF_ENTRY(glDeleteShader),
        TF_ENTRY(glCreateProgram),      TF_ENTRY(glAttachShader),
        TF_ENTRY(glLinkProgram),        TF_ENTRY(glGetProgramiv),
        TF_ENTRY(glGetProgramInfoLog),  TF_ENTRY(glDeleteProgram),
        TF_ENTRY(glBindAttribLocation), TF_ENTRY(glTransformFeedbackVaryings),
        TF_ENTRY(glUseProgram),         TF_ENTRY(glGetUniformLocation),
        TF_ENTRY(glUniform1f),          TF_ENTRY(glUniform1i),
        TF_ENTRY(glUniform2f),          TF_ENTRY(glUniform4f),
        TF_ENTRY(glGenBuffers),         TF_ENTRY(glBindBuffer),
        TF_ENTRY(glBufferData),         TF_ENTRY(glDeleteBuffers),
        TF_ENTRY(glBindBufferBase),     TF_ENTRY(glEnableVertexAttribArray),
        TF_ENTRY(glDisableVertexAttribArray), TF_ENTRY(glVertexAttribPointer),
        TF_ENTRY(glBeginTransformFeedback),   TF_ENTRY(glEndTransformFeedback),
        TF_ENTRY(glBlendEquation),
    };
#undef TF_ENTRY
    for (const auto& entry : entries)
        if (entry.address == nullptr) return entry.name;
    return nullptr;
}

// ---- Shut-down ------------------------------------------------------------

int platformExitStatus() {
#ifndef __EMSCRIPTEN__
    // The watch of a Wayland display may have ended the process already, or
    // be about to; from here the main thread ends it.
    if (ending.exchange(true) && displayLost) return kExitDisplayLost;
    if (displayLost) {
        std::cout << kDisplayLostLine << std::endl;
        return kExitDisplayLost;
    }
    if (windowDestroyed) {
        synchronizeAfterDestruction();
        std::cout << kWindowDestroyedLine << std::endl;
        return kExitWindowDestroyed;
    }
#endif
    return 0;
}

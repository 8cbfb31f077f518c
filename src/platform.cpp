// The platform layer (platform.h): the program's guards against its
// surroundings, away from the mechanics they protect.
#include "platform.h"

#include "utils.h"  // the GL headers of this build

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#ifndef __EMSCRIPTEN__
// The display connection went away while the program ran (a page has none).
static constexpr int kExitDisplayLost = 7;
static const char* const kDisplayLostLine = "Display connection lost";
#endif

// Set by platformEvent when the display connection is gone.
static bool displayLost = false;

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

// Queue lengths above which the event filter thins input out (see filterFlood).
static constexpr int kLongQueue = 1024;
// Events in SDL's queue as far as filterFlood has let them in and the loop
// has not taken them yet; both are set back to 0 whenever the queue is empty.
static int queuedEvents = 0;
static int queuedMotions = 0;

// Runs as SDL queues each event. While the queue is long (an input flood),
// events that cannot change what the program does are not queued, and a
// new pointer motion replaces the queued ones: only the last position before
// a frame is ever seen, and buttons count by SDL's state when an event is
// handled, not by the event. So the queue never fills, and a close request,
// an Escape or a space release behind the flood is not lost.
static int SDLCALL filterFlood(void*, SDL_Event* event) {
    if (queuedEvents >= kLongQueue) {
        switch (event->type) {
        case SDL_MOUSEMOTION:
            SDL_FlushEvent(SDL_MOUSEMOTION);
            queuedEvents -= queuedMotions;
            queuedMotions = 0;
            break;
        case SDL_KEYDOWN:
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            return 0;
        case SDL_KEYUP:
            if (event->key.keysym.sym != SDLK_ESCAPE && event->key.keysym.sym != SDLK_SPACE) return 0;
            break;
        default:
            break;
        }
    }
    ++queuedEvents;
    if (event->type == SDL_MOUSEMOTION) ++queuedMotions;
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

// On SDL's X11 driver, the X connection's loss ends the program with its own
// status and line instead of Xlib's default (status 1, a message on stderr).
// Xlib is loaded with the GL libraries; the program reaches its handler
// setter at run time, not by linking.
static void watchX11Connection(void (*releaseWithoutDisplay)()) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcmp(driver, "x11") != 0) return;
    releaseOnX11Loss = releaseWithoutDisplay;
    using Handler = int (*)(void*);
    const auto setHandler = reinterpret_cast<Handler (*)(Handler)>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"));
    if (setHandler != nullptr) setHandler(xConnectionLost);
}
#else
// The browser's page has no display connection to lose.
static bool waylandDisplayLost() { return false; }
static void watchX11Connection(void (*)()) {}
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
    if (queuedEvents > 0) --queuedEvents;
    if (event.type == SDL_MOUSEMOTION && queuedMotions > 0) --queuedMotions;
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

// The largest drawable the driver can present: no frame is drawn beyond it.
// Every OpenGL 3.0 driver in use takes 4,096 pixels; the real limits are read
// when the window first grows past that (see presentable).
static constexpr int kSurelyPresentable = 4096;
static int maxPresentableSize = 0;

// Whether the driver can present a drawable of this size. The limits are
// read once, the first time the window passes kSurelyPresentable. (They are
// not made the window's maximum size: SDL would resize the window to it at
// once, and a drawable that large costs gigabytes.)
static bool presentable(int width, int height) {
    if (width <= kSurelyPresentable && height <= kSurelyPresentable) return true;
    if (maxPresentableSize == 0) {
        GLint viewportLimits[2] = {0, 0};
        GLint renderbufferLimit = 0;
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportLimits);
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferLimit);
        maxPresentableSize = std::max(kSurelyPresentable,
                                      std::min({viewportLimits[0], viewportLimits[1], renderbufferLimit}));
    }
    return width <= maxPresentableSize && height <= maxPresentableSize;
}

bool platformFrame(int width, int height) {
    // The queue is empty now.
    queuedEvents = 0;
    queuedMotions = 0;
    // The driver cannot present a drawable beyond its limits (Mesa's X11
    // upload aborts): no frame until the window is smaller again, waiting for
    // the event that makes it so instead of spinning.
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
        TF_ENTRY(glUniform1f),          TF_ENTRY(glUniform2f),
        TF_ENTRY(glUniform4f),          TF_ENTRY(glGenBuffers),
        TF_ENTRY(glBindBuffer),         TF_ENTRY(glBufferData),
        TF_ENTRY(glDeleteBuffers),      TF_ENTRY(glBindBufferBase),
        TF_ENTRY(glEnableVertexAttribArray),  TF_ENTRY(glDisableVertexAttribArray),
        TF_ENTRY(glVertexAttribPointer),      TF_ENTRY(glBeginTransformFeedback),
        TF_ENTRY(glEndTransformFeedback),     TF_ENTRY(glBlendEquation),
    };
#undef TF_ENTRY
    for (const auto& entry : entries)
        if (entry.address == nullptr) return entry.name;
    return nullptr;
}

// ---- Shut-down ------------------------------------------------------------

int platformExitStatus() {
#ifndef __EMSCRIPTEN__
    if (displayLost) {
        std::cout << kDisplayLostLine << std::endl;
        return kExitDisplayLost;
    }
#endif
    return 0;
}

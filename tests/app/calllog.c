// LD_PRELOAD call logger for tests of the program's start-up and shut-down.
// With TF_CALLLOG=path set, every call below is written to that file as one
// line, in call order, flushed at once (so a run that dies keeps its log):
//   SDL_Init FLAGS | IMG_Init FLAGS | SDL_GL_SetAttribute ATTR VALUE |
//   SDL_GL_SetSwapInterval N | SDL_ClearError |
//   SDL_CreateWindow "TITLE" X Y W H FLAGS | SDL_GL_CreateContext ok|null |
//   glewInit RESULT | SDL_GL_SwapWindow FRAME | SDL_GL_DeleteContext |
//   SDL_DestroyWindow | IMG_Quit | SDL_Quit
// and the GL calls that name buffers and programs (GLEW fetches them through
// glXGetProcAddressARB, which is wrapped here):
//   glGenBuffers ID | glBindBuffer TARGET ID | glBufferData TARGET SIZE data|null USAGE |
//   glBindBufferBase TARGET INDEX ID | glDeleteBuffers N ID... |
//   glCreateProgram ID | glTransformFeedbackVaryings PROGRAM | glDeleteProgram ID
// Numbers are decimal except flags and enums (0x...).
//
// Actions, done once right after frame TF_CALLLOG_AFTER (default 1) has been
// presented, before the program polls its events again:
//   TF_CALLLOG_ACTION=close        a WM_DELETE_WINDOW close request
//   TF_CALLLOG_ACTION=close+burst  the close request, then TF_CALLLOG_BURST
//                                  (default 40) space-bar presses and releases
//                                  through XTEST, all in one flush
//   TF_CALLLOG_ACTION=burst        the key burst alone
// Everything goes through the X server on a connection of its own, which is
// synchronised before the program goes on, so the events are waiting in the
// program's connection when it next polls.
#define _GNU_SOURCE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void logLine(const char* format, ...) {
    static FILE* log;
    static int opened;
    if (!opened) {
        opened = 1;
        const char* path = getenv("TF_CALLLOG");
        if (path && *path) log = fopen(path, "w");
    }
    if (!log) return;
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fputc('\n', log);
    fflush(log);
}

// The next definition of `name`: the library's own, or another preloaded one.
#define REAL(name)                          \
    static __typeof__(&name) real_##name;   \
    if (!real_##name) real_##name = (__typeof__(&name))next(#name)

// ---------------------------------------------------------------------------
// SDL, SDL_image, GLEW

GLenum glewInit(void);  // GLEW's header would clash with the GL headers above

int SDL_Init(Uint32 flags) {
    REAL(SDL_Init);
    logLine("SDL_Init 0x%x", flags);
    return real_SDL_Init(flags);
}

int IMG_Init(int flags) {
    REAL(IMG_Init);
    logLine("IMG_Init 0x%x", flags);
    return real_IMG_Init(flags);
}

int SDL_GL_SetAttribute(SDL_GLattr attr, int value) {
    REAL(SDL_GL_SetAttribute);
    logLine("SDL_GL_SetAttribute %d %d", (int)attr, value);
    return real_SDL_GL_SetAttribute(attr, value);
}

int SDL_GL_SetSwapInterval(int interval) {
    REAL(SDL_GL_SetSwapInterval);
    logLine("SDL_GL_SetSwapInterval %d", interval);
    return real_SDL_GL_SetSwapInterval(interval);
}

void SDL_ClearError(void) {
    REAL(SDL_ClearError);
    logLine("SDL_ClearError");
    real_SDL_ClearError();
}

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
    REAL(SDL_CreateWindow);
    logLine("SDL_CreateWindow \"%s\" 0x%x 0x%x %d %d 0x%x", title ? title : "(null)", (unsigned)x, (unsigned)y, w,
            h, flags);
    return real_SDL_CreateWindow(title, x, y, w, h, flags);
}

SDL_GLContext SDL_GL_CreateContext(SDL_Window* window) {
    REAL(SDL_GL_CreateContext);
    SDL_GLContext context = real_SDL_GL_CreateContext(window);
    logLine("SDL_GL_CreateContext %s", context ? "ok" : "null");
    return context;
}

GLenum glewInit(void) {
    REAL(glewInit);
    GLenum result = real_glewInit();
    logLine("glewInit %u", result);
    return result;
}

void SDL_GL_DeleteContext(SDL_GLContext context) {
    REAL(SDL_GL_DeleteContext);
    logLine("SDL_GL_DeleteContext");
    real_SDL_GL_DeleteContext(context);
}

void SDL_DestroyWindow(SDL_Window* window) {
    REAL(SDL_DestroyWindow);
    logLine("SDL_DestroyWindow");
    real_SDL_DestroyWindow(window);
}

void IMG_Quit(void) {
    REAL(IMG_Quit);
    logLine("IMG_Quit");
    real_IMG_Quit();
}

void SDL_Quit(void) {
    REAL(SDL_Quit);
    logLine("SDL_Quit");
    real_SDL_Quit();
}

// ---------------------------------------------------------------------------
// Actions through the X server

typedef int (*FakeKeyProc)(Display*, unsigned int, Bool, unsigned long);

static void act(SDL_Window* window, const char* action) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        logLine("action %s impossible: no X11 window", action);
        return;
    }
    Display* dpy = XOpenDisplay(getenv("DISPLAY"));
    if (!dpy) {
        logLine("action %s impossible: no display", action);
        return;
    }
    const Window xwindow = info.info.x11.window;
    const int close = strstr(action, "close") != NULL;
    const int burst = strstr(action, "burst") != NULL;
    FakeKeyProc fakeKey = NULL;
    if (burst) {
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        fakeKey = xtst ? (FakeKeyProc)dlsym(xtst, "XTestFakeKeyEvent") : NULL;
        if (!fakeKey) {
            logLine("action %s impossible: no XTEST", action);
            XCloseDisplay(dpy);
            return;
        }
        // Keys go to the focus window; no window manager sets it.
        XSetInputFocus(dpy, xwindow, RevertToParent, CurrentTime);
        XSync(dpy, False);
    }
    if (close) {
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = xwindow;
        event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, xwindow, False, NoEventMask, &event);
    }
    int presses = 0;
    if (burst) {
        const long count = getenv("TF_CALLLOG_BURST") ? strtol(getenv("TF_CALLLOG_BURST"), NULL, 10) : 40;
        const unsigned int space = XKeysymToKeycode(dpy, XK_space);
        for (long i = 0; i < count; ++i) {
            // A few milliseconds between a release and the next press, or SDL
            // takes the pair for key repeat and drops the release.
            fakeKey(dpy, space, True, 4);
            fakeKey(dpy, space, False, 0);
            ++presses;
        }
    }
    XSync(dpy, False);
    // Give the server a moment to hand everything to the program's connection.
    usleep(200 * 1000);
    XCloseDisplay(dpy);
    logLine("action %s sent%s, %d space releases", action, close ? " with close request" : "", presses);
}

void SDL_GL_SwapWindow(SDL_Window* window) {
    REAL(SDL_GL_SwapWindow);
    static long frame;
    real_SDL_GL_SwapWindow(window);
    logLine("SDL_GL_SwapWindow %ld", ++frame);
    const char* action = getenv("TF_CALLLOG_ACTION");
    const long after = getenv("TF_CALLLOG_AFTER") ? strtol(getenv("TF_CALLLOG_AFTER"), NULL, 10) : 1;
    if (action && *action && frame == after) act(window, action);
}

// ---------------------------------------------------------------------------
// GL entry points, handed to GLEW wrapped

static PFNGLGENBUFFERSPROC realGenBuffers;
static PFNGLBINDBUFFERPROC realBindBuffer;
static PFNGLBUFFERDATAPROC realBufferData;
static PFNGLBINDBUFFERBASEPROC realBindBufferBase;
static PFNGLDELETEBUFFERSPROC realDeleteBuffers;
static PFNGLCREATEPROGRAMPROC realCreateProgram;
static PFNGLTRANSFORMFEEDBACKVARYINGSPROC realTransformFeedbackVaryings;
static PFNGLDELETEPROGRAMPROC realDeleteProgram;

static void APIENTRY wrapGenBuffers(GLsizei n, GLuint* ids) {
    realGenBuffers(n, ids);
    for (GLsizei i = 0; i < n; ++i) logLine("glGenBuffers %u", ids[i]);
}

static void APIENTRY wrapBindBuffer(GLenum target, GLuint id) {
    logLine("glBindBuffer 0x%x %u", target, id);
    realBindBuffer(target, id);
}

static void APIENTRY wrapBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    logLine("glBufferData 0x%x %ld %s 0x%x", target, (long)size, data ? "data" : "null", usage);
    realBufferData(target, size, data, usage);
}

static void APIENTRY wrapBindBufferBase(GLenum target, GLuint index, GLuint id) {
    logLine("glBindBufferBase 0x%x %u %u", target, index, id);
    realBindBufferBase(target, index, id);
}

static void APIENTRY wrapDeleteBuffers(GLsizei n, const GLuint* ids) {
    char line[256];
    int used = snprintf(line, sizeof line, "glDeleteBuffers %d", n);
    for (GLsizei i = 0; i < n && used < (int)sizeof line - 12; ++i)
        used += snprintf(line + used, sizeof line - used, " %u", ids[i]);
    logLine("%s", line);
    realDeleteBuffers(n, ids);
}

static GLuint APIENTRY wrapCreateProgram(void) {
    const GLuint id = realCreateProgram();
    logLine("glCreateProgram %u", id);
    return id;
}

static void APIENTRY wrapTransformFeedbackVaryings(GLuint program, GLsizei count, const GLchar* const* names,
                                                   GLenum mode) {
    logLine("glTransformFeedbackVaryings %u", program);
    realTransformFeedbackVaryings(program, count, names, mode);
}

static void APIENTRY wrapDeleteProgram(GLuint id) {
    logLine("glDeleteProgram %u", id);
    realDeleteProgram(id);
}

typedef void (*AnyProc)(void);

#define WRAP(glName, realVar, wrapper)                                  \
    if (strcmp(name, glName) == 0) {                                    \
        if (!proc) return NULL;                                         \
        realVar = (__typeof__(realVar))proc;                            \
        return (AnyProc)wrapper;                                        \
    }

static AnyProc wrapProc(const char* name, AnyProc proc) {
    WRAP("glGenBuffers", realGenBuffers, wrapGenBuffers);
    WRAP("glBindBuffer", realBindBuffer, wrapBindBuffer);
    WRAP("glBufferData", realBufferData, wrapBufferData);
    WRAP("glBindBufferBase", realBindBufferBase, wrapBindBufferBase);
    WRAP("glDeleteBuffers", realDeleteBuffers, wrapDeleteBuffers);
    WRAP("glCreateProgram", realCreateProgram, wrapCreateProgram);
    WRAP("glTransformFeedbackVaryings", realTransformFeedbackVaryings, wrapTransformFeedbackVaryings);
    WRAP("glDeleteProgram", realDeleteProgram, wrapDeleteProgram);
    return proc;
}

AnyProc glXGetProcAddressARB(const GLubyte* name) {
    REAL(glXGetProcAddressARB);
    return wrapProc((const char*)name, real_glXGetProcAddressARB(name));
}

AnyProc glXGetProcAddress(const GLubyte* name) {
    REAL(glXGetProcAddress);
    return wrapProc((const char*)name, real_glXGetProcAddress(name));
}

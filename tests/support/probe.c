// LD_PRELOAD probe for tests of the real program: the one interposer the
// tests put into it. Every feature is off unless its variable is set.
//
//   variable                  what the probe does
//   TF_PROBE_LOG=path         the frame log: one line per presented frame, written
//                             just before the swap (format below)
//   TF_PROBE_FRAMES=path      one line per presented frame, "frame N SECONDS",
//                             written without a GL call: for traced runs, whose
//                             traces must hold the program's calls only
//   TF_PROBE_DIGEST=path      one line per presented frame, "frame N digest D bytes
//                             B": the FNV-1a hash (16 hex digits) of all B bytes of
//                             the buffer the frame's feedback pass captured into
//   TF_PROBE_RECORDS=1        the log reads back the buffer the frame's feedback pass
//                             captured into: component 0 of the first and the last
//                             record ("records A B"; "-1 -1" without this)
//   TF_PROBE_RECORDS=full     and the record count and all eight components of the
//                             first and the last record (count= first= last=)
//   TF_PROBE_RECORDS=all      and a 64-bit FNV-1a hash of the whole buffer (hash=)
//   TF_PROBE_STATE=1          the log also shows what the program handed GL this
//                             frame: the last SDL_GetTicks result (tick=), the
//                             viewport at the swap (vp=) and of the last glViewport
//                             call (lastvp=), the time, resolution and mouse uniforms
//                             and the clock's time_step and frame of the feedback
//                             (f...) and render (r...) program, the first component
//                             of the feedback program's uniform_feedback (fbutton=),
//                             SDL's video driver and the kind of current context
//   TF_PROBE_HEAP=1           the log also shows the program's heap in use once
//                             GL has finished the frame's work (heap=, bytes:
//                             glibc's arenas, or AddressSanitizer's allocator)
//   TF_PROBE_DUMP=dir         the captured buffer of the first TF_PROBE_DUMP_FRAMES
//   TF_PROBE_DUMP_FRAMES=N    (default 2) frames, raw, as dir/records-N.bin
//   TF_PROBE_GRAB=dir         the back buffer of the first TF_PROBE_GRAB_FRAMES
//   TF_PROBE_GRAB_FRAMES=N    (default 1) frames, read just before the swap, as
//                             dir/frame-N.ppm
//   TF_PROBE_GRAB_LATEST=1    instead: the back buffer of every frame, replacing
//                             dir/frame-latest.ppm (written aside, then renamed)
//   TF_PROBE_TICKS_OFFSET=N   SDL_GetTicks reports N ms more (wrapping at 2^32)
//   TF_PROBE_TICKS_FIXED=N    SDL_GetTicks always reports N
//   TF_PROBE_IMG_MASK=N       IMG_Init reports only the formats in mask N
//   TF_PROBE_IMG_EXTRA=N      IMG_Init reports the formats in mask N as well
//   TF_PROBE_FAIL_CALLOC=N,S  calloc(N, S) called by the executable itself fails
//   TF_PROBE_HIDE=glA,glB     the GetProcAddress functions report these entry points
//                             as missing (a null address)
//   TF_PROBE_STALL_AFTER=N    after the N-th presented frame the swap never returns
//                             (as one waiting on a frame callback that never comes)
//   TF_PROBE_INJECT_FROM=N    from the N-th presented frame on, one invalid glEnable
//                             (GL_INVALID_ENUM) right after each swap: the control
//                             for the error observation
//   TF_PROBE_INJECT_AFTER_UPLOAD=N  one invalid glEnable (GL_INVALID_ENUM) right after
//                             the N-th glBufferData: an error raised during set-up
//   TF_PROBE_ATTRIBUTE_LOG=path  one line per SDL_GL_GetAttribute call, "SDL_GL_GetAttribute
//                             ATTR error 0xE": the GL error flag read (and so cleared)
//                             just before the call. The context report's calls read
//                             the flag themselves: an error of the set-up shows here,
//                             never at a swap
//   TF_PROBE_SHUTDOWN_LOG=path  one line "shutdown error 0x..." with every GL error
//                             flag set when SDL_GL_DeleteContext is called, read
//                             while the context is still current
//   TF_PROBE_KEEP_MODULES=1   dlclose leaves every library mapped, so that
//                             LeakSanitizer can still scan and name the modules Mesa
//                             and libglvnd unload at shut-down; without it their
//                             blocks show up as leaks from "<unknown module>", which
//                             no suppression can match
//   TF_CALLLOG=path           the call log: the calls below, one line each, in call
//                             order, flushed at once (a run that dies keeps its log):
//       SDL_Init FLAGS | IMG_Init FLAGS | SDL_GL_SetAttribute ATTR VALUE |
//       SDL_GL_SetSwapInterval N | SDL_ClearError |
//       SDL_CreateWindow "TITLE" X Y W H FLAGS | SDL_SetWindowTitle "TITLE" |
//       SDL_GL_CreateContext ok|null |
//       glewInit RESULT | SDL_GL_SwapWindow FRAME (after the swap) |
//       SDL_GL_DeleteContext | SDL_DestroyWindow | IMG_Quit | SDL_Quit |
//       glGenBuffers ID | glBindBuffer TARGET ID | glBufferData TARGET SIZE data|null USAGE |
//       glBindBufferBase TARGET INDEX ID | glDeleteBuffers N ID... |
//       glCreateProgram ID | glTransformFeedbackVaryings PROGRAM | glDeleteProgram ID
//     numbers decimal except flags and enums (0x...)
//   TF_CALLLOG_ACTION=close|close+burst|burst   done once right after frame
//   TF_CALLLOG_AFTER=N        N (default 1) has been presented, before the program
//   TF_CALLLOG_BURST=N        polls its events again: a WM_DELETE_WINDOW close
//                             request, N (default 40) space-bar presses and releases
//                             through XTEST in one flush, or both; all on a
//                             connection of its own, synchronised before the
//                             program goes on, so the events wait in the program's
//                             connection when it next polls
//
// Frame log line:
//   frame N SECONDS error 0xE records A B [count=C first=8 floats last=8 floats]
//       [hash=H] [tick=T|- vp=X,Y,W,H lastvp=X,Y,W,H ftime=F rtime=R fres=W,H
//       rres=W,H fmouse=X,Y rmouse=X,Y fstep=S fframe=N rstep=S rframe=N fbutton=B
//       driver=NAME context=glx|egl|none]
// SECONDS since the first frame; E the GL error flag at the swap; floats with
// nine significant digits (they read back exactly), comma-separated; a
// uniform not set in this frame is "-". tests/support/framelog.h reads it.
//
// The probe's own GL calls (read-backs, grabs, the error flag) go past its
// wrappers and past a tracer preloaded in front of it: a trace shows the
// program's calls only, and the call log too.
//
// In a sanitized program the ASan runtime must precede this probe in
// LD_PRELOAD; its dlclose then reaches ours through RTLD_NEXT, while its
// calloc stays in front of ours (TF_PROBE_FAIL_CALLOC has no effect there).
#define _GNU_SOURCE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern void* __libc_calloc(size_t, size_t);

static long envLong(const char* name, long fallback) {
    const char* value = getenv(name);
    return value && *value ? strtol(value, NULL, 10) : fallback;
}

static const char* envText(const char* name) {
    const char* value = getenv(name);
    return value && *value ? value : NULL;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

// The next definition of `name`: the library's own, or another preloaded one.
#define REAL(name)                        \
    static __typeof__(&name) real_##name; \
    if (!real_##name) real_##name = (__typeof__(&name))next(#name)

// ---------------------------------------------------------------------------
// The call log

static void logCall(const char* format, ...) {
    static FILE* log;
    static int opened;
    if (!opened) {
        opened = 1;
        const char* path = envText("TF_CALLLOG");
        if (path) log = fopen(path, "w");
    }
    if (!log) return;
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fputc('\n', log);
    fflush(log);
}

// ---------------------------------------------------------------------------
// C library and SDL

// Whether `address` lies in the executable itself, not in a library.
static int inExecutable(void* address) {
    static struct link_map* executable;
    static int looking;  // the loader's own allocations while it looks
    if (!executable) {
        if (looking) return 0;
        looking = 1;
        void* self = dlopen(NULL, RTLD_NOW | RTLD_NOLOAD);
        if (self) dlinfo(self, RTLD_DI_LINKMAP, &executable);
        looking = 0;
        if (!executable) return 0;
    }
    Dl_info info;
    struct link_map* map = NULL;
    return dladdr1(address, &info, (void**)&map, RTLD_DL_LINKMAP) != 0 && map == executable;
}

// TF_PROBE_FAIL_CALLOC=COUNT,SIZE: the program's own calloc(COUNT, SIZE)
// fails, not a library's call of the same size (which with one particle
// would be any 32-byte block).
void* calloc(size_t count, size_t size) {
    static long failCount = -2, failSize = -1;
    if (failCount == -2) {
        failCount = -1;
        const char* text = envText("TF_PROBE_FAIL_CALLOC");
        char* end = NULL;
        if (text) {
            const long n = strtol(text, &end, 10);
            if (end && *end == ',') {
                failCount = n;
                failSize = strtol(end + 1, NULL, 10);
            }
        }
    }
    if (failCount >= 0 && count == (size_t)failCount && size == (size_t)failSize &&
        inExecutable(__builtin_return_address(0)))
        return NULL;
    return __libc_calloc(count, size);
}

int dlclose(void* handle) {
    static int (*real)(void*);
    const char* keep = getenv("TF_PROBE_KEEP_MODULES");
    if (keep && *keep == '1') return 0;
    if (!real) real = (int (*)(void*))next("dlclose");
    return real(handle);
}

static int haveTick;
static uint32_t lastTick;

uint32_t SDL_GetTicks(void) {
    REAL(SDL_GetTicks);
    const char* fixed = envText("TF_PROBE_TICKS_FIXED");
    // Unsigned arithmetic: the sum wraps at 2^32 as SDL's own counter does.
    lastTick = fixed ? (uint32_t)strtoul(fixed, NULL, 10)
                     : real_SDL_GetTicks() + (uint32_t)envLong("TF_PROBE_TICKS_OFFSET", 0);
    haveTick = 1;
    return lastTick;
}

int IMG_Init(int flags);
void IMG_Quit(void);
GLenum glewInit(void);  // GLEW's header would clash with the GL headers above

int IMG_Init(int flags) {
    REAL(IMG_Init);
    logCall("IMG_Init 0x%x", flags);
    int result = real_IMG_Init(flags);
    const char* mask = envText("TF_PROBE_IMG_MASK");
    if (mask) {
        int (*setError)(const char*, ...) = (int (*)(const char*, ...))next("SDL_SetError");
        result &= atoi(mask);
        if (setError) setError("probe: image format support withheld");
    }
    const char* extra = envText("TF_PROBE_IMG_EXTRA");
    if (extra) result |= atoi(extra);
    return result;
}

void IMG_Quit(void) {
    REAL(IMG_Quit);
    logCall("IMG_Quit");
    real_IMG_Quit();
}

int SDL_Init(Uint32 flags) {
    REAL(SDL_Init);
    logCall("SDL_Init 0x%x", flags);
    return real_SDL_Init(flags);
}

int SDL_GL_SetAttribute(SDL_GLattr attr, int value) {
    REAL(SDL_GL_SetAttribute);
    logCall("SDL_GL_SetAttribute %d %d", (int)attr, value);
    return real_SDL_GL_SetAttribute(attr, value);
}

int SDL_GL_SetSwapInterval(int interval) {
    REAL(SDL_GL_SetSwapInterval);
    logCall("SDL_GL_SetSwapInterval %d", interval);
    return real_SDL_GL_SetSwapInterval(interval);
}

void SDL_ClearError(void) {
    REAL(SDL_ClearError);
    logCall("SDL_ClearError");
    real_SDL_ClearError();
}

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
    REAL(SDL_CreateWindow);
    logCall("SDL_CreateWindow \"%s\" 0x%x 0x%x %d %d 0x%x", title ? title : "(null)", (unsigned)x, (unsigned)y, w, h,
            flags);
    return real_SDL_CreateWindow(title, x, y, w, h, flags);
}

void SDL_SetWindowTitle(SDL_Window* window, const char* title) {
    REAL(SDL_SetWindowTitle);
    logCall("SDL_SetWindowTitle \"%s\"", title ? title : "(null)");
    real_SDL_SetWindowTitle(window, title);
}

SDL_GLContext SDL_GL_CreateContext(SDL_Window* window) {
    REAL(SDL_GL_CreateContext);
    SDL_GLContext context = real_SDL_GL_CreateContext(window);
    logCall("SDL_GL_CreateContext %s", context ? "ok" : "null");
    return context;
}

GLenum glewInit(void) {
    REAL(glewInit);
    GLenum result = real_glewInit();
    logCall("glewInit %u", result);
    return result;
}

typedef void (*Proc)(void);

// An entry point for the probe's own calls, past its wrappers (which would
// put them into the call log) and past a tracer preloaded in front of it
// (whose trace must show the program's calls only).
static Proc ownProc(const char* name) {
    REAL(glXGetProcAddressARB);
    return real_glXGetProcAddressARB((const GLubyte*)name);
}

static GLenum ownGetError(void) {
    static GLenum (*get)(void);
    if (!get) get = (GLenum(*)(void))ownProc("glGetError");
    return get ? get() : GL_NO_ERROR;
}

static const GLubyte* ownGetString(GLenum name) {
    static const GLubyte* (*get)(GLenum);
    if (!get) get = (const GLubyte* (*)(GLenum))ownProc("glGetString");
    return get ? get(name) : NULL;
}

static void ownGetIntegerv(GLenum name, GLint* values) {
    static void (*get)(GLenum, GLint*);
    if (!get) get = (void (*)(GLenum, GLint*))ownProc("glGetIntegerv");
    if (get) get(name, values);
}

int SDL_GL_GetAttribute(SDL_GLattr attr, int* value) {
    REAL(SDL_GL_GetAttribute);
    const char* path = envText("TF_PROBE_ATTRIBUTE_LOG");
    static FILE* log;
    if (path && !log) log = fopen(path, "w");
    if (log) {
        fprintf(log, "SDL_GL_GetAttribute %d error 0x%x\n", (int)attr, ownGetError());
        fflush(log);
    }
    return real_SDL_GL_GetAttribute(attr, value);
}

void SDL_GL_DeleteContext(SDL_GLContext context) {
    REAL(SDL_GL_DeleteContext);
    logCall("SDL_GL_DeleteContext");
    const char* path = envText("TF_PROBE_SHUTDOWN_LOG");
    FILE* log = path ? fopen(path, "w") : NULL;
    if (log) {
        fprintf(log, "shutdown error");
        // The flags are sticky until read; GL keeps at most one per kind.
        GLenum error;
        int flags = 0;
        while ((error = ownGetError()) != GL_NO_ERROR && flags++ < 8) fprintf(log, " 0x%x", error);
        if (flags == 0) fprintf(log, " 0x0");
        fprintf(log, "\n");
        fclose(log);
    }
    real_SDL_GL_DeleteContext(context);
}

void SDL_DestroyWindow(SDL_Window* window) {
    REAL(SDL_DestroyWindow);
    logCall("SDL_DestroyWindow");
    real_SDL_DestroyWindow(window);
}

void SDL_Quit(void) {
    REAL(SDL_Quit);
    logCall("SDL_Quit");
    real_SDL_Quit();
}

// ---------------------------------------------------------------------------
// GL entry points, handed to GLEW wrapped through the GetProcAddress functions

// The buffer the last feedback pass captured into: the program binds it at
// transform-feedback index 0 for the pass and unbinds it afterwards, so the
// probe remembers it from the binding call.
static GLuint capturedBuffer;

// Uniforms the frame log follows, per program role.
// The clock's (time_step, frame) only by location: an effect without the
// clock never sets them.
enum { kTime, kMouse, kResolution, kTimeStep, kFrame, kUniformCount };
enum { kFeedback, kRender, kRoleCount };

typedef struct {
    GLint location;
    int set;
    float value[2];
} Tracked;

static GLuint feedbackProgram;  // the program that declared captured outputs
static GLuint renderProgram;    // the other program whose uniforms were looked up
static GLuint currentProgram;
static int twoComponentCalls;  // glUniform2f calls since the last glUseProgram
static int oneComponentCalls;  // glUniform1f calls since the last glUseProgram
#define TF_UNTRACKED {-1, 0, {0, 0}}
static Tracked tracked[kRoleCount][kUniformCount] = {
    {TF_UNTRACKED, TF_UNTRACKED, TF_UNTRACKED, TF_UNTRACKED, TF_UNTRACKED},
    {TF_UNTRACKED, TF_UNTRACKED, TF_UNTRACKED, TF_UNTRACKED, TF_UNTRACKED}};
#undef TF_UNTRACKED
static GLint lastViewport[4];

static PFNGLGENBUFFERSPROC realGenBuffers;
static PFNGLBINDBUFFERPROC realBindBuffer;
static PFNGLBUFFERDATAPROC realBufferData;
static PFNGLBINDBUFFERBASEPROC realBindBufferBase;
static PFNGLDELETEBUFFERSPROC realDeleteBuffers;
static PFNGLCREATEPROGRAMPROC realCreateProgram;
static PFNGLTRANSFORMFEEDBACKVARYINGSPROC realTransformFeedbackVaryings;
static PFNGLDELETEPROGRAMPROC realDeleteProgram;
static PFNGLUSEPROGRAMPROC realUseProgram;
static PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation;
static PFNGLUNIFORM1FPROC realUniform1f;
static PFNGLUNIFORM2FPROC realUniform2f;
static PFNGLUNIFORM1IPROC realUniform1i;
static PFNGLUNIFORM4FPROC realUniform4f;

static int roleOf(GLuint program) {
    if (program != 0 && program == feedbackProgram) return kFeedback;
    if (program != 0 && program == renderProgram) return kRender;
    return -1;
}

// Which uniform a call sets: by its location when the name was looked up
// and is active; otherwise (location -1, a uniform the driver dropped, as
// both programs drop the ones they do not read) by the call pattern of the
// passes: the first glUniform1f after a glUseProgram is `time` (a second
// one is the clock's time_step), and the glUniform2f calls after it set
// `mouse`, then `resolution`.
static int uniformOf(int role, int count, GLint location) {
    if (location >= 0) {
        for (int u = 0; u < kUniformCount; ++u)
            if (tracked[role][u].location == location) return u;
        return -1;
    }
    if (count == 1) return oneComponentCalls++ == 0 && tracked[role][kTime].location < 0 ? kTime : -1;
    const int order = twoComponentCalls++;
    if (order == 0 && tracked[role][kMouse].location < 0) return kMouse;
    if (tracked[role][kResolution].location < 0 && (order == 1 || tracked[role][kMouse].location >= 0))
        return kResolution;
    return -1;
}

static void recordUniform(GLint location, int count, GLfloat x, GLfloat y) {
    const int role = roleOf(currentProgram);
    if (role < 0) return;
    const int u = uniformOf(role, count, location);
    if (u < 0) return;
    Tracked* t = &tracked[role][u];
    t->set = 1;
    t->value[0] = x;
    t->value[1] = count > 1 ? y : 0.0f;
}

static void APIENTRY wrapGenBuffers(GLsizei n, GLuint* ids) {
    realGenBuffers(n, ids);
    for (GLsizei i = 0; i < n; ++i) logCall("glGenBuffers %u", ids[i]);
}

static void APIENTRY wrapBindBuffer(GLenum target, GLuint id) {
    logCall("glBindBuffer 0x%x %u", target, id);
    realBindBuffer(target, id);
}

static void APIENTRY wrapBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    static long uploads;
    logCall("glBufferData 0x%x %ld %s 0x%x", target, (long)size, data ? "data" : "null", usage);
    realBufferData(target, size, data, usage);
    const long injectAfter = envLong("TF_PROBE_INJECT_AFTER_UPLOAD", 0);
    if (injectAfter > 0 && ++uploads == injectAfter) {
        void (*enable)(GLenum) = (void (*)(GLenum))ownProc("glEnable");
        if (enable) enable(0x1234);  // GL_INVALID_ENUM
    }
}

static void APIENTRY wrapBindBufferBase(GLenum target, GLuint index, GLuint id) {
    logCall("glBindBufferBase 0x%x %u %u", target, index, id);
    if (target == GL_TRANSFORM_FEEDBACK_BUFFER && index == 0 && id != 0) capturedBuffer = id;
    realBindBufferBase(target, index, id);
}

static void APIENTRY wrapDeleteBuffers(GLsizei n, const GLuint* ids) {
    char line[256];
    int used = snprintf(line, sizeof line, "glDeleteBuffers %d", n);
    for (GLsizei i = 0; i < n && used < (int)sizeof line - 12; ++i)
        used += snprintf(line + used, sizeof line - used, " %u", ids[i]);
    logCall("%s", line);
    realDeleteBuffers(n, ids);
}

static GLuint APIENTRY wrapCreateProgram(void) {
    const GLuint id = realCreateProgram();
    logCall("glCreateProgram %u", id);
    return id;
}

static void APIENTRY wrapTransformFeedbackVaryings(GLuint program, GLsizei count, const GLchar* const* names,
                                                   GLenum mode) {
    logCall("glTransformFeedbackVaryings %u", program);
    feedbackProgram = program;
    realTransformFeedbackVaryings(program, count, names, mode);
}

static void APIENTRY wrapDeleteProgram(GLuint id) {
    logCall("glDeleteProgram %u", id);
    realDeleteProgram(id);
}

static void APIENTRY wrapUseProgram(GLuint program) {
    currentProgram = program;
    twoComponentCalls = 0;
    oneComponentCalls = 0;
    realUseProgram(program);
}

static GLint APIENTRY wrapGetUniformLocation(GLuint program, const GLchar* name) {
    const GLint location = realGetUniformLocation(program, name);
    if (program != feedbackProgram && renderProgram == 0) renderProgram = program;
    const int role = roleOf(program);
    if (role >= 0) {
        if (strcmp(name, "time") == 0) tracked[role][kTime].location = location;
        if (strcmp(name, "mouse") == 0) tracked[role][kMouse].location = location;
        if (strcmp(name, "resolution") == 0) tracked[role][kResolution].location = location;
        if (strcmp(name, "time_step") == 0) tracked[role][kTimeStep].location = location;
        if (strcmp(name, "frame") == 0) tracked[role][kFrame].location = location;
    }
    return location;
}

static void APIENTRY wrapUniform1i(GLint location, GLint x) {
    const int role = roleOf(currentProgram);
    if (role >= 0 && location >= 0 && tracked[role][kFrame].location == location) {
        tracked[role][kFrame].set = 1;
        tracked[role][kFrame].value[0] = (float)x;
    }
    realUniform1i(location, x);
}

static void APIENTRY wrapUniform1f(GLint location, GLfloat x) {
    recordUniform(location, 1, x, 0.0f);
    realUniform1f(location, x);
}

static void APIENTRY wrapUniform2f(GLint location, GLfloat x, GLfloat y) {
    recordUniform(location, 2, x, y);
    realUniform2f(location, x, y);
}

// The feedback program's only vec4 uniform is uniform_feedback, whose first
// component says whether a button is held (effectFeedsButtons).
static Tracked feedbackButton = {-1, 0, {0, 0}};

static void APIENTRY wrapUniform4f(GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
    if (roleOf(currentProgram) == kFeedback) {
        feedbackButton.set = 1;
        feedbackButton.value[0] = x;
    }
    realUniform4f(location, x, y, z, w);
}

// Whether `name` is in TF_PROBE_HIDE's comma-separated list.
static int hidden(const char* name) {
    const char* list = envText("TF_PROBE_HIDE");
    const size_t length = strlen(name);
    while (list && *list) {
        const char* end = strchr(list, ',');
        const size_t item = end ? (size_t)(end - list) : strlen(list);
        if (item == length && strncmp(list, name, length) == 0) return 1;
        list = end ? end + 1 : NULL;
    }
    return 0;
}

// Hands out the wrappers for the entry points the probe follows; everything
// else goes through untouched, and hidden ones not at all.
static Proc wrapProc(const char* name, Proc real) {
    if (name == NULL) return real;
    if (hidden(name)) return NULL;
    if (real == NULL) return NULL;
#define TF_WRAP(glName, store, wrapper)      \
    if (strcmp(name, glName) == 0) {         \
        store = (__typeof__(store))real;     \
        return (Proc)wrapper;                \
    }
    TF_WRAP("glGenBuffers", realGenBuffers, wrapGenBuffers)
    TF_WRAP("glBindBuffer", realBindBuffer, wrapBindBuffer)
    TF_WRAP("glBufferData", realBufferData, wrapBufferData)
    TF_WRAP("glBindBufferBase", realBindBufferBase, wrapBindBufferBase)
    TF_WRAP("glDeleteBuffers", realDeleteBuffers, wrapDeleteBuffers)
    TF_WRAP("glCreateProgram", realCreateProgram, wrapCreateProgram)
    TF_WRAP("glTransformFeedbackVaryings", realTransformFeedbackVaryings, wrapTransformFeedbackVaryings)
    TF_WRAP("glDeleteProgram", realDeleteProgram, wrapDeleteProgram)
    TF_WRAP("glUseProgram", realUseProgram, wrapUseProgram)
    TF_WRAP("glGetUniformLocation", realGetUniformLocation, wrapGetUniformLocation)
    TF_WRAP("glUniform1f", realUniform1f, wrapUniform1f)
    TF_WRAP("glUniform2f", realUniform2f, wrapUniform2f)
    TF_WRAP("glUniform1i", realUniform1i, wrapUniform1i)
    TF_WRAP("glUniform4f", realUniform4f, wrapUniform4f)
#undef TF_WRAP
    return real;
}

Proc glXGetProcAddressARB(const GLubyte* name) {
    REAL(glXGetProcAddressARB);
    return wrapProc((const char*)name, real_glXGetProcAddressARB(name));
}

Proc glXGetProcAddress(const GLubyte* name) {
    REAL(glXGetProcAddress);
    return wrapProc((const char*)name, real_glXGetProcAddress(name));
}

typedef Proc (*EglGetProcAddress)(const char*);

Proc eglGetProcAddress(const char* name) {
    static EglGetProcAddress real;
    if (!real) real = (EglGetProcAddress)next("eglGetProcAddress");
    return wrapProc(name, real(name));
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    REAL(glViewport);
    lastViewport[0] = x;
    lastViewport[1] = y;
    lastViewport[2] = width;
    lastViewport[3] = height;
    real_glViewport(x, y, width, height);
}


// ---------------------------------------------------------------------------
// Per frame

static long frameNumber;

static double nowSeconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void grabFrame(const char* dir) {
    GLint viewport[4] = {0, 0, 0, 0};
    ownGetIntegerv(GL_VIEWPORT, viewport);
    // The window's drawable size is what we want; the viewport equals it
    // until a resize, which the image tests do not make.
    int width = viewport[2], height = viewport[3];
    unsigned char* pixels = malloc((size_t)width * height * 3);
    if (!pixels) return;
    void (*pixelStore)(GLenum, GLint) = (void (*)(GLenum, GLint))ownProc("glPixelStorei");
    void (*readBuffer)(GLenum) = (void (*)(GLenum))ownProc("glReadBuffer");
    void (*readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) =
        (void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*))ownProc("glReadPixels");
    if (!pixelStore || !readBuffer || !readPixels) {
        free(pixels);
        return;
    }
    pixelStore(GL_PACK_ALIGNMENT, 1);
    readBuffer(GL_BACK);
    readPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    const int latest = envText("TF_PROBE_GRAB_LATEST") != NULL;
    char path[4096];
    if (latest)
        snprintf(path, sizeof path, "%s/frame-latest.ppm.part", dir);
    else
        snprintf(path, sizeof path, "%s/frame-%ld.ppm", dir, frameNumber);
    FILE* file = fopen(path, "wb");
    if (file) {
        fprintf(file, "P6\n%d %d\n255\n", width, height);
        for (int row = height - 1; row >= 0; --row) fwrite(pixels + (size_t)row * width * 3, 1, (size_t)width * 3, file);
        fclose(file);
        if (latest) {
            char done[4096];
            snprintf(done, sizeof done, "%s/frame-latest.ppm", dir);
            rename(path, done);
        }
    }
    free(pixels);
}

// The captured buffer as read back for the log.
typedef struct {
    long count;  // records in the buffer; -1 when none was captured into
    float first[8], last[8];
    int hashed;
    uint64_t hash;
} Records;

enum { kRecordFloats = 8, kRecordBytes = kRecordFloats * 4 };

static uint64_t fnv1a(const unsigned char* bytes, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// Copies `size` bytes at `offset` of the buffer bound to GL_COPY_READ_BUFFER
// into `out`. OpenGL ES has no glGetBufferSubData: there the range is mapped.
static void readBound(GLintptr offset, GLsizeiptr size, void* out) {
    static int es = -1;
    if (es < 0) {
        const char* version = (const char*)ownGetString(GL_VERSION);
        es = version && strncmp(version, "OpenGL ES", 9) == 0;
    }
    if (!es) {
        PFNGLGETBUFFERSUBDATAPROC getSubData = (PFNGLGETBUFFERSUBDATAPROC)ownProc("glGetBufferSubData");
        if (getSubData) getSubData(GL_COPY_READ_BUFFER, offset, size, out);
        return;
    }
    PFNGLMAPBUFFERRANGEPROC mapRange = (PFNGLMAPBUFFERRANGEPROC)ownProc("glMapBufferRange");
    PFNGLUNMAPBUFFERPROC unmap = (PFNGLUNMAPBUFFERPROC)ownProc("glUnmapBuffer");
    if (!mapRange || !unmap) return;
    const void* mapped = mapRange(GL_COPY_READ_BUFFER, offset, size, GL_MAP_READ_BIT);
    if (!mapped) return;
    memcpy(out, mapped, (size_t)size);
    unmap(GL_COPY_READ_BUFFER);
}

// Reads the records through the copy-read binding, which the program does
// not use, and puts back whatever was bound there. The size comes from the
// buffer itself: the probe knows no particle count.
static Records readRecords(int whole, const char* dumpPath) {
    Records r;
    memset(&r, 0, sizeof r);
    r.count = -1;
    if (capturedBuffer == 0) return r;
    PFNGLBINDBUFFERPROC bindBuffer = (PFNGLBINDBUFFERPROC)ownProc("glBindBuffer");
    PFNGLGETBUFFERPARAMETERIVPROC getParameter = (PFNGLGETBUFFERPARAMETERIVPROC)ownProc("glGetBufferParameteriv");
    if (!bindBuffer || !getParameter) return r;
    GLint previous = 0, size = 0;
    ownGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
    bindBuffer(GL_COPY_READ_BUFFER, capturedBuffer);
    getParameter(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    r.count = size / kRecordBytes;
    if (r.count > 0) {
        readBound(0, kRecordBytes, r.first);
        readBound((GLintptr)(r.count - 1) * kRecordBytes, kRecordBytes, r.last);
        if (whole || dumpPath) {
            unsigned char* all = malloc((size_t)size);
            if (all) {
                readBound(0, size, all);
                if (whole) {
                    r.hashed = 1;
                    r.hash = fnv1a(all, (size_t)size);
                }
                FILE* file = dumpPath ? fopen(dumpPath, "wb") : NULL;
                if (file) {
                    fwrite(all, 1, (size_t)size, file);
                    fclose(file);
                }
                free(all);
            }
        }
    }
    bindBuffer(GL_COPY_READ_BUFFER, (GLuint)previous);
    return r;
}

static void printFloats(FILE* log, const char* key, const float* values, int count) {
    fprintf(log, " %s=", key);
    for (int i = 0; i < count; ++i) fprintf(log, i ? ",%.9g" : "%.9g", values[i]);
}

static void printUniform(FILE* log, const char* key, const Tracked* t, int components) {
    if (t->set)
        printFloats(log, key, t->value, components);
    else
        fprintf(log, " %s=-", key);
}

// SDL's video driver and the kind of context current at the first frame.
static void describeContext(char* text, size_t size) {
    const char* (*driver)(void) = (const char* (*)(void))dlsym(RTLD_DEFAULT, "SDL_GetCurrentVideoDriver");
    // SDL loads libEGL itself, out of the global scope: ask the library.
    void* glx = dlopen("libGLX.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    void* (*glxContext)(void) = glx ? (void* (*)(void))dlsym(glx, "glXGetCurrentContext") : NULL;
    void* (*eglContext)(void) = egl ? (void* (*)(void))dlsym(egl, "eglGetCurrentContext") : NULL;
    const char* name = driver ? driver() : NULL;
    const char* kind = glxContext && glxContext() ? "glx" : eglContext && eglContext() ? "egl" : "none";
    snprintf(text, size, "driver=%s context=%s", name ? name : "-", kind);
    if (glx) dlclose(glx);
    if (egl) dlclose(egl);
}

// The bytes the program's heap holds: glibc's arenas, or AddressSanitizer's
// allocator, which then serves malloc. Taken after glFinish, so that the
// driver's memory for work in flight (llvmpipe's scenes, whose number grows
// when its threads fall behind) is freed again and only what stays counts.
static long heapBytes(void) {
    static void (*finish)(void);
    static size_t (*sanitizerBytes)(void);
    static int looked;
    if (!looked) {
        looked = 1;
        finish = (void (*)(void))ownProc("glFinish");
        sanitizerBytes = (size_t (*)(void))dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes");
    }
    if (finish) finish();
    if (sanitizerBytes) return (long)sanitizerBytes();
    const struct mallinfo2 m = mallinfo2();
    return (long)(m.uordblks + m.hblkhd);
}

static void logFrame(const char* path) {
    static FILE* log;
    static double start;
    static char context[128];
    if (!log) {
        log = fopen(path, "w");
        start = nowSeconds();
        if (!log) return;
        describeContext(context, sizeof context);
    }
    const GLenum error = ownGetError();
    const char* mode = envText("TF_PROBE_RECORDS");
    const int full = mode && (strcmp(mode, "full") == 0 || strcmp(mode, "all") == 0);
    const int whole = mode && strcmp(mode, "all") == 0;
    const char* dumpDir = envText("TF_PROBE_DUMP");
    char dumpPath[4096];
    if (dumpDir && frameNumber <= envLong("TF_PROBE_DUMP_FRAMES", 2))
        snprintf(dumpPath, sizeof dumpPath, "%s/records-%ld.bin", dumpDir, frameNumber);
    else
        dumpDir = NULL;
    Records r;
    memset(&r, 0, sizeof r);
    r.count = -1;
    if (mode || dumpDir) r = readRecords(whole, dumpDir ? dumpPath : NULL);
    const float first = r.count > 0 && mode ? r.first[0] : -1.0f, last = r.count > 0 && mode ? r.last[0] : -1.0f;
    fprintf(log, "frame %ld %.6f error 0x%x records %.9g %.9g", frameNumber, nowSeconds() - start, error, first, last);
    if (full) {
        fprintf(log, " count=%ld", r.count);
        if (r.count > 0) {
            printFloats(log, "first", r.first, kRecordFloats);
            printFloats(log, "last", r.last, kRecordFloats);
        }
    }
    if (whole && r.hashed) fprintf(log, " hash=%016llx", (unsigned long long)r.hash);
    if (envText("TF_PROBE_HEAP")) fprintf(log, " heap=%ld", heapBytes());
    if (envText("TF_PROBE_STATE")) {
        GLint viewport[4] = {-1, -1, -1, -1};
        ownGetIntegerv(GL_VIEWPORT, viewport);
        if (haveTick)
            fprintf(log, " tick=%u", lastTick);
        else
            fprintf(log, " tick=-");
        fprintf(log, " vp=%d,%d,%d,%d lastvp=%d,%d,%d,%d", viewport[0], viewport[1], viewport[2], viewport[3],
                lastViewport[0], lastViewport[1], lastViewport[2], lastViewport[3]);
        printUniform(log, "ftime", &tracked[kFeedback][kTime], 1);
        printUniform(log, "rtime", &tracked[kRender][kTime], 1);
        printUniform(log, "fres", &tracked[kFeedback][kResolution], 2);
        printUniform(log, "rres", &tracked[kRender][kResolution], 2);
        printUniform(log, "fmouse", &tracked[kFeedback][kMouse], 2);
        printUniform(log, "rmouse", &tracked[kRender][kMouse], 2);
        printUniform(log, "fstep", &tracked[kFeedback][kTimeStep], 1);
        printUniform(log, "fframe", &tracked[kFeedback][kFrame], 1);
        printUniform(log, "rstep", &tracked[kRender][kTimeStep], 1);
        printUniform(log, "rframe", &tracked[kRender][kFrame], 1);
        printUniform(log, "fbutton", &feedbackButton, 1);
        fprintf(log, " %s", context);
    }
    fputc('\n', log);
    fflush(log);
    for (int role = 0; role < kRoleCount; ++role)
        for (int u = 0; u < kUniformCount; ++u) tracked[role][u].set = 0;
    feedbackButton.set = 0;
}

// ---------------------------------------------------------------------------
// Actions through the X server, after a frame

// The probe links neither SDL nor Xlib (it would change what the program
// loads, and in which order): their functions are looked up when needed.
static void* xlib(const char* name) {
    static void* library;
    if (!library) library = dlopen("libX11.so.6", RTLD_NOW);
    return library ? dlsym(library, name) : NULL;
}
#define XLIB(name) ((__typeof__(&name))xlib(#name))

typedef int (*FakeKeyProc)(Display*, unsigned int, Bool, unsigned long);

static void act(SDL_Window* window, const char* action) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    __typeof__(&SDL_GetWindowWMInfo) wmInfo =
        (__typeof__(&SDL_GetWindowWMInfo))dlsym(RTLD_DEFAULT, "SDL_GetWindowWMInfo");
    if (!wmInfo || !XLIB(XOpenDisplay) || !wmInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        logCall("action %s impossible: no X11 window", action);
        return;
    }
    Display* dpy = XLIB(XOpenDisplay)(getenv("DISPLAY"));
    if (!dpy) {
        logCall("action %s impossible: no display", action);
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
            logCall("action %s impossible: no XTEST", action);
            XLIB(XCloseDisplay)(dpy);
            return;
        }
        // Keys go to the focus window; no window manager sets it.
        XLIB(XSetInputFocus)(dpy, xwindow, RevertToParent, CurrentTime);
        XLIB(XSync)(dpy, False);
    }
    if (close) {
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = xwindow;
        event.xclient.message_type = XLIB(XInternAtom)(dpy, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XLIB(XInternAtom)(dpy, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XLIB(XSendEvent)(dpy, xwindow, False, NoEventMask, &event);
    }
    int presses = 0;
    if (burst) {
        const long count = envLong("TF_CALLLOG_BURST", 40);
        const unsigned int space = XLIB(XKeysymToKeycode)(dpy, XK_space);
        for (long i = 0; i < count; ++i) {
            // A few milliseconds between a release and the next press, or SDL
            // takes the pair for key repeat and drops the release.
            fakeKey(dpy, space, True, 4);
            fakeKey(dpy, space, False, 0);
            ++presses;
        }
    }
    XLIB(XSync)(dpy, False);
    // Give the server a moment to hand everything to the program's connection.
    usleep(200 * 1000);
    XLIB(XCloseDisplay)(dpy);
    logCall("action %s sent%s, %d space releases", action, close ? " with close request" : "", presses);
}

static void logFrameOnly(const char* path) {
    static FILE* log;
    static double start;
    if (!log) {
        log = fopen(path, "w");
        start = nowSeconds();
        if (!log) return;
    }
    fprintf(log, "frame %ld %.6f\n", frameNumber, nowSeconds() - start);
    fflush(log);
}

static void logDigest(const char* path) {
    static FILE* log;
    if (!log) log = fopen(path, "w");
    if (!log) return;
    const Records r = readRecords(1, NULL);
    fprintf(log, "frame %ld digest %016llx bytes %ld\n", frameNumber,
            (unsigned long long)(r.hashed ? r.hash : fnv1a(NULL, 0)), r.count > 0 ? r.count * kRecordBytes : 0);
    fflush(log);
}

void SDL_GL_SwapWindow(SDL_Window* window) {
    REAL(SDL_GL_SwapWindow);
    ++frameNumber;
    const char* grab = envText("TF_PROBE_GRAB");
    if (grab && (envText("TF_PROBE_GRAB_LATEST") || frameNumber <= envLong("TF_PROBE_GRAB_FRAMES", 1)))
        grabFrame(grab);
    const char* log = envText("TF_PROBE_LOG");
    if (log) logFrame(log);
    const char* frames = envText("TF_PROBE_FRAMES");
    if (frames) logFrameOnly(frames);
    const char* digest = envText("TF_PROBE_DIGEST");
    if (digest) logDigest(digest);
    real_SDL_GL_SwapWindow(window);
    logCall("SDL_GL_SwapWindow %ld", frameNumber);
    const char* action = envText("TF_CALLLOG_ACTION");
    if (action && frameNumber == envLong("TF_CALLLOG_AFTER", 1)) act(window, action);
    const long stallAfter = envLong("TF_PROBE_STALL_AFTER", 0);
    if (stallAfter > 0 && frameNumber >= stallAfter)
        for (;;) pause();
    const long injectFrom = envLong("TF_PROBE_INJECT_FROM", 0);
    if (injectFrom > 0 && frameNumber >= injectFrom) {
        static void (*enable)(GLenum);
        if (!enable) enable = (void (*)(GLenum))ownProc("glEnable");
        if (enable) enable(0x1234);  // GL_INVALID_ENUM
    }
}

// LD_PRELOAD interposer for the robustness tests: one line per presented
// frame with what the program handed GL in that frame. Put it before the
// shared probe in LD_PRELOAD; it chains SDL_GetTicks and SDL_GL_SwapWindow on.
//   TF_SPY_LOG=path   the log; nothing is recorded without it
//
// First line: "driver=NAME glx=0|1 egl=0|1 locations=T,M,R/T,M,R" (SDL's
// video driver, which kind of context is current at the first swap, and the
// locations of time, mouse and resolution in the feedback/render program). Then per frame:
//   frame=N tick=T vp=X,Y,W,H ftime=F rtime=R fres=W,H rres=W,H fmouse=X,Y rmouse=X,Y
// tick is the last SDL_GetTicks result the program saw before this frame
// ("-" before the first); vp is GL's viewport at the swap; the uniforms are
// the last values set in this frame on the feedback program (f...) and the
// render program (r...), "-" when not set. Floats are printed with 9
// significant digits, so they read back exactly.
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct SDL_Window SDL_Window;
typedef void (*Proc)(void);

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

// Uniforms that the log follows, per program role.
enum { kTime, kMouse, kResolution, kUniformCount };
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
static Tracked tracked[kRoleCount][kUniformCount] = {{{-1, 0, {0, 0}}, {-1, 0, {0, 0}}, {-1, 0, {0, 0}}},
                                                     {{-1, 0, {0, 0}}, {-1, 0, {0, 0}}, {-1, 0, {0, 0}}}};
static int haveTick;
static uint32_t lastTick;
static GLint lastViewport[4];
static long frameNumber;

static void (*realUniform1f)(GLint, GLfloat);
static void (*realUniform2f)(GLint, GLfloat, GLfloat);
static GLint (*realGetUniformLocation)(GLuint, const GLchar*);
static void (*realUseProgram)(GLuint);
static void (*realTransformFeedbackVaryings)(GLuint, GLsizei, const GLchar* const*, GLenum);

static int roleOf(GLuint program) {
    if (program != 0 && program == feedbackProgram) return kFeedback;
    if (program != 0 && program == renderProgram) return kRender;
    return -1;
}

// Which uniform a call sets: by its location when the name was looked up
// and is active; otherwise (location -1, a uniform the driver dropped, as
// both programs drop the ones they do not read) by the call pattern of the
// passes: the only glUniform1f is `time`, and the glUniform2f calls after a
// glUseProgram set `mouse`, then `resolution`.
static int uniformOf(int role, int count, GLint location) {
    if (location >= 0) {
        for (int u = 0; u < kUniformCount; ++u)
            if (tracked[role][u].location == location) return u;
        return -1;
    }
    if (count == 1) return tracked[role][kTime].location < 0 ? kTime : -1;
    const int order = twoComponentCalls++;
    if (order == 0 && tracked[role][kMouse].location < 0) return kMouse;
    if (tracked[role][kResolution].location < 0 && (order == 1 || tracked[role][kMouse].location >= 0))
        return kResolution;
    return -1;
}

static void record(GLint location, int count, GLfloat x, GLfloat y) {
    const int role = roleOf(currentProgram);
    if (role < 0) return;
    const int u = uniformOf(role, count, location);
    if (u < 0) return;
    Tracked* t = &tracked[role][u];
    t->set = 1;
    t->value[0] = x;
    t->value[1] = count > 1 ? y : 0.0f;
}

static void APIENTRY spyUniform1f(GLint location, GLfloat x) {
    record(location, 1, x, 0.0f);
    realUniform1f(location, x);
}

static void APIENTRY spyUniform2f(GLint location, GLfloat x, GLfloat y) {
    record(location, 2, x, y);
    realUniform2f(location, x, y);
}

static void APIENTRY spyUseProgram(GLuint program) {
    currentProgram = program;
    twoComponentCalls = 0;
    realUseProgram(program);
}

static void APIENTRY spyTransformFeedbackVaryings(GLuint program, GLsizei count, const GLchar* const* names,
                                                  GLenum mode) {
    feedbackProgram = program;
    realTransformFeedbackVaryings(program, count, names, mode);
}

static GLint APIENTRY spyGetUniformLocation(GLuint program, const GLchar* name) {
    const GLint location = realGetUniformLocation(program, name);
    if (program != feedbackProgram && renderProgram == 0) renderProgram = program;
    const int role = roleOf(program);
    if (role >= 0) {
        if (strcmp(name, "time") == 0) tracked[role][kTime].location = location;
        if (strcmp(name, "mouse") == 0) tracked[role][kMouse].location = location;
        if (strcmp(name, "resolution") == 0) tracked[role][kResolution].location = location;
    }
    return location;
}

// Hands out the wrappers for the entry points the log follows; everything
// else goes through untouched.
static Proc wrap(const char* name, Proc real) {
    if (real == NULL || name == NULL) return real;
#define TF_WRAP(glName, spy, store)                      \
    if (strcmp(name, glName) == 0) {                     \
        store = (__typeof__(store))real;                 \
        return (Proc)spy;                                \
    }
    TF_WRAP("glUniform1f", spyUniform1f, realUniform1f)
    TF_WRAP("glUniform2f", spyUniform2f, realUniform2f)
    TF_WRAP("glUseProgram", spyUseProgram, realUseProgram)
    TF_WRAP("glGetUniformLocation", spyGetUniformLocation, realGetUniformLocation)
    TF_WRAP("glTransformFeedbackVaryings", spyTransformFeedbackVaryings, realTransformFeedbackVaryings)
#undef TF_WRAP
    return real;
}

Proc glXGetProcAddressARB(const GLubyte* name) {
    static Proc (*real)(const GLubyte*);
    if (!real) real = (Proc(*)(const GLubyte*))next("glXGetProcAddressARB");
    return wrap((const char*)name, real(name));
}

Proc glXGetProcAddress(const GLubyte* name) {
    static Proc (*real)(const GLubyte*);
    if (!real) real = (Proc(*)(const GLubyte*))next("glXGetProcAddress");
    return wrap((const char*)name, real(name));
}

Proc eglGetProcAddress(const char* name) {
    static Proc (*real)(const char*);
    if (!real) real = (Proc(*)(const char*))next("eglGetProcAddress");
    return wrap(name, real(name));
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    static void (*real)(GLint, GLint, GLsizei, GLsizei);
    if (!real) real = (void (*)(GLint, GLint, GLsizei, GLsizei))next("glViewport");
    lastViewport[0] = x;
    lastViewport[1] = y;
    lastViewport[2] = width;
    lastViewport[3] = height;
    real(x, y, width, height);
}

uint32_t SDL_GetTicks(void) {
    static uint32_t (*real)(void);
    if (!real) real = (uint32_t(*)(void))next("SDL_GetTicks");
    lastTick = real();
    haveTick = 1;
    return lastTick;
}

static void printPair(FILE* log, const char* key, const Tracked* t) {
    if (t->set)
        fprintf(log, " %s=%.9g,%.9g", key, t->value[0], t->value[1]);
    else
        fprintf(log, " %s=-", key);
}

static void printOne(FILE* log, const char* key, const Tracked* t) {
    if (t->set)
        fprintf(log, " %s=%.9g", key, t->value[0]);
    else
        fprintf(log, " %s=-", key);
}

static void writeHeader(FILE* log) {
    const char* (*driver)(void) = (const char* (*)(void))dlsym(RTLD_DEFAULT, "SDL_GetCurrentVideoDriver");
    // SDL loads libEGL itself, out of the global scope: ask the library.
    void* glx = dlopen("libGLX.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    void* (*glxContext)(void) = glx ? (void* (*)(void))dlsym(glx, "glXGetCurrentContext") : NULL;
    void* (*eglContext)(void) = egl ? (void* (*)(void))dlsym(egl, "eglGetCurrentContext") : NULL;
    const char* name = driver ? driver() : NULL;
    fprintf(log, "driver=%s glx=%d egl=%d locations=%d,%d,%d/%d,%d,%d\n", name ? name : "-",
            glxContext && glxContext() ? 1 : 0, eglContext && eglContext() ? 1 : 0, tracked[kFeedback][kTime].location,
            tracked[kFeedback][kMouse].location, tracked[kFeedback][kResolution].location,
            tracked[kRender][kTime].location, tracked[kRender][kMouse].location, tracked[kRender][kResolution].location);
    if (glx) dlclose(glx);
    if (egl) dlclose(egl);
}

static void logFrame(const char* path) {
    static FILE* log;
    if (!log) {
        log = fopen(path, "w");
        if (!log) return;
        writeHeader(log);
    }
    GLint viewport[4] = {-1, -1, -1, -1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    fprintf(log, "frame=%ld", frameNumber);
    if (haveTick)
        fprintf(log, " tick=%u", lastTick);
    else
        fprintf(log, " tick=-");
    fprintf(log, " vp=%d,%d,%d,%d", viewport[0], viewport[1], viewport[2], viewport[3]);
    printOne(log, "ftime", &tracked[kFeedback][kTime]);
    printOne(log, "rtime", &tracked[kRender][kTime]);
    printPair(log, "fres", &tracked[kFeedback][kResolution]);
    printPair(log, "rres", &tracked[kRender][kResolution]);
    printPair(log, "fmouse", &tracked[kFeedback][kMouse]);
    printPair(log, "rmouse", &tracked[kRender][kMouse]);
    fprintf(log, " lastvp=%d,%d,%d,%d\n", lastViewport[0], lastViewport[1], lastViewport[2], lastViewport[3]);
    fflush(log);
    for (int r = 0; r < kRoleCount; ++r)
        for (int u = 0; u < kUniformCount; ++u) tracked[r][u].set = 0;
}

void SDL_GL_SwapWindow(SDL_Window* window) {
    static void (*real)(SDL_Window*);
    if (!real) real = (void (*)(SDL_Window*))next("SDL_GL_SwapWindow");
    ++frameNumber;
    const char* path = getenv("TF_SPY_LOG");
    if (path && *path) logFrame(path);
    real(window);
}

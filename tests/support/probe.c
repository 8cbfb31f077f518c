// LD_PRELOAD probe for tests of the real program. Every feature is off
// unless its environment variable is set:
//   TF_PROBE_IMG_MASK=N       IMG_Init reports only the formats in mask N
//   TF_PROBE_IMG_EXTRA=N      IMG_Init reports the formats in mask N as well
//   TF_PROBE_HIDE=name        the GetProcAddress functions return null for
//                             the GL entry point `name`
//   TF_PROBE_FAIL_CALLOC=N    calloc of exactly N bytes in all fails
//   TF_PROBE_TICKS_OFFSET=N   SDL_GetTicks reports N ms more (wrapping at 2^32)
//   TF_PROBE_TICKS_FIXED=N    SDL_GetTicks always reports N
//   TF_PROBE_LOG=path         one line per presented frame (see logFrame)
//   TF_PROBE_FRAMES=path      one line per presented frame, "frame N SECONDS",
//                             written without a GL call: for traced runs,
//                             whose traces must hold the program's calls only
//   TF_PROBE_DIGEST=path      one line per presented frame: a digest of the
//                             whole buffer the frame's feedback pass wrote
//                             (see logDigest)
//   TF_PROBE_GRAB=dir         the back buffer of the first TF_PROBE_GRAB_FRAMES
//                             (default 1) frames, read just before the swap,
//                             as dir/frame-N.ppm
//   TF_PROBE_KEEP_MODULES=1   dlclose leaves every library mapped, so that
//                             LeakSanitizer can still scan and name the
//                             modules Mesa and libglvnd unload at shut-down;
//                             without it their blocks show up as leaks from
//                             "<unknown module>", which no suppression can match
// In a sanitized program the ASan runtime must precede this probe in
// LD_PRELOAD; its dlclose then reaches ours through RTLD_NEXT, while its
// calloc stays in front of ours (TF_PROBE_FAIL_CALLOC has no effect there).
#define _GNU_SOURCE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct SDL_Window SDL_Window;

extern void* __libc_calloc(size_t, size_t);

static long envLong(const char* name, long fallback) {
    const char* value = getenv(name);
    return value && *value ? strtol(value, NULL, 10) : fallback;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int IMG_Init(int flags) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))next("IMG_Init");
    int result = real(flags);
    const char* mask = getenv("TF_PROBE_IMG_MASK");
    if (mask && *mask) {
        int (*setError)(const char*, ...) = (int (*)(const char*, ...))next("SDL_SetError");
        result &= atoi(mask);
        if (setError) setError("probe: image format support withheld");
    }
    const char* extra = getenv("TF_PROBE_IMG_EXTRA");
    if (extra && *extra) result |= atoi(extra);
    return result;
}

void* calloc(size_t count, size_t size) {
    static long failSize = -2;
    if (failSize == -2) failSize = envLong("TF_PROBE_FAIL_CALLOC", -1);
    if (failSize >= 0 && count * size == (size_t)failSize) return NULL;
    return __libc_calloc(count, size);
}

uint32_t SDL_GetTicks(void) {
    static uint32_t (*real)(void);
    if (!real) real = (uint32_t(*)(void))next("SDL_GetTicks");
    const char* fixed = getenv("TF_PROBE_TICKS_FIXED");
    if (fixed && *fixed) return (uint32_t)strtoul(fixed, NULL, 10);
    // Unsigned arithmetic: the sum wraps at 2^32 as SDL's own counter does.
    return real() + (uint32_t)envLong("TF_PROBE_TICKS_OFFSET", 0);
}

int dlclose(void* handle) {
    static int (*real)(void*);
    const char* keep = getenv("TF_PROBE_KEEP_MODULES");
    if (keep && *keep == '1') return 0;
    if (!real) real = (int (*)(void*))next("dlclose");
    return real(handle);
}

static long frameNumber;

// The buffer the last feedback pass captured into: the program binds it at
// transform-feedback index 0 for the pass and unbinds it afterwards, so the
// probe remembers it from the binding call. GLEW reaches glBindBufferBase
// through the GetProcAddress functions, which hand out this wrapper.
typedef void (*Proc)(void);
static void (*realBindBufferBase)(GLenum, GLuint, GLuint);
static GLuint capturedBuffer;

static void wrapBindBufferBase(GLenum target, GLuint index, GLuint buffer) {
    if (target == GL_TRANSFORM_FEEDBACK_BUFFER && index == 0 && buffer != 0) capturedBuffer = buffer;
    realBindBufferBase(target, index, buffer);
}

static Proc wrapProc(const char* name, Proc real) {
    const char* hide = getenv("TF_PROBE_HIDE");
    if (hide && *hide && strcmp(name, hide) == 0) return NULL;
    if (real && strcmp(name, "glBindBufferBase") == 0) {
        realBindBufferBase = (void (*)(GLenum, GLuint, GLuint))real;
        return (Proc)wrapBindBufferBase;
    }
    return real;
}

Proc glXGetProcAddressARB(const GLubyte* name) {
    static Proc (*real)(const GLubyte*);
    if (!real) real = (Proc(*)(const GLubyte*))next("glXGetProcAddressARB");
    return wrapProc((const char*)name, real(name));
}

Proc glXGetProcAddress(const GLubyte* name) {
    static Proc (*real)(const GLubyte*);
    if (!real) real = (Proc(*)(const GLubyte*))next("glXGetProcAddress");
    return wrapProc((const char*)name, real(name));
}

Proc eglGetProcAddress(const char* name) {
    static Proc (*real)(const char*);
    if (!real) real = (Proc(*)(const char*))next("eglGetProcAddress");
    return wrapProc(name, real(name));
}

static double nowSeconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void grabFrame(const char* dir) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The window's drawable size is what we want; the viewport equals it
    // until a resize, which the image tests do not make.
    int width = viewport[2], height = viewport[3];
    unsigned char* pixels = malloc((size_t)width * height * 3);
    if (!pixels) return;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    char path[4096];
    snprintf(path, sizeof path, "%s/frame-%ld.ppm", dir, frameNumber);
    FILE* file = fopen(path, "wb");
    if (file) {
        fprintf(file, "P6\n%d %d\n255\n", width, height);
        for (int row = height - 1; row >= 0; --row) fwrite(pixels + (size_t)row * width * 3, 1, (size_t)width * 3, file);
        fclose(file);
    }
    free(pixels);
}

// One line per frame: frame number, seconds since the first frame, the
// GL error flag, and the first component of record 0 and of record 49999 of
// the buffer the feedback pass of this frame wrote.
static void logFrame(const char* path) {
    static FILE* log;
    static double start;
    if (!log) {
        log = fopen(path, "w");
        start = nowSeconds();
        if (!log) return;
    }
    GLenum error = glGetError();
    float first = -1.0f, last = -1.0f;
    GLint target = (GLint)capturedBuffer;
    if (target != 0 && getenv("TF_PROBE_RECORDS")) {
        PFNGLGETBUFFERSUBDATAPROC getBufferSubData =
            (PFNGLGETBUFFERSUBDATAPROC)glXGetProcAddressARB((const GLubyte*)"glGetBufferSubData");
        GLint previous = 0;
        glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
        PFNGLBINDBUFFERPROC bindBuffer = (PFNGLBINDBUFFERPROC)glXGetProcAddressARB((const GLubyte*)"glBindBuffer");
        bindBuffer(GL_COPY_READ_BUFFER, (GLuint)target);
        getBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof first, &first);
        getBufferSubData(GL_COPY_READ_BUFFER, 49999 * 32, sizeof last, &last);
        bindBuffer(GL_COPY_READ_BUFFER, (GLuint)previous);
    }
    fprintf(log, "frame %ld %.6f error 0x%x records %.9g %.9g\n", frameNumber, nowSeconds() - start, error,
            first, last);
    fflush(log);
}

// One line per frame: "frame N digest D bytes B", where D is the 64-bit
// FNV-1a hash (16 hex digits) of all B bytes of the buffer the frame's
// feedback pass wrote. Tests compare it with the effect's own step run on
// the initial records, whatever the count and the step.
static void logDigest(const char* path) {
    static FILE* log;
    if (!log) log = fopen(path, "w");
    if (!log) return;
    uint64_t hash = 0xcbf29ce484222325ull;
    GLint size = 0;
    if (capturedBuffer != 0) {
        PFNGLBINDBUFFERPROC bindBuffer = (PFNGLBINDBUFFERPROC)glXGetProcAddressARB((const GLubyte*)"glBindBuffer");
        PFNGLGETBUFFERPARAMETERIVPROC getParameter =
            (PFNGLGETBUFFERPARAMETERIVPROC)glXGetProcAddressARB((const GLubyte*)"glGetBufferParameteriv");
        PFNGLGETBUFFERSUBDATAPROC getBufferSubData =
            (PFNGLGETBUFFERSUBDATAPROC)glXGetProcAddressARB((const GLubyte*)"glGetBufferSubData");
        GLint previous = 0;
        glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
        bindBuffer(GL_COPY_READ_BUFFER, capturedBuffer);
        getParameter(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
        unsigned char* bytes = size > 0 ? malloc((size_t)size) : NULL;
        if (bytes) {
            getBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes);
            for (GLint i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
            free(bytes);
        }
        bindBuffer(GL_COPY_READ_BUFFER, (GLuint)previous);
    }
    fprintf(log, "frame %ld digest %016llx bytes %d\n", frameNumber, (unsigned long long)hash, size);
    fflush(log);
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

void SDL_GL_SwapWindow(SDL_Window* window) {
    static void (*real)(SDL_Window*);
    if (!real) real = (void (*)(SDL_Window*))next("SDL_GL_SwapWindow");
    ++frameNumber;
    const char* grab = getenv("TF_PROBE_GRAB");
    if (grab && *grab && frameNumber <= envLong("TF_PROBE_GRAB_FRAMES", 1)) grabFrame(grab);
    const char* log = getenv("TF_PROBE_LOG");
    if (log && *log) logFrame(log);
    const char* frames = getenv("TF_PROBE_FRAMES");
    if (frames && *frames) logFrameOnly(frames);
    const char* digest = getenv("TF_PROBE_DIGEST");
    if (digest && *digest) logDigest(digest);
    real(window);
}

// LD_PRELOAD observer for the hostile-input tests, next to the shared probe.
//   TF_HOSTILE_LOG=path   one line per presented frame:
//                           "frame N source HASH mouse X Y"
//                         HASH is FNV-1a (64 bit) over the whole buffer the
//                         frame's draw pass drew (the source buffer, which the
//                         feedback pass read and left as it was); X Y is the
//                         last value the program gave a uniform named "mouse";
//                         and before every SDL_GL_GetAttribute call (the
//                         context report calls it, and it clears GL's error
//                         flag): "attribute error 0xE"
//   TF_HOSTILE_INJECT=N   an invalid glEnable right after the N-th glBufferData
#define _GNU_SOURCE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct SDL_Window SDL_Window;
typedef void (*Proc)(void);

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static FILE* logFile(void) {
    static FILE* file;
    static int opened;
    if (!opened) {
        opened = 1;
        const char* path = getenv("TF_HOSTILE_LOG");
        if (path && *path) file = fopen(path, "w");
    }
    return file;
}

static void (*realBindBuffer)(GLenum, GLuint);
static void (*realBufferData)(GLenum, GLsizeiptr, const void*, GLenum);
static void (*realUseProgram)(GLuint);
static GLint (*realGetUniformLocation)(GLuint, const GLchar*);
static void (*realUniform2f)(GLint, GLfloat, GLfloat);
static void (*realGetBufferSubData)(GLenum, GLintptr, GLsizeiptr, void*);
static void (*realGetBufferParameteriv)(GLenum, GLenum, GLint*);

static GLuint drawnBuffer;  // the last buffer bound to GL_ARRAY_BUFFER
static GLuint currentProgram;
enum { kPrograms = 64 };
// By program name: where "mouse" is (stored + 1, 0 for not looked up), and
// whether another looked-up name shares that location. GL gives -1 to
// uniforms that no shader reads, the mouse among them in the template: the
// calls at -1 are the mouse's only where no other name is at -1 too.
static GLint mouseLocation[kPrograms];
static int mouseShared[kPrograms];
enum { kNames = 32 };
static GLint otherLocations[kPrograms][kNames];
static int otherCount[kPrograms];
static float mouse[2] = {-1e30f, -1e30f};
static long bufferUploads;

static void wrapBindBuffer(GLenum target, GLuint buffer) {
    if (target == GL_ARRAY_BUFFER && buffer != 0) drawnBuffer = buffer;
    realBindBuffer(target, buffer);
}

static void wrapBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    realBufferData(target, size, data, usage);
    const char* inject = getenv("TF_HOSTILE_INJECT");
    if (inject && *inject && ++bufferUploads == strtol(inject, NULL, 10)) glEnable(0xFFFF);
}

static void wrapUseProgram(GLuint program) {
    currentProgram = program;
    realUseProgram(program);
}

static GLint wrapGetUniformLocation(GLuint program, const GLchar* name) {
    const GLint location = realGetUniformLocation(program, name);
    if (program >= kPrograms) return location;
    if (strcmp(name, "mouse") == 0) {
        mouseLocation[program] = location + 1;
        for (int i = 0; i < otherCount[program]; ++i) mouseShared[program] |= otherLocations[program][i] == location;
    } else {
        if (otherCount[program] < kNames) otherLocations[program][otherCount[program]++] = location;
        if (mouseLocation[program] == location + 1) mouseShared[program] = 1;
    }
    return location;
}

static void wrapUniform2f(GLint location, GLfloat x, GLfloat y) {
    if (currentProgram < kPrograms && mouseLocation[currentProgram] == location + 1 && !mouseShared[currentProgram]) {
        mouse[0] = x;
        mouse[1] = y;
    }
    realUniform2f(location, x, y);
}

static Proc wrapProc(const char* name, Proc real) {
    if (!real) return real;
#define WRAP(glName, variable, wrapper)                 \
    if (strcmp(name, glName) == 0) {                    \
        variable = (__typeof__(variable))real;          \
        return (Proc)wrapper;                           \
    }
    WRAP("glBindBuffer", realBindBuffer, wrapBindBuffer)
    WRAP("glBufferData", realBufferData, wrapBufferData)
    WRAP("glUseProgram", realUseProgram, wrapUseProgram)
    WRAP("glGetUniformLocation", realGetUniformLocation, wrapGetUniformLocation)
    WRAP("glUniform2f", realUniform2f, wrapUniform2f)
#undef WRAP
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

int SDL_GL_GetAttribute(int attribute, int* value) {
    static int (*real)(int, int*);
    if (!real) real = (int (*)(int, int*))next("SDL_GL_GetAttribute");
    FILE* log = logFile();
    if (log) {
        fprintf(log, "attribute error 0x%x\n", glGetError());
        fflush(log);
    }
    return real(attribute, value);
}

static uint64_t sourceHash(void) {
    if (!drawnBuffer || !realBindBuffer) return 0;
    if (!realGetBufferSubData)
        realGetBufferSubData = (void (*)(GLenum, GLintptr, GLsizeiptr, void*))glXGetProcAddressARB((const GLubyte*)"glGetBufferSubData");
    if (!realGetBufferParameteriv)
        realGetBufferParameteriv = (void (*)(GLenum, GLenum, GLint*))glXGetProcAddressARB((const GLubyte*)"glGetBufferParameteriv");
    if (!realGetBufferSubData || !realGetBufferParameteriv) return 0;
    GLint previous = 0, size = 0;
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
    realBindBuffer(GL_COPY_READ_BUFFER, drawnBuffer);
    realGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    uint64_t hash = 1469598103934665603ull;
    unsigned char* bytes = size > 0 ? malloc((size_t)size) : NULL;
    if (bytes) {
        realGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes);
        for (GLint i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
        free(bytes);
    }
    realBindBuffer(GL_COPY_READ_BUFFER, (GLuint)previous);
    return hash;
}

void SDL_GL_SwapWindow(SDL_Window* window) {
    static void (*real)(SDL_Window*);
    static long frame;
    if (!real) real = (void (*)(SDL_Window*))next("SDL_GL_SwapWindow");
    FILE* log = logFile();
    if (log) {
        fprintf(log, "frame %ld source %016llx mouse %.9g %.9g\n", ++frame, (unsigned long long)sourceHash(),
                mouse[0], mouse[1]);
        fflush(log);
    }
    real(window);
}

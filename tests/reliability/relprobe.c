// LD_PRELOAD helper for the reliability runs of the program, next to the
// shared probe (which keeps modules mapped, TF_PROBE_KEEP_MODULES). Every
// feature is off unless its environment variable is set:
//   TF_REL_SHUTDOWN_LOG=path one line "shutdown error 0x..." with every GL
//                            error flag set when SDL_GL_DeleteContext is
//                            called, read while the context is still current
//   TF_REL_INJECT_FROM=N     from the N-th presented frame on, one invalid
//                            glEnable right after each swap: the control run
//                            that shows the error observation can fail
// Built without sanitizers, like the shared probe: it must not bring a second
// runtime into the program.
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

void SDL_GL_DeleteContext(void* context) {
    static void (*real)(void*);
    if (!real) real = (void (*)(void*))next("SDL_GL_DeleteContext");
    const char* path = getenv("TF_REL_SHUTDOWN_LOG");
    if (path && *path) {
        FILE* log = fopen(path, "w");
        if (log) {
            fprintf(log, "shutdown error");
            // The flags are sticky until read; GL keeps at most one per kind.
            GLenum error;
            int flags = 0;
            while ((error = glGetError()) != GL_NO_ERROR && flags++ < 8) fprintf(log, " 0x%x", error);
            if (flags == 0) fprintf(log, " 0x0");
            fprintf(log, "\n");
            fclose(log);
        }
    }
    real(context);
}

void SDL_GL_SwapWindow(void* window) {
    static void (*real)(void*);
    static long frame;
    if (!real) real = (void (*)(void*))next("SDL_GL_SwapWindow");
    real(window);
    const char* from = getenv("TF_REL_INJECT_FROM");
    if (from && *from && ++frame >= strtol(from, NULL, 10)) glEnable(0x1234);  // GL_INVALID_ENUM
}

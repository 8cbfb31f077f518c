// The browser's part, built only for the browser (Emscripten, WebGL 2): the
// loop that runs one turn of the application per animation frame, the
// answer to a lost WebGL context, and the page's test hooks (tf_*).
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app.h"

// The browser calls this once per animation frame; a loop of our own would
// never let it show a frame or deliver an event.
static int webFrames = 0;
static bool webRunning = true;
// From the canvas's webglcontextlost to its webglcontextrestored: no turn of
// the loop runs, events wait in SDL's queue.
static bool webContextLost = false;
static void webIteration() {
    if (!webRunning || webContextLost) return;
    if (loopIteration()) {
        ++webFrames;
        return;
    }
    webRunning = false;
    emscripten_cancel_main_loop();
    shutDown(0);
}

// A lost context takes every GL object with it. Emscripten's GL layer knows
// nothing of the loss: its tables still map our names to the dead WebGL
// objects, which stay invalid in the restored context (the same WebGL
// context object, empty). Deleting them while the context is lost is a no-op for
// WebGL and clears Emscripten's entries; the names become 0, as before
// set-up. Returning true asks the browser for a restore (preventDefault).
static EM_BOOL webContextLostEvent(int, const void*, void*) {
    webContextLost = true;
    if (!webRunning) return EM_TRUE;
    glDeleteBuffers(1, &vbo);
    glDeleteBuffers(1, &tbo);
    glDeleteProgram(feedbackProg);
    glDeleteProgram(particleProg);
    vbo = tbo = feedbackProg = particleProg = 0;
    return EM_TRUE;
}

// Emscripten enables every extension WebGL offers, but WEBGL_lose_context and
// the debug ones, once, when it creates the context; a restored context has
// none enabled. The same set again, through Emscripten so that its entry
// points for the extensions it wraps (multi-draw, base-instance) are fresh.
static void enableExtensionsAgain() {
    char* offered = emscripten_webgl_get_supported_extensions();
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE current = emscripten_webgl_get_current_context();
    for (const std::string& name : splitWords(offered)) {
        if (name.find("lose_context") == std::string::npos && name.find("debug") == std::string::npos)
            emscripten_webgl_enable_extension(current, name.c_str());
    }
    std::free(offered);
}

// The restored context starts with WebGL's defaults: the mechanics' own
// set-up builds both programs, both buffers (the source from the initial
// records kept since start) and the uniforms again, initGL the fixed state,
// resizeGL the viewport for the canvas as it is now. The loop goes on with
// the next animation frame. A loop that Escape ended stays ended.
static EM_BOOL webContextRestoredEvent(int, const void*, void*) {
    if (webContextLost && webRunning) {
        std::cout << "WebGL context restored: the scene is set up again." << std::endl;
        enableExtensionsAgain();
        setUpScene();  // the initial records exist: it allocates nothing
        initGL(window, kRefWidth, kRefHeight);
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window, &width, &height);
        resizeGL(window, width, height);
    }
    webContextLost = false;
    return EM_TRUE;
}

void browserMainLoop() {
    emscripten_set_webglcontextlost_callback("#canvas", nullptr, EM_FALSE, webContextLostEvent);
    emscripten_set_webglcontextrestored_callback("#canvas", nullptr, EM_FALSE, webContextRestoredEvent);
    emscripten_set_main_loop(webIteration, 0, 1);
}

// WebGL 2 reads buffers back with getBufferSubData, which OpenGL ES 3.0 and
// its header lack; Emscripten provides it under GL's name.
extern "C" void glGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data);

// The page's test hook: it holds and steps the loop, and reads the buffers
// and the viewport back, all between two frames.
extern "C" {
EMSCRIPTEN_KEEPALIVE int tf_frames() { return webFrames; }
EMSCRIPTEN_KEEPALIVE int tf_running() { return webRunning ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int tf_context_lost() { return webContextLost ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE void tf_hold() { emscripten_pause_main_loop(); }
EMSCRIPTEN_KEEPALIVE void tf_release() { emscripten_resume_main_loop(); }
EMSCRIPTEN_KEEPALIVE void tf_step() { webIteration(); }
EMSCRIPTEN_KEEPALIVE int tf_count() { return kParticleCount; }
// Copies `count` records from `first` on into `out` (8 floats each): from the
// source buffer (which 0), the target buffer (1) or the initial records (2).
// Returns GL's error state after the read.
EMSCRIPTEN_KEEPALIVE int tf_records(int which, int first, int count, float* out) {
    const GLintptr offset = GLintptr(first) * GLintptr(sizeof(Particle));
    const GLsizeiptr size = GLsizeiptr(count) * GLsizeiptr(sizeof(Particle));
    if (which == 2) {
        std::memcpy(out, reinterpret_cast<const char*>(data) + offset, size_t(size));
        return GL_NO_ERROR;
    }
    glBindBuffer(GL_COPY_READ_BUFFER, which == 0 ? vbo : tbo);
    glGetBufferSubData(GL_COPY_READ_BUFFER, offset, size, out);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return int(glGetError());
}
// Writes `count` records from `in` (8 floats each) at `first` into the source
// buffer (which 0) or the target buffer (1). Returns GL's error state.
EMSCRIPTEN_KEEPALIVE int tf_write_records(int which, int first, int count, const float* in) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, which == 0 ? vbo : tbo);
    glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(first) * GLintptr(sizeof(Particle)),
                    GLsizeiptr(count) * GLsizeiptr(sizeof(Particle)), in);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return int(glGetError());
}
// The viewport: x, y, width, height.
EMSCRIPTEN_KEEPALIVE void tf_viewport(GLint* out) { glGetIntegerv(GL_VIEWPORT, out); }
EMSCRIPTEN_KEEPALIVE int tf_gl_error() { return int(glGetError()); }
}

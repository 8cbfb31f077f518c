// The browser's part, built only for the browser (Emscripten, WebGL 2): the
// loop that runs one turn of the application per animation frame, and the
// page's test hooks (tf_*).
#include <emscripten.h>

#include <cstring>

#include "app.h"

// The browser calls this once per animation frame; a loop of our own would
// never let it show a frame or deliver an event.
static int webFrames = 0;
static bool webRunning = true;
static void webIteration() {
    if (!webRunning) return;
    if (loopIteration()) {
        ++webFrames;
        return;
    }
    webRunning = false;
    emscripten_cancel_main_loop();
    shutDown(0);
}

void browserMainLoop() { emscripten_set_main_loop(webIteration, 0, 1); }

// WebGL 2 reads buffers back with getBufferSubData, which OpenGL ES 3.0 and
// its header lack; Emscripten provides it under GL's name.
extern "C" void glGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data);

// The page's test hook: it holds and steps the loop, and reads the buffers
// and the viewport back, all between two frames.
extern "C" {
EMSCRIPTEN_KEEPALIVE int tf_frames() { return webFrames; }
EMSCRIPTEN_KEEPALIVE int tf_running() { return webRunning ? 1 : 0; }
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
// The viewport: x, y, width, height.
EMSCRIPTEN_KEEPALIVE void tf_viewport(GLint* out) { glGetIntegerv(GL_VIEWPORT, out); }
EMSCRIPTEN_KEEPALIVE int tf_gl_error() { return int(glGetError()); }
}

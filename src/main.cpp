// The application of a template for GPU particle work: start-up, the event
// loop and shut-down around two GPU passes per frame.
//
// Every frame a transform-feedback pass advances the particle records on the
// GPU from the source buffer into the target buffer, then a draw pass renders
// one point per record and the two buffers swap roles. What the records hold
// and how the points look is the effect's (effect.h); the program
// transform-feedback links the template's effect (template_effect.cpp), the
// program attractor the attractor's (attractor_effect.cpp).
#ifdef __EMSCRIPTEN__
// The browser's WebGL 2 entry points, called directly; the page yields to the
// browser once per frame.
#include <GLES3/gl3.h>
#include <emscripten.h>
#else
#include <GL/glew.h>
#endif
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "effect.h"
#include "utils.h"

// Both buffers and the initial data hold kParticleCount records.
static const GLsizeiptr kParticleBytes = GLsizeiptr(kParticleCount) * GLsizeiptr(sizeof(Particle));
static constexpr GLsizei kStride = sizeof(Particle);
static const void* const kOffset1 = reinterpret_cast<const void*>(0);
static const void* const kOffset2 = reinterpret_cast<const void*>(16);
// The window's initial size; the mouse position is divided by it.
static constexpr int kRefWidth = 1280;
static constexpr int kRefHeight = 720;

// Built with TF_GLES the program asks for an OpenGL ES 3.0 context: the
// shaders are GLSL ES 3.00 already and every call is in ES 3.0 as well.
#ifndef TF_GLES
#define TF_GLES 0
#endif
static constexpr bool kGles = TF_GLES != 0;

// Exit statuses of start-up failures past the context (1 to 4 are SDL's steps).
static constexpr int kExitMissingEntryPoint = 5;
static constexpr int kExitOutOfMemory = 6;
#ifndef __EMSCRIPTEN__
// The display connection went away while the program ran (a page has none).
static constexpr int kExitDisplayLost = 7;
static const char* const kDisplayLostLine = "Display connection lost";
#endif

// Queue lengths above which the event filter thins input out (see filterFlood).
static constexpr int kLongQueue = 1024;

// Application state, shared by start-up, the event loop and the two passes.
static SDL_Window* window = nullptr;
static GLuint feedbackProg = 0;
static GLuint particleProg = 0;
static GLuint vbo = 0;  // source buffer: the next feedback pass reads it, the next draw pass draws it
static GLuint tbo = 0;  // target buffer: the next feedback pass writes it
static Particle* data = nullptr;  // the initial records, uploaded at start and on every reset
static GLint uniform_feedback = 0;
static GLint uniform_feedback_time = 0;
static GLint uniform_feedback_mouse = 0;
static GLint uniform_feedback_resolution = 0;
static GLint uniform_time = 0;
static GLint uniform_mouse = 0;
static GLint uniform_resolution = 0;
static float mouseX = 640.0f;  // window pixels, as SDL reports them: y grows downward
static float mouseY = 360.0f;
static Uint32 lastFrameTick = 0;  // SDL's tick count at the end of the previous frame
static SDL_GLContext context = nullptr;
// The frame rate in the title (effectShowsFrameRate): frames presented since
// the frame clock read rateSince.
static Uint32 rateSince = 0;
static int rateFrames = 0;
// The largest drawable the driver can present: no frame is drawn beyond it.
// Every OpenGL 3.0 driver in use takes 4,096 pixels; the real limits are read
// when the window first grows past that (see presentable).
static constexpr int kSurelyPresentable = 4096;
static int maxPresentableSize = 0;
// Events in SDL's queue as far as filterFlood has let them in and the loop
// has not taken them yet; both are set back to 0 whenever the queue is empty.
static int queuedEvents = 0;
static int queuedMotions = 0;

// One line on standard output: the message, then the library's own text.
static void reportFailure(const char* message) { std::cout << message << SDL_GetError() << std::endl; }

// The entry points beyond OpenGL 1.1 that the program calls. GLEW can report
// failure and still have loaded them (on an EGL context, for one), so each is
// tested before the first use instead of trusting glewInit's result.
static const char* missingEntryPoint() {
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

// Builds both programs, the initial data, both buffers and the uniforms.
// False only when the initial data cannot be allocated.
static bool setUpScene() {
    // Feedback program, in two steps: attribute locations and captured
    // outputs only take effect when set before the link.
    feedbackProg = createShaderProgram(feedback_shader, feedback_shader_f, false);
    glBindAttribLocation(feedbackProg, 0, "feedback_data_1");
    glBindAttribLocation(feedbackProg, 1, "feedback_data_2");
    static const char* const captured[] = {"feedback_data_1_out", "feedback_data_2_out"};
    glTransformFeedbackVaryings(feedbackProg, 2, captured, GL_INTERLEAVED_ATTRIBS);
    linkShaderProgram(feedbackProg);
    glUseProgram(feedbackProg);

    data = static_cast<Particle*>(std::calloc(kParticleCount, sizeof(Particle)));
    if (data == nullptr) return false;
    initialParticles(data, kParticleCount);

    vbo = createVBO(kParticleBytes, data, GL_DYNAMIC_COPY);
    tbo = createVBO(kParticleBytes, nullptr, GL_DYNAMIC_COPY);
    // Default vertex-array state: the program creates no vertex-array object.
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);

    uniform_feedback = glGetUniformLocation(feedbackProg, "uniform_feedback");
    uniform_feedback_time = glGetUniformLocation(feedbackProg, "time");
    uniform_feedback_mouse = glGetUniformLocation(feedbackProg, "mouse");
    uniform_feedback_resolution = glGetUniformLocation(feedbackProg, "resolution");
    glUniform4f(uniform_feedback, 0.0f, 0.0f, 0.0f, 0.0f);
    glUniform1f(uniform_feedback_time, 0.0f);
    glUniform2f(uniform_feedback_mouse, mouseX / kRefWidth, mouseY / kRefHeight);
    glUniform2f(uniform_feedback_resolution, float(kRefWidth), float(kRefHeight));

    particleProg = createShaderProgram(vShaderSrc, fShaderSrc, false);
    glBindAttribLocation(particleProg, 0, "feedback_data_1");
    glBindAttribLocation(particleProg, 1, "feedback_data_2");
    linkShaderProgram(particleProg);
    glUseProgram(particleProg);

    uniform_time = glGetUniformLocation(particleProg, "time");
    uniform_mouse = glGetUniformLocation(particleProg, "mouse");
    uniform_resolution = glGetUniformLocation(particleProg, "resolution");
    glUniform1f(uniform_time, 0.0f);
    glUniform2f(uniform_mouse, mouseX / kRefWidth, mouseY / kRefHeight);
    glUniform2f(uniform_resolution, float(kRefWidth), float(kRefHeight));
    return true;
}

// The context report and the GL state that stays fixed for the whole run.
// The size arguments are not used.
static void initGL(SDL_Window* win, int, int) {
    if (win == nullptr) return;
    dumpGLInfo();
    glClearColor(0.098f, 0.098f, 0.12f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
#ifndef __EMSCRIPTEN__
    // OpenGL ES and WebGL always take gl_PointSize and have no such switch.
    if (effectProgramPointSize && !kGles) glEnable(GL_PROGRAM_POINT_SIZE);
#endif
}

static void resizeGL(SDL_Window* win, int width, int height) {
    if (win == nullptr) return;
    glViewport(0, 0, width, height);
}

// Both passes feed the program from the records of the bound array buffer.
static void pointAttributesAtParticles() {
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, kStride, kOffset1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, kStride, kOffset2);
}

// The feedback pass: every record of the source buffer goes once through the
// feedback program, and its successor is captured into the target buffer.
// The size arguments are not used: the program always sees the reference size.
static void updateFeedbackBuffer(GLuint program, int, int) {
    glUseProgram(program);
    // An effect that asks for it learns whether a button is held now, by
    // SDL's mouse state as the event loop judges drags; the others get zeros
    // and the pass does not ask.
    const bool held =
        effectFeedsButtons && (SDL_GetMouseState(nullptr, nullptr) & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK)) != 0;
    glUniform4f(uniform_feedback, held ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
    glUniform1f(uniform_feedback_time, float(lastFrameTick) / 100000.0f);
    glUniform2f(uniform_feedback_mouse, mouseX / kRefWidth, mouseY / kRefHeight);
    glUniform2f(uniform_feedback_resolution, float(kRefWidth), float(kRefHeight));

    // Only the captured vertices matter: no fragment may reach the framebuffer.
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    pointAttributesAtParticles();
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, tbo);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, kParticleCount);
    glEndTransformFeedback();
    // The target is the next frame's source: a buffer still bound for capture
    // cannot be re-specified by a reset on WebGL 2.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glDisable(GL_RASTERIZER_DISCARD);
    // Start the GPU on the capture without waiting for it.
    glFlush();
}

// "<effectTitle> - N fps" in the window's title, about once a second, from
// the frames presented since the last update and the frame clock. Formatted
// into a fixed buffer: nothing of ours is allocated per frame, and SDL sees
// a new title only once a second. The separator is ASCII: SDL's X11 backend
// in a program that never sets a locale leaves _NET_WM_NAME, the property
// window managers show, at its old value for a title with a non-ASCII dash.
static void showFrameRate(SDL_Window* win) {
    if (rateFrames++ == 0) {
        rateSince = lastFrameTick;
        return;
    }
    const Uint32 elapsed = lastFrameTick - rateSince;
    if (elapsed < 1000) return;
    char title[256];
    std::snprintf(title, sizeof title, "%s - %d fps", effectTitle,
                  int((rateFrames - 1) * 1000.0 / elapsed + 0.5));
    SDL_SetWindowTitle(win, title);
    rateSince = lastFrameTick;
    rateFrames = 1;
}

// The draw pass, then presentation, the buffer exchange and the frame clock.
static void drawGL(SDL_Window* win, GLuint program, GLuint buffer, int width, int height) {
    if (win == nullptr) return;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // The time is the previous frame's end, in seconds; unsigned conversion
    // keeps it positive past 2^31 ms.
    glUniform1f(uniform_time, float(lastFrameTick) / 1000.0f);
    glUniform2f(uniform_mouse, mouseX / kRefWidth, mouseY / kRefHeight);
    glUniform2f(uniform_resolution, float(width), float(height));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    pointAttributesAtParticles();
    glDrawArrays(GL_POINTS, 0, kParticleCount);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    SDL_GL_SwapWindow(win);

    // The records just captured are the next frame's source.
    std::swap(vbo, tbo);
    lastFrameTick = SDL_GetTicks();
    if (effectShowsFrameRate) showFrameRate(win);
}

// Space-bar reset: the source buffer gets the initial records again, the
// target buffer a fresh store of the same size. Names and roles stay.
static void resetParticles() {
    updateVBO(vbo, kParticleBytes, data, GL_DYNAMIC_COPY);
    updateVBO(tbo, kParticleBytes, nullptr, GL_DYNAMIC_COPY);
}

// Stores the pointer position of a mouse event.
static void setMouse(Sint32 x, Sint32 y) {
    mouseX = float(x);
    mouseY = float(y);
}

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

// Set by loopIteration when it ends the loop because the display connection
// is gone.
static bool displayLost = false;

#ifndef __EMSCRIPTEN__
// Whether the window is on SDL's Wayland driver and its display connection
// has failed (the compositor went away). libwayland-client is loaded with
// the GL libraries; the program reaches it at run time, not by linking.
static bool waylandDisplayLost() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) return false;
    const auto getError = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "wl_display_get_error"));
    return getError != nullptr && getError(info.info.wl.display) != 0;
}

// Xlib calls this when the X connection breaks and ends the process when it
// returns: the line goes out first, and what needs no display is released.
// Everything else lives in the dead connection or goes with the process.
static int xConnectionLost(void*) {
    std::cout << kDisplayLostLine << std::endl;
    std::free(data);
    data = nullptr;
    IMG_Quit();
    std::_Exit(kExitDisplayLost);
}

// On SDL's X11 driver, the X connection's loss ends the program with its own
// status and line instead of Xlib's default (status 1, a message on stderr).
// Xlib is loaded with the GL libraries; the program reaches its handler
// setter at run time, not by linking.
static void watchX11Connection() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcmp(driver, "x11") != 0) return;
    using Handler = int (*)(void*);
    const auto setHandler = reinterpret_cast<Handler (*)(Handler)>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"));
    if (setHandler != nullptr) setHandler(xConnectionLost);
}
#else
// The browser's page has no display connection to lose.
static bool waylandDisplayLost() { return false; }
static void watchX11Connection() {}
#endif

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

// One turn of the event loop: handles every queued event, then renders one
// frame. False, without a frame, on the window's close request, the release
// of Escape or the loss of a Wayland display (displayLost is set then).
static bool loopIteration() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (queuedEvents > 0) --queuedEvents;
        if (event.type == SDL_MOUSEMOTION && queuedMotions > 0) --queuedMotions;
        // Buttons count as held by SDL's current mouse state, not by the
        // event's own fields. SDL_QUIT, which SDL also makes of SIGINT and
        // SIGTERM, is ignored: only the window, Escape and a lost display end
        // the program.
        switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) return false;
            if (event.window.event == SDL_WINDOWEVENT_RESIZED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                resizeGL(window, event.window.data1, event.window.data2);
            break;
        case SDL_KEYUP:
            if (event.key.keysym.sym == SDLK_ESCAPE) return false;
            if (event.key.keysym.sym == SDLK_SPACE) resetParticles();
            break;
        case SDL_MOUSEMOTION:
            if (SDL_GetMouseState(nullptr, nullptr) & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK))
                setMouse(event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) setMouse(event.button.x, event.button.y);
            break;
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
            // Drop events are switched off at start; should one come anyway,
            // its text is ours to free.
            SDL_free(event.drop.file);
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
    }
    queuedEvents = 0;
    queuedMotions = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    // The driver cannot present a drawable beyond its limits (Mesa's X11
    // upload aborts): no frame until the window is smaller again, waiting for
    // the event that makes it so instead of spinning.
    if (!presentable(width, height)) {
        SDL_WaitEventTimeout(nullptr, 100);
        return true;
    }
    updateFeedbackBuffer(feedbackProg, width, height);
    // Draws the source buffer the feedback pass just read; the exchange
    // happens inside, after the frame is presented.
    drawGL(window, particleProg, vbo, width, height);
    return true;
}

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

#ifndef __EMSCRIPTEN__
// Frames until the window's close request, the release of Escape or the loss
// of the display.
static void main_loop() {
    while (loopIteration()) {
    }
}
#endif

// Releases what start-up made, in reverse order.
static void shutDown() {
    glDeleteBuffers(1, &vbo);
    glDeleteBuffers(1, &tbo);
    glDeleteProgram(feedbackProg);
    glDeleteProgram(particleProg);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    IMG_Quit();
    SDL_Quit();
    std::free(data);
}

#ifdef __EMSCRIPTEN__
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
    shutDown();
}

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
    const GLintptr offset = GLintptr(first) * kStride;
    const GLsizeiptr size = GLsizeiptr(count) * kStride;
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
#endif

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

int main(int, char**) {
    reopenClosedStandardStreams();
    // A reader of standard output that goes away must not end the program:
    // writes then fail (and the stream stops writing), nothing more.
    signal(SIGPIPE, SIG_IGN);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        reportFailure("SDL_Init() failed: ");
        return 1;
    }
    // With no display to connect to, SDL 2.26 falls back to its off-screen
    // driver on its own: the program would draw where nobody sees it and,
    // ignoring SIGINT and SIGTERM by design, could not be ended but by
    // SIGKILL. Unless off-screen rendering was asked for, that is no start.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && SDL_strcmp(driver, "offscreen") == 0 && !offscreenRequested()) {
        const std::string reason = "no display to connect to (" + displayState("DISPLAY") + ", " +
                                   displayState("WAYLAND_DISPLAY") +
                                   "); set SDL_VIDEODRIVER=offscreen to render off-screen";
        SDL_SetError("%s", reason.c_str());
        reportFailure("SDL_Init() failed: ");
        SDL_Quit();
        return 1;
    }
    // The program uses no dropped files or text; SDL would hand each name
    // over for the receiver to free.
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_DISABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_DISABLE);
    SDL_SetEventFilter(filterFlood, nullptr);
    watchX11Connection();
    if ((IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG) & (IMG_INIT_JPG | IMG_INIT_PNG)) != (IMG_INIT_JPG | IMG_INIT_PNG)) {
        reportFailure("IMG_Init() failed: ");
        IMG_Quit();
        SDL_Quit();
        return 2;
    }

    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    if (kGles) SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);

    window = nullptr;
    SDL_ClearError();
    window = SDL_CreateWindow(effectTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              kRefWidth, kRefHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        reportFailure("CreateWindow() failed: ");
        IMG_Quit();
        SDL_Quit();
        return 3;
    }
    SDL_ClearError();
    context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        reportFailure("CreateContext() failed: ");
        SDL_DestroyWindow(window);
        IMG_Quit();
        SDL_Quit();
        return 4;
    }

#ifndef __EMSCRIPTEN__
    if (glewInit() != GLEW_OK) std::cout << "OpenGL initialization failed" << std::endl;
#endif
    if (const char* missing = missingEntryPoint()) {
        std::cout << "OpenGL entry point missing: " << missing << std::endl;
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        IMG_Quit();
        SDL_Quit();
        return kExitMissingEntryPoint;
    }

    if (!setUpScene()) {
        std::cout << "Out of memory: no room for the initial particle data" << std::endl;
        glDeleteProgram(feedbackProg);
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        IMG_Quit();
        SDL_Quit();
        return kExitOutOfMemory;
    }
    if (window != nullptr) initGL(window, kRefWidth, kRefHeight);

#ifdef __EMSCRIPTEN__
    // Never returns: the browser runs the frames, and the loop shuts down
    // itself when it ends.
    emscripten_set_main_loop(webIteration, 0, 1);
#else
    main_loop();
    if (displayLost) std::cout << kDisplayLostLine << std::endl;
    shutDown();
    return displayLost ? kExitDisplayLost : 0;
#endif
}

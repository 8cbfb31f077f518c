// The GL side of the application: the state the passes share, the scene
// set-up, the fixed GL state, and one frame's two passes in the order they
// run: the feedback pass, then the draw pass with the presentation, the
// buffer exchange and the frame clock.
//
// Every frame the feedback pass advances the particle records on the GPU
// from the source buffer into the target buffer, then the draw pass renders
// one point per record and the two buffers swap roles. What the records hold
// and how the points look is the effect's (effect.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app.h"
#include "shaderfiles.h"

// A record is two vec4s, at attribute locations 0 and 1.
static constexpr GLsizei kStride = sizeof(Particle);
static const void* const kOffset1 = reinterpret_cast<const void*>(0);
static const void* const kOffset2 = reinterpret_cast<const void*>(16);

SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;
GLuint feedbackProg = 0;
GLuint particleProg = 0;
GLuint vbo = 0;
GLuint tbo = 0;
Particle* data = nullptr;
GLint uniform_feedback = 0;
GLint uniform_feedback_time = 0;
GLint uniform_feedback_mouse = 0;
GLint uniform_feedback_resolution = 0;
GLint uniform_time = 0;
GLint uniform_mouse = 0;
GLint uniform_resolution = 0;
GLint uniform_feedback_time_step = -1;
GLint uniform_feedback_frame = -1;
GLint uniform_time_step = -1;
GLint uniform_frame = -1;
float mouseX = 640.0f;
float mouseY = 360.0f;
Uint32 lastFrameTick = 0;
float timeStep = 0.0f;
Uint32 frameIndex = 0;

static void showFrameRate(SDL_Window* win);

// Builds both programs, the initial data (once), both buffers and the
// uniforms. False only when the initial data cannot be allocated. A failed
// build says where (shaderfiles.h): a text that does not compile stops the
// process, a program that does not link is named after the context report.
bool setUpScene() {
    // Feedback program, in two steps: attribute locations and captured
    // outputs only take effect when set before the link.
    shaderBuildStarts(kFeedbackProgram);
    feedbackProg = createShaderProgram(feedback_shader, feedback_shader_f, false);
    glBindAttribLocation(feedbackProg, 0, "feedback_data_1");
    glBindAttribLocation(feedbackProg, 1, "feedback_data_2");
    static const char* const captured[] = {"feedback_data_1_out", "feedback_data_2_out"};
    glTransformFeedbackVaryings(feedbackProg, 2, captured, GL_INTERLEAVED_ATTRIBS);
    shaderBuildEnds(kFeedbackProgram, linkShaderProgram(feedbackProg));
    glUseProgram(feedbackProg);

    // A second set-up on a new context (the browser's, after a lost one)
    // uploads the records made at start.
    if (data == nullptr) {
        data = static_cast<Particle*>(std::calloc(kParticleCount, sizeof(Particle)));
        if (data == nullptr) return false;
        initialParticles(data, kParticleCount);
    }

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
    if (effectClock) {
        uniform_feedback_time_step = glGetUniformLocation(feedbackProg, "time_step");
        uniform_feedback_frame = glGetUniformLocation(feedbackProg, "frame");
        glUniform1f(uniform_feedback_time_step, 0.0f);
        glUniform1i(uniform_feedback_frame, 0);
    }

    shaderBuildStarts(kRenderProgram);
    particleProg = createShaderProgram(vShaderSrc, fShaderSrc, false);
    glBindAttribLocation(particleProg, 0, "feedback_data_1");
    glBindAttribLocation(particleProg, 1, "feedback_data_2");
    shaderBuildEnds(kRenderProgram, linkShaderProgram(particleProg));
    glUseProgram(particleProg);

    uniform_time = glGetUniformLocation(particleProg, "time");
    uniform_mouse = glGetUniformLocation(particleProg, "mouse");
    uniform_resolution = glGetUniformLocation(particleProg, "resolution");
    glUniform1f(uniform_time, 0.0f);
    glUniform2f(uniform_mouse, mouseX / kRefWidth, mouseY / kRefHeight);
    glUniform2f(uniform_resolution, float(kRefWidth), float(kRefHeight));
    if (effectClock) {
        uniform_time_step = glGetUniformLocation(particleProg, "time_step");
        uniform_frame = glGetUniformLocation(particleProg, "frame");
        glUniform1f(uniform_time_step, 0.0f);
        glUniform1i(uniform_frame, 0);
    }
    return true;
}

// The context report and the GL state that stays fixed for the whole run.
// The size arguments are not used.
void initGL(SDL_Window* win, int, int) {
    if (win == nullptr) return;
    dumpGLInfo();
    // The effect's choices (effect.h); GL's defaults stand for "off".
    glClearColor(effectClearColor[0], effectClearColor[1], effectClearColor[2], effectClearColor[3]);
    if (effectDepthTest) glEnable(GL_DEPTH_TEST);
    if (effectBlending != EffectBlending::off) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, effectBlending == EffectBlending::additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquation(GL_FUNC_ADD);
    }
    // OpenGL ES and WebGL always take gl_PointSize and have no such switch.
#ifndef __EMSCRIPTEN__
    if (effectProgramPointSize && !kGles) glEnable(GL_PROGRAM_POINT_SIZE);
#endif
}

// Between frames, as the event loop meets them: a new window size, a reset,
// a new mouse position.

void resizeGL(SDL_Window* win, int width, int height) {
    if (win == nullptr) return;
    glViewport(0, 0, width, height);
}

// Space-bar reset: the source buffer gets the initial records again, the
// target buffer a fresh store of the same size. Names and roles stay.
// The frame clock starts again with them: the next frame is frame 0, with
// an empty step.
void resetParticles() {
    updateVBO(vbo, kParticleBytes, data, GL_DYNAMIC_COPY);
    updateVBO(tbo, kParticleBytes, nullptr, GL_DYNAMIC_COPY);
    frameIndex = 0;
    timeStep = 0.0f;
}

// Stores the pointer position of a mouse event.
void setMouse(Sint32 x, Sint32 y) {
    mouseX = float(x);
    mouseY = float(y);
}

// Both passes feed the program from the records of the bound array buffer.
static void pointAttributesAtParticles() {
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, kStride, kOffset1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, kStride, kOffset2);
}

// The feedback pass: every record of the source buffer goes once through the
// feedback program, and its successor is captured into the target buffer.
// The size arguments are not used: the program always sees the reference size.
void updateFeedbackBuffer(GLuint program, int, int) {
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
    if (effectClock) {
        glUniform1f(uniform_feedback_time_step, timeStep);
        glUniform1i(uniform_feedback_frame, GLint(frameIndex));
    }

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

// The draw pass, then presentation, the buffer exchange and the frame clock.
void drawGL(SDL_Window* win, GLuint program, GLuint buffer, int width, int height) {
    if (win == nullptr) return;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // The time is the previous frame's end, in seconds; unsigned conversion
    // keeps it positive past 2^31 ms.
    glUniform1f(uniform_time, float(lastFrameTick) / 1000.0f);
    glUniform2f(uniform_mouse, mouseX / kRefWidth, mouseY / kRefHeight);
    glUniform2f(uniform_resolution, float(width), float(height));
    if (effectClock) {
        glUniform1f(uniform_time_step, timeStep);
        glUniform1i(uniform_frame, GLint(frameIndex));
    }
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
    // The next frame's step is this frame's length: an unsigned difference
    // of whole ticks, exact at any age and across the counter's wrap.
    const Uint32 previousTick = lastFrameTick;
    lastFrameTick = SDL_GetTicks();
    timeStep = std::min(float(lastFrameTick - previousTick) / 1000.0f, kMaxTimeStep);
    ++frameIndex;
    if (effectShowsFrameRate) showFrameRate(win);
}

// The frame rate in the title (effectShowsFrameRate): frames presented since
// the frame clock read rateSince.
static Uint32 rateSince = 0;
static int rateFrames = 0;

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

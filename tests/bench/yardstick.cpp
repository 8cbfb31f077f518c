// The yardstick: the bare per-frame work of one program and nothing else.
// It is built once per program (tf-yardstick-<program>) with that program's
// effect: the same two programs (built from the effect's shader texts with
// the same attribute locations and captured outputs), the effect's count and
// initial records, the same window and framebuffer attributes, the same
// fixed GL state (program point size as the effect asks), and per frame the
// GL calls of the application's two passes (scene.cpp's updateFeedbackBuffer
// and drawGL) in the same order with the same values: the four feedback
// uniforms (and the frame clock's step and index where the effect takes
// them, effectClock), the attribute set-up and tear-down of each pass, the capture
// buffer unbound after the capture, the flush, the texture and buffer
// unbinding before the swap. The SDL calls of a frame are the program's too:
// the event poll, the window size, the mouse state where the effect feeds
// the buttons, the tick count and the frame rate in the title where the
// effect shows it. tf-bench compares both GL traces call by call.
// What it leaves out is the application's start-up and the handling of
// input beyond a close request, Escape and a resize.
//
//   tf-yardstick-<program> [--particles N] [--frames F] [--warmup W] [--settle M] [--breakdown] [--out PATH]
//   tf-yardstick-<program> --describe
//
// --describe prints the program's window title and particle count, one
// "title ..." and one "particles N" line, and ends.
//
// Without --breakdown it runs until its window gets a close request or
// Escape, like the application, so the same frame clock can time both.
// With --breakdown it times each frame's feedback pass, draw pass and
// presentation with the wall clock around glFinish, writes them to PATH
// after F measured frames and ends by itself. It warms up for W frames and,
// with --settle, on until the frame time settles (settle.h), M frames at
// most.
#include <GL/glew.h>
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "effect.h"
#include "settle.h"

namespace {

long long nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

GLuint compile(GLenum type, const char* text) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        std::fprintf(stderr, "tf-yardstick: compile failed: %s\n", log);
        std::exit(1);
    }
    return shader;
}

// Attribute locations and captured outputs take effect at the link.
GLuint build(const char* vertexText, const char* fragmentText, bool capture) {
    const GLuint program = glCreateProgram();
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexText);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentText);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, 0, "feedback_data_1");
    glBindAttribLocation(program, 1, "feedback_data_2");
    if (capture) {
        static const char* const captured[] = {"feedback_data_1_out", "feedback_data_2_out"};
        glTransformFeedbackVaryings(program, 2, captured, GL_INTERLEAVED_ATTRIBS);
    }
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        std::fprintf(stderr, "tf-yardstick: link failed: %s\n", log);
        std::exit(1);
    }
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// The program's event loop, reduced to what a benchmark run sends: every
// queued event is taken; a close request or the release of Escape ends the
// run; a resize sets the viewport, as the program's resizeGL does.
bool closeRequested() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_WINDOWEVENT) {
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) return true;
            if (event.window.event == SDL_WINDOWEVENT_RESIZED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                glViewport(0, 0, event.window.data1, event.window.data2);
        }
        if (event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_ESCAPE) return true;
    }
    return false;
}

// The frame rate in the title, as the program shows it (showFrameRate): once
// a second, from a fixed buffer.
void showFrameRate(SDL_Window* window, const std::string& title, Uint32 now) {
    static Uint32 since = 0;
    static int count = 0;
    if (count++ == 0) {
        since = now;
        return;
    }
    const Uint32 elapsed = now - since;
    if (elapsed < 1000) return;
    char text[256];
    std::snprintf(text, sizeof text, "%s - %d fps", title.c_str(), int((count - 1) * 1000.0 / elapsed + 0.5));
    SDL_SetWindowTitle(window, text);
    since = now;
    count = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--describe") == 0) {
        std::printf("title %s\nparticles %d\n", effectTitle, kParticleCount);
        return 0;
    }
    long particles = kParticleCount;
    long frames = 100;
    long warmup = 10;
    long settleLimit = 0;
    bool breakdown = false;
    std::string outPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--particles" && i + 1 < argc) particles = std::atol(argv[++i]);
        else if (arg == "--frames" && i + 1 < argc) frames = std::atol(argv[++i]);
        else if (arg == "--warmup" && i + 1 < argc) warmup = std::atol(argv[++i]);
        else if (arg == "--settle" && i + 1 < argc) settleLimit = std::atol(argv[++i]);
        else if (arg == "--out" && i + 1 < argc) outPath = argv[++i];
        else if (arg == "--breakdown") breakdown = true;
        else {
            std::fprintf(stderr, "usage: tf-yardstick [--particles N] [--frames F] [--warmup W] [--settle M] [--breakdown] [--out PATH]\n");
            return 2;
        }
    }
    if (particles < 1 || frames < 1 || warmup < 0 || settleLimit < 0) return 2;

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "tf-yardstick: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    const int width = 1280;
    const int height = 720;
    const std::string title = std::string(effectTitle) + " yardstick";
    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, width, height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        std::fprintf(stderr, "tf-yardstick: window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        std::fprintf(stderr, "tf-yardstick: context: %s\n", SDL_GetError());
        return 1;
    }
    glewInit();
    if (glBeginTransformFeedback == nullptr || glCreateProgram == nullptr) {
        std::fprintf(stderr, "tf-yardstick: no transform feedback\n");
        return 1;
    }

    const GLuint feedbackProg = build(feedback_shader, feedback_shader_f, true);
    const GLuint particleProg = build(vShaderSrc, fShaderSrc, false);
    // The uniforms as the program sets them at start, with the mouse at rest
    // in the middle (the program's 640, 360 of the reference 1280 x 720).
    const GLint feedbackLocation = glGetUniformLocation(feedbackProg, "uniform_feedback");
    const GLint feedbackTimeLocation = glGetUniformLocation(feedbackProg, "time");
    const GLint feedbackMouseLocation = glGetUniformLocation(feedbackProg, "mouse");
    const GLint feedbackResolutionLocation = glGetUniformLocation(feedbackProg, "resolution");
    glUseProgram(feedbackProg);
    glUniform4f(feedbackLocation, 0.0f, 0.0f, 0.0f, 0.0f);
    glUniform1f(feedbackTimeLocation, 0.0f);
    glUniform2f(feedbackMouseLocation, 0.5f, 0.5f);
    glUniform2f(feedbackResolutionLocation, float(width), float(height));
    // The frame clock's uniforms, where the effect takes them (effectClock):
    // its step and index, 0 at the start.
    const GLint feedbackTimeStepLocation = effectClock ? glGetUniformLocation(feedbackProg, "time_step") : -1;
    const GLint feedbackFrameLocation = effectClock ? glGetUniformLocation(feedbackProg, "frame") : -1;
    if (effectClock) {
        glUniform1f(feedbackTimeStepLocation, 0.0f);
        glUniform1i(feedbackFrameLocation, 0);
    }
    const GLint timeLocation = glGetUniformLocation(particleProg, "time");
    const GLint mouseLocation = glGetUniformLocation(particleProg, "mouse");
    const GLint resolutionLocation = glGetUniformLocation(particleProg, "resolution");
    glUseProgram(particleProg);
    glUniform1f(timeLocation, 0.0f);
    glUniform2f(mouseLocation, 0.5f, 0.5f);
    glUniform2f(resolutionLocation, float(width), float(height));
    const GLint timeStepLocation = effectClock ? glGetUniformLocation(particleProg, "time_step") : -1;
    const GLint frameLocation = effectClock ? glGetUniformLocation(particleProg, "frame") : -1;
    if (effectClock) {
        glUniform1f(timeStepLocation, 0.0f);
        glUniform1i(frameLocation, 0);
    }

    const GLsizeiptr bytes = static_cast<GLsizeiptr>(particles) * 32;
    // The effect's initial records for this many particles.
    std::vector<Particle> records(static_cast<size_t>(particles));
    initialParticles(records.data(), static_cast<int>(particles));
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, bytes, records.data(), GL_DYNAMIC_COPY);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_DYNAMIC_COPY);
    GLuint source = buffers[0];
    GLuint target = buffers[1];
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);

    // The effect's switches, as initGL applies them.
    glClearColor(effectClearColor[0], effectClearColor[1], effectClearColor[2], effectClearColor[3]);
    if (effectDepthTest) glEnable(GL_DEPTH_TEST);
    if (effectBlending != EffectBlending::off) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, effectBlending == EffectBlending::additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquation(GL_FUNC_ADD);
    }
    if (effectProgramPointSize) glEnable(GL_PROGRAM_POINT_SIZE);

    std::vector<long long> feedbackNs, drawNs, presentNs, frameNs;
    Uint32 lastTick = 0;
    float timeStep = 0.0f;
    Uint32 frameIndex = 0;
    long long previousEnd = 0;
    // The warm-up: `warmup` frames, and with --settle on until the frame
    // time settles; `measured` counts the timed frames after it.
    long warmedUp = -1;
    bool settled = false;
    SettleState settle = {};
    long measured = 0;
    for (long frame = 0; !breakdown || measured < frames; ++frame) {
        if (closeRequested()) break;
        const bool timed = breakdown && warmedUp >= 0;
        int drawWidth = 0;
        int drawHeight = 0;
        SDL_GetWindowSize(window, &drawWidth, &drawHeight);
        if (timed) glFinish();
        const long long t0 = nowNs();

        // Feedback pass, call for call as the program's updateFeedbackBuffer.
        glUseProgram(feedbackProg);
        const bool held = effectFeedsButtons &&
                          (SDL_GetMouseState(nullptr, nullptr) & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK)) != 0;
        glUniform4f(feedbackLocation, held ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
        glUniform1f(feedbackTimeLocation, float(lastTick) / 100000.0f);
        glUniform2f(feedbackMouseLocation, 0.5f, 0.5f);
        glUniform2f(feedbackResolutionLocation, float(width), float(height));
        if (effectClock) {
            glUniform1f(feedbackTimeStepLocation, timeStep);
            glUniform1i(feedbackFrameLocation, GLint(frameIndex));
        }
        glEnable(GL_RASTERIZER_DISCARD);
        glBindBuffer(GL_ARRAY_BUFFER, source);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, target);
        glBeginTransformFeedback(GL_POINTS);
        glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(particles));
        glEndTransformFeedback();
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glDisable(GL_RASTERIZER_DISCARD);
        glFlush();
        if (timed) glFinish();
        const long long t1 = nowNs();

        // Draw pass, call for call as the program's drawGL.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(particleProg);
        glBindBuffer(GL_ARRAY_BUFFER, source);
        glUniform1f(timeLocation, float(lastTick) / 1000.0f);
        glUniform2f(mouseLocation, 0.5f, 0.5f);
        glUniform2f(resolutionLocation, float(drawWidth), float(drawHeight));
        if (effectClock) {
            glUniform1f(timeStepLocation, timeStep);
            glUniform1i(frameLocation, GLint(frameIndex));
        }
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
        glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(particles));
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (timed) glFinish();
        const long long t2 = nowNs();

        SDL_GL_SwapWindow(window);
        if (timed) glFinish();
        const long long t3 = nowNs();
        std::swap(source, target);
        // The step as drawGL takes it: whole ticks, at most kMaxTimeStep.
        const Uint32 previousTick = lastTick;
        lastTick = SDL_GetTicks();
        timeStep = std::min(float(lastTick - previousTick) / 1000.0f, kMaxTimeStep);
        ++frameIndex;
        if (effectShowsFrameRate) showFrameRate(window, title, lastTick);
        if (timed) {
            feedbackNs.push_back(t1 - t0);
            drawNs.push_back(t2 - t1);
            presentNs.push_back(t3 - t2);
            frameNs.push_back(measured > 0 ? t3 - previousEnd : 0);
            ++measured;
        } else if (warmedUp < 0) {
            const bool flat = previousEnd != 0 && settleAdd(&settle, t3 - previousEnd);
            if (frame + 1 >= warmup && (settleLimit == 0 || flat || frame + 1 >= settleLimit)) {
                warmedUp = frame + 1;
                settled = settleLimit > 0 && flat;
            }
        }
        previousEnd = t3;
    }

    if (breakdown && !outPath.empty()) {
        FILE* out = std::fopen((outPath + ".tmp").c_str(), "w");
        if (out == nullptr) return 1;
        std::fprintf(out, "particles %ld\n", particles);
        std::fprintf(out, "warmup_used %ld settled %d\n", warmedUp, settled ? 1 : 0);
        for (size_t i = 0; i < feedbackNs.size(); ++i)
            std::fprintf(out, "pass %zu feedback %lld draw %lld present %lld frame %lld\n", i, feedbackNs[i],
                         drawNs[i], presentNs[i], frameNs[i]);
        std::fclose(out);
        std::rename((outPath + ".tmp").c_str(), outPath.c_str());
    }

    glDeleteBuffers(2, buffers);
    glDeleteProgram(feedbackProg);
    glDeleteProgram(particleProg);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

// The life of the program: start-up, the event loop and shut-down around
// the two GPU passes of every frame (scene.cpp).
//
// A program is these mechanics linked with one effect (effect.h): the
// program transform-feedback links the template's effect, the program
// attractor the attractor's. What guards the program against its
// surroundings (streams, displays, floods, sizes) is the platform layer's
// (platform.h), called at the points named there.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <iostream>

#include "app.h"
#include "live.h"
#include "platform.h"
#include "shaderfiles.h"

// Exit statuses of start-up failures past the context (1 to 4 are SDL's steps).
static constexpr int kExitMissingEntryPoint = 5;
static constexpr int kExitOutOfMemory = 6;

// How far start-up went, for shutDown; the GL objects, the window and the
// context tell by themselves.
static bool sdlStarted = false;
static bool imageLoaderStarted = false;
// Cleared when the display connection is gone: nothing that lives in it is
// released then.
static bool displayAlive = true;

// One line on standard output: the message, then the library's own text;
// then everything made so far is released and `status` returned.
static int startFailed(const char* message, int status) {
    std::cout << message << SDL_GetError() << std::endl;
    return shutDown(status);
}

// When the X connection breaks, the platform layer ends the process from
// Xlib's handler, after this has released what needs no display.
static void releaseWithoutDisplay() {
    displayAlive = false;
    shutDown(0);
}

int main(int, char**) {
    platformBeforeSdl();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return startFailed("SDL_Init() failed: ", 1);
    sdlStarted = true;
    if (!platformAfterSdl(releaseWithoutDisplay)) return startFailed("SDL_Init() failed: ", 1);
    // A failed IMG_Init is shut down as well.
    imageLoaderStarted = true;
    if ((IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG) & (IMG_INIT_JPG | IMG_INIT_PNG)) != (IMG_INIT_JPG | IMG_INIT_PNG))
        return startFailed("IMG_Init() failed: ", 2);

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
    if (window == nullptr) return startFailed("CreateWindow() failed: ", 3);
    SDL_ClearError();
    context = SDL_GL_CreateContext(window);
    if (context == nullptr) return startFailed("CreateContext() failed: ", 4);

    if (glewInit() != GLEW_OK) std::cout << "OpenGL initialization failed" << std::endl;
    if (const char* missing = platformMissingEntryPoint()) {
        std::cout << "OpenGL entry point missing: " << missing << std::endl;
        return shutDown(kExitMissingEntryPoint);
    }
    if (!setUpScene()) {
        std::cout << "Out of memory: no room for the initial particle data" << std::endl;
        return shutDown(kExitOutOfMemory);
    }
    if (window != nullptr) initGL(window, kRefWidth, kRefHeight);
    reportShaderFailures();

#ifdef __EMSCRIPTEN__
    browserMainLoop();  // the browser runs the frames; never returns
#endif
    main_loop();
    return shutDown(platformExitStatus());
}

// Frames until the window's close request, the release of Escape or the
// loss of the display.
void main_loop() {
    while (loopIteration()) {
    }
}

// One turn of the event loop: handles every queued event, then renders one
// frame. False, without a frame, on the window's close request, the release
// of Escape or the loss of the display.
bool loopIteration() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (!platformEvent(event)) return false;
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
        default:
            break;
        }
    }
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (!platformFrame(width, height)) return true;
    // A development build (TF_LIVE) rebuilds a program whose shader files
    // changed; elsewhere this does nothing.
    liveFrame();
    updateFeedbackBuffer(feedbackProg, width, height);
    // Draws the source buffer the feedback pass just read; the exchange
    // happens inside, after the frame is presented.
    drawGL(window, particleProg, vbo, width, height);
    return true;
}

// Releases what start-up made, in reverse order, and returns `status`: the
// normal end and every start-up failure leave through here, and each
// releases just what exists by then.
int shutDown(int status) {
    if (displayAlive) {
        if (vbo != 0) glDeleteBuffers(1, &vbo);
        if (tbo != 0) glDeleteBuffers(1, &tbo);
        if (feedbackProg != 0) glDeleteProgram(feedbackProg);
        if (particleProg != 0) glDeleteProgram(particleProg);
        if (context != nullptr) SDL_GL_DeleteContext(context);
        if (window != nullptr) SDL_DestroyWindow(window);
    }
    if (imageLoaderStarted) IMG_Quit();
    if (sdlStarted && displayAlive) SDL_Quit();
    std::free(data);
    data = nullptr;
    vbo = tbo = feedbackProg = particleProg = 0;
    context = nullptr;
    window = nullptr;
    imageLoaderStarted = sdlStarted = false;
    return status;
}

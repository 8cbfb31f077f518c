// A window with an OpenGL ES 3.0 context whose double buffering is asked for
// or not (the argument, 1 or 0), then the library's context report; it stays
// until the window's close request arrives, so the test can look at its
// window, and ends with 0.
#include <SDL.h>

#include <cstdlib>
#include <iostream>

#include "utils.h"

int main(int argc, char** argv) {
    if (argc < 2 || SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, std::atoi(argv[1]));
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window* window = SDL_CreateWindow("es report", 0, 0, 64, 64, SDL_WINDOW_OPENGL);
    if (window == nullptr) return 2;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) return 3;
    glewInit();  // fails on EGL although the entry points load
    dumpGLInfo();
    SDL_Event event;
    while (SDL_WaitEvent(&event) != 0)
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) break;
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

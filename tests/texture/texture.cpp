// createTexture alone on files, in a process of its own, for loads that may
// hang (the parent kills it at its deadline):
//   tf_texture FILE...
// On a hidden window's OpenGL 3.0 context on $DISPLAY, with SDL_image's
// JPEG and PNG loaders as the program initialises them, loads each file in
// turn; prints "load N" before the N-th (from 0) and, after it, the loader's
// own failure line or "texture W H", each line flushed.
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>

#include "utils.h"

#if defined(__SANITIZE_ADDRESS__)
// Mesa and libglvnd unload their modules at exit, and LeakSanitizer would
// report what those still point to as leaks from "<unknown module>": kept
// loaded, as in the test processes (testsupport.cpp); exported by the build.
extern "C" int dlclose(void*) { return 0; }
#endif

int main(int argc, char** argv) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::printf("SDL_Init: %s\n", SDL_GetError()), 2;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window* window = SDL_CreateWindow("tf_texture", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
    if (context == nullptr || glewInit() != GLEW_OK) return std::printf("no GL context: %s\n", SDL_GetError()), 2;
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG);
    for (int i = 1; i < argc; ++i) {
        std::printf("load %d\n", i - 1);
        std::fflush(stdout);
        const GLuint texture = createTexture(argv[i]);
        if (texture != 0) {
            GLint width = 0, height = 0;
            glBindTexture(GL_TEXTURE_2D, texture);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &texture);
            std::printf("texture %d %d\n", width, height);
        }
        std::fflush(stdout);
    }
    IMG_Quit();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

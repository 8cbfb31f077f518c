// Starts SDL's video subsystem and nothing else, then prints the driver it
// chose (or SDL's error). Tells the tests whether a display path fails in SDL
// itself, before any code of the program runs.
#include <SDL.h>

#include <cstdio>

int main(int, char**) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::printf("SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    std::printf("video driver: %s\n", SDL_GetCurrentVideoDriver());
    SDL_Quit();
    return 0;
}

// SDL_image alone on one file, for faults of the decoder itself (crashes,
// hangs, leaks) shown apart from the texture loader:
//   tf_decode FILE [REPEATS]
// Prints "decoded W H" or "failed ERROR" for the first load; with REPEATS,
// loads the file that many more times and prints "heap growth BYTES" (heap in
// use including mmap'd blocks, after minus before).
#include <SDL.h>
#include <SDL_image.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

static size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

static void loadOnce(const char* path, bool print) {
    SDL_Surface* surface = IMG_Load(path);
    if (print) {
        if (surface != nullptr)
            std::printf("decoded %d %d\n", surface->w, surface->h);
        else
            std::printf("failed %s\n", SDL_GetError());
        std::fflush(stdout);
    }
    SDL_FreeSurface(surface);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP);
    loadOnce(argv[1], true);
    if (argc > 2) {
        const int repeats = std::atoi(argv[2]);
        loadOnce(argv[1], false);  // warm-up: SDL's error buffer, decoder tables
        const size_t before = heapInUse();
        for (int i = 0; i < repeats; ++i) loadOnce(argv[1], false);
        std::printf("heap growth %ld\n", long(heapInUse()) - long(before));
    }
    IMG_Quit();
    SDL_Quit();
    return 0;
}

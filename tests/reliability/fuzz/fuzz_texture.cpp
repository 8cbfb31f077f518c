// libFuzzer target for the texture loader: each input is written to a file
// and handed to createTexture, on a GL context made once. The loader must not
// crash, leak or leave a texture bound; a texture it makes is deleted again.
// With TF_FUZZ_WRITE_SEEDS=dir set, the target writes its seed corpus (valid
// images in the formats SDL_image decodes for the program) and exits.
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport.h"
#include "utils.h"

// Allocations that SDL_image sizes from a forged header (40 GB for a
// 100000 x 100000 PNG) return null, as glibc's do here, instead of stopping
// the run; SDL then reports "Out of memory" and the loader fails cleanly.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}

namespace {

std::string inputPath;
long inputs = 0, textures = 0, glErrors = 0;

SDL_Surface* pattern(int w, int h, Uint32 format) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 37);
            p[1] = static_cast<std::uint8_t>(y * 11);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 5);
            p[3] = static_cast<std::uint8_t>(255 - x);
        }
    if (format == SDL_PIXELFORMAT_ABGR8888) return s;
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(s, format, 0);
    SDL_FreeSurface(s);
    return converted;
}

void writeSeeds(const std::string& dir) {
    struct Seed {
        const char* name;
        int w, h;
        Uint32 format;
        bool jpeg;
    };
    const Seed seeds[] = {
        {"rgba-8x8.png", 8, 8, SDL_PIXELFORMAT_ABGR8888, false},
        {"rgb-13x7.png", 13, 7, SDL_PIXELFORMAT_RGB24, false},
        {"1x1.png", 1, 1, SDL_PIXELFORMAT_ABGR8888, false},
        {"index-16x4.png", 16, 4, SDL_PIXELFORMAT_INDEX8, false},
        {"rgb-16x16.jpg", 16, 16, SDL_PIXELFORMAT_RGB24, true},
        {"rgb-9x17.jpg", 9, 17, SDL_PIXELFORMAT_RGB24, true},
    };
    for (const Seed& seed : seeds) {
        SDL_Surface* s = pattern(seed.w, seed.h, seed.format);
        if (s == nullptr) continue;
        if (seed.format == SDL_PIXELFORMAT_INDEX8 && s->format->palette != nullptr)
            for (int i = 0; i < s->format->palette->ncolors; ++i)
                s->format->palette->colors[i] = SDL_Color{Uint8(i), Uint8(255 - i), Uint8(i * 3), 255};
        const std::string path = dir + "/" + seed.name;
        const int saved = seed.jpeg ? IMG_SaveJPG(s, path.c_str(), 75) : IMG_SavePNG(s, path.c_str());
        if (saved != 0) std::fprintf(stderr, "seed %s: %s\n", seed.name, SDL_GetError());
        SDL_FreeSurface(s);
    }
}

void report() {
    std::fprintf(stderr, "fuzz_texture: %ld inputs, %ld textures made, %ld GL errors after a load\n", inputs,
                 textures, glErrors);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensureGLContext();
    const int want = IMG_INIT_JPG | IMG_INIT_PNG;
    if ((IMG_Init(want) & want) != want) {
        std::fprintf(stderr, "IMG_Init: %s\n", IMG_GetError());
        std::exit(1);
    }
    if (const char* dir = std::getenv("TF_FUZZ_WRITE_SEEDS")) {
        writeSeeds(dir);
        std::exit(0);
    }
    inputPath = tempDir() + "/input";
    std::atexit(report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // SDL_image 2.6.3 loses 16 bytes in IMG_LoadSizedSVG_RW for every file
    // that starts like SVG but does not parse; no suppression can name it, as
    // LeakSanitizer's fast unwinder stops inside libSDL2. Such inputs are
    // left out so that the run keeps looking at everything else.
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
    const bool svg = rw != nullptr && IMG_isSVG(rw);
    if (rw != nullptr) SDL_RWclose(rw);
    if (svg) return -1;  // not added to the corpus
    FILE* file = std::fopen(inputPath.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    ++inputs;
    GLuint texture = createTexture(inputPath.c_str());
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (bound != 0) {
        std::fprintf(stderr, "texture %d still bound after createTexture\n", bound);
        std::abort();
    }
    // An image beyond GL_MAX_TEXTURE_SIZE makes glTexImage2D fail; the loader
    // does not poll GL errors. Counted, and cleared for the next input.
    while (glGetError() != GL_NO_ERROR) ++glErrors;
    if (texture != 0) {
        ++textures;
        glDeleteTextures(1, &texture);
    }
    return 0;
}

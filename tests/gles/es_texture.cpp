// createTexture on an OpenGL ES 3.0 context, under a caller's unpack state
// ("set": alignment 8, row length 1000, skipped rows, pixels and images,
// image height, and a bound pixel unpack buffer) or GL's defaults. Prints
// the GL error after the call, the unpack state after it, and level 0 read
// back through a framebuffer (ES has no glGetTexImage), one texel a line.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils.h"

int main(int argc, char** argv) {
    if (argc < 3 || SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window* window = SDL_CreateWindow("es texture", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) return 2;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) return 3;
    glewInit();  // fails on EGL although the entry points load
    std::printf("version %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));

    static const struct {
        GLenum parameter;
        const char* name;
        GLint value;
    } settings[] = {
        {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", 8},       {GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH", 1000},
        {GL_UNPACK_SKIP_ROWS, "GL_UNPACK_SKIP_ROWS", 1},       {GL_UNPACK_SKIP_PIXELS, "GL_UNPACK_SKIP_PIXELS", 2},
        {GL_UNPACK_IMAGE_HEIGHT, "GL_UNPACK_IMAGE_HEIGHT", 4}, {GL_UNPACK_SKIP_IMAGES, "GL_UNPACK_SKIP_IMAGES", 1},
    };
    const bool set = std::strcmp(argv[2], "set") == 0;
    GLuint unpackBuffer = 0;
    if (set) {
        for (const auto& s : settings) glPixelStorei(s.parameter, s.value);
        const std::vector<unsigned char> junk(64, 0x5a);
        glGenBuffers(1, &unpackBuffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(junk.size()), junk.data(), GL_STATIC_DRAW);
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    const GLuint texture = createTexture(argv[1]);
    std::printf("error 0x%x\n", glGetError());
    std::printf("texture %u\n", texture);
    for (const auto& s : settings) {
        GLint value = -1;
        glGetIntegerv(s.parameter, &value);
        std::printf("unpack %s %d\n", s.name, value);
    }
    GLint bound = -1;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
    std::printf("unpack GL_PIXEL_UNPACK_BUFFER_BINDING %d (bound before: %u)\n", bound, unpackBuffer);

    // Read back with the defaults and no unpack buffer in the way.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    std::vector<unsigned char> pixels(size_t(width) * height * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &pixels[(size_t(y) * width + x) * 4];
            std::printf("texel %d %d %d %d %d %d\n", x, y, p[0], p[1], p[2], p[3]);
        }
    std::fflush(stdout);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

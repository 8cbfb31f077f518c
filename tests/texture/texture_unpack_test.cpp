// createTexture under whatever pixel-store state its caller left: every case
// sets unpack parameters (and perhaps binds a pixel unpack buffer), loads a
// 5x3 image, reads level 0 back from GL and compares it with the pixels
// written into the file; then checks that the caller's unpack state and
// buffer binding are exactly what they were and that no GL error arose.
//
// A read past the converted image's pixels (GL_UNPACK_ROW_LENGTH 1000 makes
// the driver fetch rows 4000 bytes apart) is caught in the act: while
// createTexture runs, SDL's allocations end at a page boundary followed by
// inaccessible pages, so such a read faults, and the fault handler names it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport.h"
#include "utils.h"

namespace {

// ---------------------------------------------------------------------------
// SDL allocations with guard pages behind them, while `guarding` is set.

constexpr size_t kGuardPages = 4;

struct Block {
    char* base;     // start of the mapping
    size_t length;  // whole mapping, guard pages included
    char* data;     // what SDL got
    size_t size;
};

SDL_malloc_func sdlMalloc;
SDL_calloc_func sdlCalloc;
SDL_realloc_func sdlRealloc;
SDL_free_func sdlFree;
std::atomic<bool> guarding{false};
std::atomic<int> guardedCount{0};
std::mutex blocksMutex;
Block blocks[4096];  // a fixed table, so the fault handler can read it
std::atomic<int> blockCount{0};
const char* currentCase = "";

Block* findBlock(const void* p) {
    const int n = blockCount.load();
    for (int i = 0; i < n; ++i)
        if (blocks[i].data == p) return &blocks[i];
    return nullptr;
}

void* guardedMalloc(size_t size) {
    if (!guarding) return sdlMalloc(size);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t rounded = (size + 15) / 16 * 16;  // malloc's alignment, at the cost of a few bytes' slack
    const size_t dataPages = (rounded + page - 1) / page + 1;
    const size_t length = (dataPages + kGuardPages) * page;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    char* end = static_cast<char*>(base) + dataPages * page;
    mprotect(end, kGuardPages * page, PROT_NONE);
    std::lock_guard<std::mutex> lock(blocksMutex);
    const int n = blockCount.load();
    if (n == int(sizeof blocks / sizeof blocks[0])) {
        munmap(base, length);
        return sdlMalloc(size);
    }
    blocks[n] = Block{static_cast<char*>(base), length, end - rounded, size};
    blockCount = n + 1;
    ++guardedCount;
    return end - rounded;
}

void guardedFree(void* p) {
    if (p == nullptr) return;
    std::lock_guard<std::mutex> lock(blocksMutex);
    if (Block* block = findBlock(p)) {
        munmap(block->base, block->length);
        block->data = nullptr;  // the slot stays, unused
        return;
    }
    sdlFree(p);
}

void* guardedCalloc(size_t count, size_t size) {
    if (!guarding) return sdlCalloc(count, size);
    return guardedMalloc(count * size);  // fresh anonymous pages are zero
}

void* guardedRealloc(void* p, size_t size) {
    if (p == nullptr) return guardedMalloc(size);
    size_t oldSize = 0;
    {
        std::lock_guard<std::mutex> lock(blocksMutex);
        const Block* block = findBlock(p);
        if (block == nullptr && !guarding) return sdlRealloc(p, size);
        if (block != nullptr) oldSize = block->size;
    }
    if (oldSize == 0) {
        // SDL's own block, grown while guarding: move it into a guarded one.
        void* moved = sdlRealloc(p, size);
        if (moved == nullptr) return nullptr;
        void* fresh = guardedMalloc(size);
        if (fresh == nullptr) return moved;
        std::memcpy(fresh, moved, size);
        sdlFree(moved);
        return fresh;
    }
    void* fresh = guardedMalloc(size);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, p, oldSize < size ? oldSize : size);
    guardedFree(p);
    return fresh;
}

void onFault(int, siginfo_t* info, void*) {
    const char* address = static_cast<const char*>(info->si_addr);
    char text[512];
    int length = std::snprintf(text, sizeof text, "\n%s: segmentation fault at %p", currentCase,
                               static_cast<const void*>(address));
    const int n = blockCount.load();
    for (int i = 0; i < n; ++i) {
        const Block& b = blocks[i];
        if (b.data != nullptr && address >= b.data + b.size && address < b.base + b.length)
            length += std::snprintf(text + length, sizeof text - length,
                                    ": a read %ld bytes past the end of a %zu-byte SDL allocation (the "
                                    "converted image's pixels): the upload read past the pixels",
                                    long(address - (b.data + b.size)), b.size);
    }
    length += std::snprintf(text + length, sizeof text - length, "\n");
    if (write(2, text, length) < 0) {
    }
    _exit(3);
}

void installGuardedAllocator() {
    static bool installed = false;
    if (installed) return;
    SDL_GetMemoryFunctions(&sdlMalloc, &sdlCalloc, &sdlRealloc, &sdlFree);
    ASSERT_EQ(SDL_SetMemoryFunctions(guardedMalloc, guardedCalloc, guardedRealloc, guardedFree), 0) << SDL_GetError();
    installed = true;
}

// The fault handler, in place only while createTexture runs.
struct FaultReport {
    struct sigaction oldSegv, oldBus;
    FaultReport() {
        struct sigaction action = {};
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, &oldSegv);
        sigaction(SIGBUS, &action, &oldBus);
    }
    ~FaultReport() {
        sigaction(SIGSEGV, &oldSegv, nullptr);
        sigaction(SIGBUS, &oldBus, nullptr);
    }
};

// ---------------------------------------------------------------------------
// The image: 5x3 (rows of 20 bytes, which no alignment above 4 divides),
// every pixel different.

constexpr int kWidth = 5;
constexpr int kHeight = 3;

std::vector<std::uint8_t> expectedPixels() {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            rgba.push_back(static_cast<std::uint8_t>(30 + 50 * x));
            rgba.push_back(static_cast<std::uint8_t>(40 + 70 * y));
            rgba.push_back(static_cast<std::uint8_t>(7 * (x + 1) * (y + 1)));
            rgba.push_back(255);
        }
    return rgba;
}

// A BMP file of the image, written through SDL (the loader reads BMP with
// every build of SDL_image).
std::string writeImage() {
    const std::string path = tempDir() + "/unpack-5x3.bmp";
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ABGR8888);
    if (surface == nullptr) return "";
    const std::vector<std::uint8_t> pixels = expectedPixels();
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch, &pixels[y * kWidth * 4],
                    kWidth * 4);
    const int saved = SDL_SaveBMP(surface, path.c_str());
    SDL_FreeSurface(surface);
    return saved == 0 ? path : "";
}

// ---------------------------------------------------------------------------

struct Setting {
    GLenum parameter;
    const char* name;
    GLint value;
};

struct UnpackCase {
    const char* name;
    std::vector<Setting> settings;  // set before the call
    bool bindUnpackBuffer;          // a 64-byte pixel unpack buffer bound before the call
};

void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.name; }

// Every unpack parameter of a desktop GL 3.0 context, with GL's default.
const Setting kAllParameters[] = {
    {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", 4},       {GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH", 0},
    {GL_UNPACK_SKIP_ROWS, "GL_UNPACK_SKIP_ROWS", 0},       {GL_UNPACK_SKIP_PIXELS, "GL_UNPACK_SKIP_PIXELS", 0},
    {GL_UNPACK_IMAGE_HEIGHT, "GL_UNPACK_IMAGE_HEIGHT", 0}, {GL_UNPACK_SKIP_IMAGES, "GL_UNPACK_SKIP_IMAGES", 0},
    {GL_UNPACK_SWAP_BYTES, "GL_UNPACK_SWAP_BYTES", 0},     {GL_UNPACK_LSB_FIRST, "GL_UNPACK_LSB_FIRST", 0},
};

void resetUnpackState() {
    for (const Setting& s : kAllParameters) glPixelStorei(s.parameter, s.value);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

class TextureUnpack : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(TextureUnpack, UploadsTheImageAndLeavesTheCallersState) {
    const UnpackCase& c = GetParam();
    ensureTextureLoading();
    installGuardedAllocator();
    const std::string path = writeImage();
    ASSERT_FALSE(path.empty()) << "the test image could not be written: " << SDL_GetError();
    currentCase = c.name;

    resetUnpackState();
    std::vector<Setting> expected(std::begin(kAllParameters), std::end(kAllParameters));
    for (const Setting& s : c.settings) {
        glPixelStorei(s.parameter, s.value);
        for (Setting& e : expected)
            if (e.parameter == s.parameter) e.value = s.value;
    }
    GLuint unpackBuffer = 0;
    if (c.bindUnpackBuffer) {
        // Garbage the upload must not read: a pixel pointer taken as an
        // offset into this buffer lies far past its 64 bytes.
        std::vector<std::uint8_t> junk(64, 0x5a);
        glGenBuffers(1, &unpackBuffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(junk.size()), junk.data(), GL_STATIC_DRAW);
    }
    while (glGetError() != GL_NO_ERROR) {
    }

    guardedCount = 0;
    GLuint texture = 0;
    {
        const FaultReport report;
        guarding = true;
        texture = createTexture(path.c_str());
        guarding = false;
    }
    const GLenum error = glGetError();
    EXPECT_GT(guardedCount.load(), 0) << c.name << ": no SDL allocation went through the guarded allocator, so a "
                                                   "read past the pixels could not be seen";
    EXPECT_EQ(error, GLenum(GL_NO_ERROR)) << c.name << ": GL error 0x" << std::hex << error << " after createTexture";
    ASSERT_NE(texture, 0u) << c.name;

    // The caller's state, read before anything else touches it.
    for (const Setting& e : expected) {
        GLint actual = -1;
        glGetIntegerv(e.parameter, &actual);
        EXPECT_EQ(actual, e.value) << c.name << ": " << e.name << " was " << e.value << " before the call, is "
                                   << actual << " after it";
    }
    GLint boundUnpack = -1;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &boundUnpack);
    EXPECT_EQ(boundUnpack, GLint(unpackBuffer))
        << c.name << ": GL_PIXEL_UNPACK_BUFFER was " << unpackBuffer << " before the call, is " << boundUnpack;

    // Level 0 as GL holds it, against the file's pixels.
    resetUnpackState();
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, kWidth) << c.name << ": level 0 width";
    EXPECT_EQ(height, kHeight) << c.name << ": level 0 height";
    std::vector<std::uint8_t> actual(kWidth * kHeight * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, actual.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    const std::vector<std::uint8_t> wanted = expectedPixels();
    int wrong = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const bool same = std::memcmp(&actual[i * 4], &wanted[i * 4], 4) == 0;
        if (!same && ++wrong <= 4)
            ADD_FAILURE() << c.name << ": texel (" << i % kWidth << ", " << i / kWidth << ") expected "
                          << int(wanted[i * 4]) << "," << int(wanted[i * 4 + 1]) << "," << int(wanted[i * 4 + 2])
                          << "," << int(wanted[i * 4 + 3]) << ", got " << int(actual[i * 4]) << ","
                          << int(actual[i * 4 + 1]) << "," << int(actual[i * 4 + 2]) << "," << int(actual[i * 4 + 3]);
    }
    EXPECT_EQ(wrong, 0) << c.name << ": texels that differ from the image";

    glDeleteTextures(1, &texture);
    if (unpackBuffer != 0) glDeleteBuffers(1, &unpackBuffer);
    resetUnpackState();
    currentCase = "";
}

INSTANTIATE_TEST_SUITE_P(
    Library, TextureUnpack,
    ::testing::Values(
        UnpackCase{"defaults", {}, false},
        UnpackCase{"alignment_1", {{GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", 1}}, false},
        UnpackCase{"alignment_8", {{GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", 8}}, false},
        UnpackCase{"row_length_1000", {{GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH", 1000}}, false},
        UnpackCase{"row_length_2", {{GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH", 2}}, false},
        UnpackCase{"skip_rows_and_pixels",
                   {{GL_UNPACK_SKIP_ROWS, "GL_UNPACK_SKIP_ROWS", 1}, {GL_UNPACK_SKIP_PIXELS, "GL_UNPACK_SKIP_PIXELS", 2}},
                   false},
        UnpackCase{"image_height_and_skip_images",
                   {{GL_UNPACK_IMAGE_HEIGHT, "GL_UNPACK_IMAGE_HEIGHT", 7},
                    {GL_UNPACK_SKIP_IMAGES, "GL_UNPACK_SKIP_IMAGES", 3}},
                   false},
        UnpackCase{"swap_bytes_and_lsb_first",
                   {{GL_UNPACK_SWAP_BYTES, "GL_UNPACK_SWAP_BYTES", 1}, {GL_UNPACK_LSB_FIRST, "GL_UNPACK_LSB_FIRST", 1}},
                   false},
        UnpackCase{"unpack_buffer_bound", {}, true},
        UnpackCase{"everything_at_once",
                   {{GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", 8},
                    {GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH", 9},
                    {GL_UNPACK_SKIP_ROWS, "GL_UNPACK_SKIP_ROWS", 1},
                    {GL_UNPACK_SKIP_PIXELS, "GL_UNPACK_SKIP_PIXELS", 1},
                    {GL_UNPACK_IMAGE_HEIGHT, "GL_UNPACK_IMAGE_HEIGHT", 4},
                    {GL_UNPACK_SKIP_IMAGES, "GL_UNPACK_SKIP_IMAGES", 1},
                    {GL_UNPACK_SWAP_BYTES, "GL_UNPACK_SWAP_BYTES", 1},
                    {GL_UNPACK_LSB_FIRST, "GL_UNPACK_LSB_FIRST", 1}},
                   true}),
    [](const ::testing::TestParamInfo<UnpackCase>& info) { return std::string(info.param.name); });

}  // namespace

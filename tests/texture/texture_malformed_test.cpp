// The texture loader against files it cannot, or can only partly, decode:
// truncated and corrupted PNG and JPEG, a PNG that claims 100000 x 100000
// pixels, random bytes (an empty file, a missing one and a directory are
// TextureFailure's rows, texture_test.cpp). Every damaged file is
// made here from a valid image written with SDL_image. A file that fails gives
// exactly one line, "Failed to create texture:" followed by SDL's error text,
// returns 0 and uses no texture name; nothing may crash or leak (the sanitizer
// build runs this file too, with LeakSanitizer at exit).
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "images.h"
#include "testsupport.h"
#include "utils.h"

// SDL_image asks for 40 GB for the 100000 x 100000 header (SDL's surface
// allocation, before any row is decoded); glibc says no and SDL reports "Out of
// memory". AddressSanitizer's allocator would abort instead of returning null.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// A 64 x 48 RGBA image with a gradient and a checker, so that both encoders
// produce several kilobytes of entropy-coded data.
SDL_Surface* testImage() {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_ABGR8888);
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x) {
            auto* p = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = ((x / 8 + y / 8) % 2) ? 255 : 0;
            p[3] = static_cast<std::uint8_t>(128 + x);
        }
    return s;
}

Bytes validPng() {
    static Bytes bytes;
    if (bytes.empty()) {
        const std::string path = tempDir() + "/valid.png";
        SDL_Surface* s = testImage();
        EXPECT_EQ(IMG_SavePNG(s, path.c_str()), 0) << SDL_GetError();
        SDL_FreeSurface(s);
        bytes = readBytes(path);
    }
    return bytes;
}

Bytes validJpeg() {
    static Bytes bytes;
    if (bytes.empty()) {
        const std::string path = tempDir() + "/valid.jpg";
        SDL_Surface* s = testImage();
        EXPECT_EQ(IMG_SaveJPG(s, path.c_str(), 90), 0) << SDL_GetError();
        SDL_FreeSurface(s);
        bytes = readBytes(path);
    }
    return bytes;
}

// CRC-32 as PNG uses it (ISO 3309, reflected, polynomial 0xEDB88320).
std::uint32_t be32(const Bytes& b, size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void putBe32(Bytes& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Offset of the length field of the first chunk of this type (after the
// 8-byte signature); the test fails if there is none.
size_t pngChunk(const Bytes& png, const char* type) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type) return at;
        at += 12 + be32(png, at);
    }
    ADD_FAILURE() << "no " << type << " chunk in the PNG written by SDL_image";
    return 8;
}

// Recomputes the CRC of the chunk whose length field is at `at`.
void fixCrc(Bytes& png, size_t at) {
    const std::uint32_t length = be32(png, at);
    putBe32(png, at + 8 + length, crc32(png.data() + at + 4, length + 4));
}

// JPEG: offset of the first byte after the start-of-scan segment.
size_t jpegScanData(const Bytes& jpg) {
    for (size_t i = 2; i + 4 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) return i + 2 + (size_t(jpg[i + 2]) << 8 | jpg[i + 3]);
    ADD_FAILURE() << "no SOS marker in the JPEG written by SDL_image";
    return jpg.size() / 2;
}

// Offset of the start-of-frame (baseline) marker.
size_t jpegFrame(const Bytes& jpg) {
    for (size_t i = 2; i + 9 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) return i;
    ADD_FAILURE() << "no SOF0 marker in the JPEG written by SDL_image";
    return 2;
}

// What a damaged file is expected to give.
enum class Outcome {
    fails,  // the message line, 0, no texture name used
    loads,  // the decoder recovers: a texture of the image's size, nothing printed
};

struct MalformedCase {
    const char* name;
    std::function<std::string()> make;  // writes the file, returns its path
    Outcome outcome;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

std::string file(const char* name, const Bytes& bytes) {
    const std::string path = tempDir() + "/" + name;
    writeBytes(path, bytes);
    return path;
}

Bytes truncated(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

std::vector<MalformedCase> cases() {
    return {
        {"random bytes", [] {
             std::mt19937 random(12345);
             Bytes b(4096);
             for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
             return file("random.bin", b);
         }, Outcome::fails},
        {"PNG signature only", [] { return file("sig.png", truncated(validPng(), 8)); }, Outcome::fails},
        {"PNG cut inside IHDR", [] { return file("ihdr-cut.png", truncated(validPng(), 20)); }, Outcome::fails},
        {"PNG cut in the middle of IDAT", [] {
             const Bytes png = validPng();
             const size_t idat = pngChunk(png, "IDAT");
             return file("idat-cut.png", truncated(png, idat + 8 + be32(png, idat) / 2));
         }, Outcome::fails},
        {"PNG without IEND", [] {
             const Bytes png = validPng();
             return file("no-iend.png", truncated(png, pngChunk(png, "IEND")));
         }, Outcome::loads},  // SDL_image stops reading after the last row
        {"PNG with a wrong IHDR CRC", [] {
             Bytes png = validPng();
             png[pngChunk(png, "IHDR") + 8 + 13] ^= 0x01;
             return file("ihdr-crc.png", png);
         }, Outcome::fails},
        {"PNG with a flipped IDAT byte, stale CRC", [] {
             Bytes png = validPng();
             png[pngChunk(png, "IDAT") + 8 + 10] ^= 0xFF;
             return file("idat-crc.png", png);
         }, Outcome::fails},
        {"PNG with corrupt deflate data, valid CRC", [] {
             Bytes png = validPng();
             const size_t idat = pngChunk(png, "IDAT");
             // Byte 2 opens the first deflate block: 0xFF makes it a block of
             // the reserved type 3, which zlib rejects.
             png[idat + 8 + 2] = 0xFF;
             fixCrc(png, idat);
             return file("idat-deflate.png", png);
         }, Outcome::fails},
        {"PNG with bit depth 7, valid CRC", [] {
             Bytes png = validPng();
             const size_t ihdr = pngChunk(png, "IHDR");
             png[ihdr + 8 + 8] = 7;
             fixCrc(png, ihdr);
             return file("depth7.png", png);
         }, Outcome::fails},
        {"PNG claiming 0 x 0 pixels, valid CRC", [] {
             Bytes png = validPng();
             const size_t ihdr = pngChunk(png, "IHDR");
             putBe32(png, ihdr + 8, 0);
             putBe32(png, ihdr + 12, 0);
             fixCrc(png, ihdr);
             return file("zero.png", png);
         }, Outcome::fails},
        {"PNG claiming 100000 x 100000 pixels, valid CRC", [] {
             Bytes png = validPng();
             const size_t ihdr = pngChunk(png, "IHDR");
             putBe32(png, ihdr + 8, 100000);
             putBe32(png, ihdr + 12, 100000);
             fixCrc(png, ihdr);
             return file("huge.png", png);
         }, Outcome::fails},
        {"PNG wider than the largest texture", [] {
             GLint maxSize = 0;
             glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
             SDL_Surface* wide = SDL_CreateRGBSurfaceWithFormat(0, maxSize + 1, 1, 32, SDL_PIXELFORMAT_ABGR8888);
             const std::string path = tempDir() + "/wide.png";
             EXPECT_EQ(IMG_SavePNG(wide, path.c_str()), 0) << SDL_GetError();
             SDL_FreeSurface(wide);
             return path;
         }, Outcome::fails},
        {"JPEG SOI marker only", [] { return file("soi.jpg", truncated(validJpeg(), 2)); }, Outcome::fails},
        {"JPEG cut before the scan", [] {
             const Bytes jpg = validJpeg();
             return file("no-scan.jpg", truncated(jpg, jpegScanData(jpg) - 1));
         }, Outcome::loads},  // libjpeg supplies the missing end of image
        {"JPEG claiming 0 rows", [] {
             Bytes jpg = validJpeg();
             const size_t sof = jpegFrame(jpg);
             jpg[sof + 5] = 0;
             jpg[sof + 6] = 0;
             return file("zero-rows.jpg", jpg);
         }, Outcome::fails},
        {"JPEG with a bad start-of-frame length", [] {
             Bytes jpg = validJpeg();
             const size_t sof = jpegFrame(jpg);
             jpg[sof + 2] = 0;
             jpg[sof + 3] = 3;
             return file("sof-length.jpg", jpg);
         }, Outcome::fails},
        // libjpeg recovers from damage inside the entropy-coded data: it warns,
        // pads a cut scan with grey and returns a full-size image, and SDL_image
        // passes that image on. The loader then makes an ordinary texture.
        {"JPEG cut in the middle of the scan", [] {
             const Bytes jpg = validJpeg();
             const size_t scan = jpegScanData(jpg);
             return file("scan-cut.jpg", truncated(jpg, scan + (jpg.size() - scan) / 2));
         }, Outcome::loads},
        {"JPEG without its EOI marker", [] {
             const Bytes jpg = validJpeg();
             return file("no-eoi.jpg", truncated(jpg, jpg.size() - 2));
         }, Outcome::loads},
        {"JPEG with flipped scan bytes", [] {
             Bytes jpg = validJpeg();
             const size_t scan = jpegScanData(jpg);
             for (size_t i = scan + 16; i < jpg.size() - 2; i += 97)
                 // Markers and byte stuffing stay intact: 0xFF is never read
                 // or written, so no new marker appears.
                 if (jpg[i] != 0xFF && jpg[i] != 0xFE && jpg[i] != 0x00 && jpg[i - 1] != 0xFF)
                     jpg[i] = static_cast<std::uint8_t>(jpg[i] ^ 0x01);
             return file("scan-flipped.jpg", jpg);
         }, Outcome::loads},
    };
}

struct Result {
    GLuint texture = 0;
    std::string out;
    std::string error;   // SDL's error text right after the call
    GLuint namesUsed = 0;  // texture names handed out during the call
};

Result load(const std::string& path) {
    Result r;
    GLuint before = 0, after = 0;
    glGenTextures(1, &before);
    SDL_ClearError();
    r.out = captureStdout([&] { r.texture = createTexture(path.c_str()); });
    r.error = SDL_GetError();
    glGenTextures(1, &after);
    // Mesa hands out the lowest free names in order: a call that made no
    // texture leaves the next name right after `before`.
    r.namesUsed = after - before - 1;
    glDeleteTextures(1, &before);
    glDeleteTextures(1, &after);
    return r;
}

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, GivesTheFailureLineOrAWholeTexture) {
    ensureTextureLoading();
    const MalformedCase& c = GetParam();
    const std::string path = c.make();
    const Result r = load(path);
    if (c.outcome == Outcome::fails) {
        EXPECT_EQ(r.texture, 0u) << c.name << " (" << path << "): expected 0";
        EXPECT_FALSE(r.error.empty()) << c.name << ": SDL's error text is empty";
        EXPECT_EQ(r.out, "Failed to create texture:" + r.error + "\n")
            << c.name << ": expected exactly the failure line with SDL's error text";
        EXPECT_EQ(r.namesUsed, 0u) << c.name << ": a texture name was generated";
    } else {
        ASSERT_NE(r.texture, 0u) << c.name << ": expected a texture, got 0; printed \"" << r.out << "\"";
        EXPECT_EQ(r.out, "") << c.name << ": expected nothing printed";
        glBindTexture(GL_TEXTURE_2D, r.texture);
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(width, 64) << c.name;
        EXPECT_EQ(height, 48) << c.name;
        glDeleteTextures(1, &r.texture);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, Malformed, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The valid images themselves load, so that the damaged copies fail for the
// damage alone.
TEST(Malformed, TheUndamagedImagesLoad) {
    ensureTextureLoading();
    for (const auto& [name, bytes] : {std::pair<const char*, Bytes>{"valid.png", validPng()},
                                      std::pair<const char*, Bytes>{"valid.jpg", validJpeg()}}) {
        const Result r = load(file(name, bytes));
        EXPECT_NE(r.texture, 0u) << name << ": printed \"" << r.out << "\"";
        glDeleteTextures(1, &r.texture);
    }
}

}  // namespace

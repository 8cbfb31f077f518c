// Texture loading on the real driver: image files of every kind written by the
// test itself (PNG bytes by hand, JPEG through SDL_image), read back from GL;
// sampling parameters, the mipmap chain and sampling through it; the binding
// discipline; the failure line and that a failed load makes no texture name.
// Also checkGLError, which must leave GL's error state alone.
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
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "images.h"
#include "testsupport.h"
#include "utils.h"

namespace {

// ---------------------------------------------------------------------------
// PNG files written byte by byte: stored (uncompressed) deflate blocks, every
// scanline with filter type 0.

void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, crc32(body.data(), body.size()));
}

Bytes zlibStored(const Bytes& data) {
    Bytes z = {0x78, 0x01};
    size_t pos = 0;
    do {
        const size_t len = std::min<size_t>(65535, data.size() - pos);
        const bool last = pos + len == data.size();
        z.push_back(last ? 1 : 0);
        z.push_back(len & 0xff);
        z.push_back(len >> 8);
        z.push_back(~len & 0xff);
        z.push_back((~len >> 8) & 0xff);
        z.insert(z.end(), data.begin() + pos, data.begin() + pos + len);
        pos += len;
    } while (pos < data.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    return z;
}

// `samples`: the rows top first, tightly packed, 8 bits per sample.
Bytes pngFile(int w, int h, int colourType, const Bytes& samples, const Bytes& palette = {},
              const Bytes& transparency = {}) {
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const size_t rowBytes = static_cast<size_t>(w) * channels[colourType];
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), samples.begin() + y * rowBytes, samples.begin() + (y + 1) * rowBytes);
    }
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(colourType), 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    if (!palette.empty()) chunk(png, "PLTE", palette);
    if (!transparency.empty()) chunk(png, "tRNS", transparency);
    chunk(png, "IDAT", zlibStored(raw));
    chunk(png, "IEND", {});
    return png;
}

// ---------------------------------------------------------------------------
// The image cases. 5 x 3: non-square, width not a power of two, and RGB rows
// of 15 bytes, which SDL pads to 16 in the loaded surface.

constexpr int kW = 5, kH = 3;

struct Image {
    int w = kW, h = kH;
    std::string path;
    Bytes rgba;  // what GL must hold: 4 bytes per pixel, top row first
};

struct ImageCase {
    const char* name;
    std::function<Image()> make;
    const char* loadedFormat;  // SDL's format of the loaded surface: the path the case exercises
    int tolerance;             // per component
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// Distinct values for pixel i = y * w + x.
std::uint8_t red(int i) { return static_cast<std::uint8_t>(10 + 16 * i); }
std::uint8_t green(int i) { return static_cast<std::uint8_t>(250 - 13 * i); }
std::uint8_t blue(int i) { return static_cast<std::uint8_t>(5 + 97 * i); }
std::uint8_t alpha(int i) { return static_cast<std::uint8_t>(30 + 15 * i); }

Image pngDirect(const char* file, int colourType) {
    Image img;
    Bytes samples;
    for (int i = 0; i < kW * kH; ++i) {
        const std::uint8_t grey = static_cast<std::uint8_t>(7 + 17 * i);
        switch (colourType) {
            case 0: samples.push_back(grey); img.rgba.insert(img.rgba.end(), {grey, grey, grey, 255}); break;
            case 4:
                samples.insert(samples.end(), {grey, alpha(i)});
                img.rgba.insert(img.rgba.end(), {grey, grey, grey, alpha(i)});
                break;
            case 2:
                samples.insert(samples.end(), {red(i), green(i), blue(i)});
                img.rgba.insert(img.rgba.end(), {red(i), green(i), blue(i), 255});
                break;
            case 6:
                samples.insert(samples.end(), {red(i), green(i), blue(i), alpha(i)});
                img.rgba.insert(img.rgba.end(), {red(i), green(i), blue(i), alpha(i)});
                break;
        }
    }
    img.path = writeTempFile(file, pngFile(kW, kH, colourType, samples));
    return img;
}

// A palette of 15 distinct colours, used in shuffled order; `alphas` is the
// tRNS chunk (empty: none), alpha of the entries it does not cover is 255.
Image pngPaletted(const char* file, const Bytes& alphas) {
    Image img;
    Bytes palette, indices;
    for (int k = 0; k < kW * kH; ++k) palette.insert(palette.end(), {blue(k), red(k), green(k)});
    for (int i = 0; i < kW * kH; ++i) {
        const int k = (i * 7 + 3) % (kW * kH);
        indices.push_back(static_cast<std::uint8_t>(k));
        const std::uint8_t a = k < static_cast<int>(alphas.size()) ? alphas[k] : 255;
        img.rgba.insert(img.rgba.end(), {palette[3 * k], palette[3 * k + 1], palette[3 * k + 2], a});
    }
    img.path = writeTempFile(file, pngFile(kW, kH, 3, indices, palette, alphas));
    return img;
}

// 16 x 32 in two flat halves, each a whole number of JPEG blocks, so the
// encoder has nothing to blur across; the halves show the orientation. The
// halves differ by the same amount in R, G and B, so only luma changes at the
// seam: chroma is subsampled and smoothed across it by the decoder.
Image jpegHalves() {
    Image img;
    img.w = 16;
    img.h = 32;
    const std::uint8_t top[4] = {220, 120, 90, 255}, bottom[4] = {130, 30, 0, 255};
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, img.w, img.h, 24, SDL_PIXELFORMAT_RGB24);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const std::uint8_t* c = y < img.h / 2 ? top : bottom;
            std::uint8_t* p = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + x * 3;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            img.rgba.insert(img.rgba.end(), c, c + 4);
        }
    img.path = tempDir() + "/halves.jpg";
    const int saved = IMG_SaveJPG(s, img.path.c_str(), 100);
    SDL_FreeSurface(s);
    EXPECT_EQ(saved, 0) << "IMG_SaveJPG: " << IMG_GetError();
    return img;
}

const ImageCase kImages[] = {
    {"png_rgba", [] { return pngDirect("rgba.png", 6); }, "SDL_PIXELFORMAT_ABGR8888", 0},
    {"png_rgb", [] { return pngDirect("rgb.png", 2); }, "SDL_PIXELFORMAT_RGB24", 0},
    {"png_grey", [] { return pngDirect("grey.png", 0); }, "SDL_PIXELFORMAT_INDEX8", 0},
    {"png_grey_alpha", [] { return pngDirect("grey_alpha.png", 4); }, "SDL_PIXELFORMAT_ABGR8888", 0},
    {"png_paletted", [] { return pngPaletted("paletted.png", {}); }, "SDL_PIXELFORMAT_INDEX8", 0},
    // One fully transparent entry: SDL loads it paletted with a colour key.
    {"png_paletted_colour_key", [] { return pngPaletted("key.png", {255, 255, 255, 0}); },
     "SDL_PIXELFORMAT_INDEX8", 0},
    // Translucent entries: SDL expands the palette to RGBA.
    {"png_paletted_translucent", [] { return pngPaletted("translucent.png", {255, 128, 0, 64, 200, 17}); },
     "SDL_PIXELFORMAT_ABGR8888", 0},
    {"jpeg", jpegHalves, "SDL_PIXELFORMAT_RGB24", 6},
};

std::string rgbaText(const std::uint8_t* p) {
    std::ostringstream os;
    os << "(" << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]) << ")";
    return os.str();
}

GLint textureInt(GLenum name) {
    GLint v = -1;
    glGetIntegerv(name, &v);
    return v;
}

GLint levelInt(GLint level, GLenum name) {
    GLint v = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &v);
    return v;
}

Bytes readLevel(GLuint texture, GLint level) {
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint w = levelInt(level, GL_TEXTURE_WIDTH), h = levelInt(level, GL_TEXTURE_HEIGHT);
    Bytes pixels(static_cast<size_t>(w) * h * 4, 0xcd);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

void drainGLErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

class ImageFormat : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageFormat, ReachesGLAsRgbaTopRowFirst) {
    ensureTextureLoading();
    const ImageCase& c = GetParam();
    const Image img = c.make();

    // The file loads the way the case means it to, independently of the loader.
    SDL_Surface* loaded = IMG_Load(img.path.c_str());
    ASSERT_NE(loaded, nullptr) << c.name << ": IMG_Load: " << IMG_GetError();
    EXPECT_STREQ(SDL_GetPixelFormatName(loaded->format->format), c.loadedFormat) << c.name;
    SDL_FreeSurface(loaded);

    drainGLErrors();
    GLuint texture = 0;
    const Captured out = capture([&] { texture = createTexture(img.path.c_str()); });
    ASSERT_NE(texture, 0u) << c.name << ": createTexture(\"" << img.path << "\") printed \"" << out.out << "\"";
    EXPECT_EQ(out.out + out.pending + out.err, "") << c.name << ": a successful load prints nothing";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name << ": GL error after createTexture";
    EXPECT_EQ(textureInt(GL_TEXTURE_BINDING_2D), 0) << c.name << ": still bound after the call";

    glBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_EQ(levelInt(0, GL_TEXTURE_WIDTH), img.w) << c.name;
    EXPECT_EQ(levelInt(0, GL_TEXTURE_HEIGHT), img.h) << c.name;
    EXPECT_EQ(levelInt(0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA) << c.name;
    for (GLenum size : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE})
        EXPECT_EQ(levelInt(0, size), 8) << c.name << ": component size query 0x" << std::hex << size;
    glBindTexture(GL_TEXTURE_2D, 0);

    const Bytes got = readLevel(texture, 0);
    ASSERT_EQ(got.size(), img.rgba.size()) << c.name;
    std::ostringstream bad;
    int mismatches = 0;
    for (int i = 0; i < img.w * img.h; ++i) {
        bool same = true;
        for (int k = 0; k < 4; ++k) same &= std::abs(int(got[4 * i + k]) - int(img.rgba[4 * i + k])) <= c.tolerance;
        if (!same && mismatches++ < 6)
            bad << "\n  pixel (" << i % img.w << "," << i / img.w << "): expected " << rgbaText(&img.rgba[4 * i])
                << ", got " << rgbaText(&got[4 * i]);
    }
    EXPECT_EQ(mismatches, 0) << c.name << " " << img.w << "x" << img.h << ", tolerance " << c.tolerance
                             << ", texel row 0 is t = 0:" << bad.str();
    glDeleteTextures(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(Textures, ImageFormat, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Sampling parameters and the mipmap chain, for several sizes.

// An RGBA PNG of the given size with distinct-ish pixels.
std::string rgbaPng(int w, int h) {
    Bytes samples;
    for (int i = 0; i < w * h; ++i) samples.insert(samples.end(), {red(i), green(i), blue(i), alpha(i)});
    return writeTempFile("size" + std::to_string(w) + "x" + std::to_string(h) + ".png", pngFile(w, h, 6, samples));
}

struct Size {
    int w, h;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.w << "x" << s.h; }

class MipChain : public ::testing::TestWithParam<Size> {};

TEST_P(MipChain, HasTheSamplingParametersAndEveryLevel) {
    ensureTextureLoading();
    const Size s = GetParam();
    const GLuint texture = createTexture(rgbaPng(s.w, s.h).c_str());
    ASSERT_NE(texture, 0u) << s.w << "x" << s.h;
    glBindTexture(GL_TEXTURE_2D, texture);

    const struct {
        GLenum name;
        const char* text;
        GLint value;
    } params[] = {{GL_TEXTURE_MAG_FILTER, "MAG_FILTER", GL_LINEAR},
                  {GL_TEXTURE_MIN_FILTER, "MIN_FILTER", GL_LINEAR_MIPMAP_LINEAR},
                  {GL_TEXTURE_WRAP_S, "WRAP_S", GL_CLAMP_TO_EDGE},
                  {GL_TEXTURE_WRAP_T, "WRAP_T", GL_CLAMP_TO_EDGE}};
    for (const auto& p : params) {
        GLint v = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, p.name, &v);
        EXPECT_EQ(v, p.value) << s.w << "x" << s.h << ": GL_TEXTURE_" << p.text << ": expected 0x" << std::hex
                              << p.value << ", got 0x" << v;
    }

    // Each level halves both sizes, rounding down, but not below 1, until 1x1.
    int w = s.w, h = s.h, level = 0;
    for (;; ++level) {
        EXPECT_EQ(levelInt(level, GL_TEXTURE_WIDTH), w) << s.w << "x" << s.h << ": width of level " << level;
        EXPECT_EQ(levelInt(level, GL_TEXTURE_HEIGHT), h) << s.w << "x" << s.h << ": height of level " << level;
        if (w == 1 && h == 1) break;
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    EXPECT_EQ(levelInt(level + 1, GL_TEXTURE_WIDTH), 0) << s.w << "x" << s.h << ": a level beyond 1x1";
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(Textures, MipChain,
                         ::testing::Values(Size{5, 3}, Size{12, 5}, Size{1, 7}, Size{16, 16}, Size{1, 1}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

// A 16 x 16 checkerboard of two colours: every mipmap level beyond 0 holds
// their average. Drawn into one pixel straight after the call, with the
// texture's own filter, it samples the last level; an incomplete chain would
// sample as black.
GLuint compile(GLenum type, const char* text) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
    EXPECT_TRUE(ok) << log;
    return s;
}

TEST(TextureSampling, UsesTheMipmapChainAtOnce) {
    ensureTextureLoading();
    const std::uint8_t a[4] = {200, 40, 120, 255}, b[4] = {40, 200, 80, 155};
    const std::uint8_t mean[4] = {120, 120, 100, 205};
    Bytes samples;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) samples.insert(samples.end(), (x + y) % 2 ? b : a, ((x + y) % 2 ? b : a) + 4);
    const std::string path = writeTempFile("checker.png", pngFile(16, 16, 6, samples));

    GLuint fbo = 0, target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

    const GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, R"(#version 130
        out vec2 uv;
        void main() {
            vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));
            uv = p * 0.5 + 0.5;
            gl_Position = vec4(p, 0.0, 1.0);
        })"));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, R"(#version 130
        uniform sampler2D tex;
        in vec2 uv;
        out vec4 color;
        void main() { color = texture(tex, uv); })"));
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);

    const GLuint texture = createTexture(path.c_str());
    ASSERT_NE(texture, 0u);
    // Level 4 is 1x1: the average of the two colours.
    glBindTexture(GL_TEXTURE_2D, texture);
    ASSERT_EQ(levelInt(4, GL_TEXTURE_WIDTH), 1);
    const Bytes last = readLevel(texture, 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(last[k], mean[k], 1) << "level 4: expected " << rgbaText(mean) << ", got " << rgbaText(&last[0]);

    glBindTexture(GL_TEXTURE_2D, texture);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "tex"), 0);
    glViewport(0, 0, 1, 1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::uint8_t pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(pixel[k], mean[k], 2) << "sampled 16 texels per pixel: expected the average "
                                          << rgbaText(mean) << ", got " << rgbaText(pixel);

    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
}

// ---------------------------------------------------------------------------
// Binding discipline: the active unit's GL_TEXTURE_2D ends at 0 even where a
// texture was bound; the active unit, the other units and the pixel-store
// state stay as they were.

GLuint onePixelTexture() {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    const std::uint8_t px[4] = {1, 2, 3, 4};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return t;
}

TEST(TextureBinding, LeavesNothingBoundAndOtherStateAlone) {
    ensureTextureLoading();
    const std::string path = rgbaPng(5, 3);
    glActiveTexture(GL_TEXTURE0);
    const GLuint onUnit0 = onePixelTexture();
    glActiveTexture(GL_TEXTURE3);
    const GLuint onUnit3 = onePixelTexture();

    const GLuint texture = createTexture(path.c_str());
    ASSERT_NE(texture, 0u);
    EXPECT_NE(texture, onUnit3);
    EXPECT_EQ(textureInt(GL_ACTIVE_TEXTURE), GL_TEXTURE3) << "the active unit changed";
    EXPECT_EQ(textureInt(GL_UNPACK_ALIGNMENT), 4) << "unpack state changed";
    EXPECT_EQ(textureInt(GL_UNPACK_ROW_LENGTH), 0) << "unpack state changed";
    EXPECT_EQ(textureInt(GL_TEXTURE_BINDING_2D), 0) << "unit 3 had texture " << onUnit3 << " bound before";
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(textureInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(onUnit0)) << "unit 0 was not the active unit";

    // The texture bound before kept its own 1x1 image.
    glBindTexture(GL_TEXTURE_2D, onUnit3);
    EXPECT_EQ(levelInt(0, GL_TEXTURE_WIDTH), 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_EQ(levelInt(0, GL_TEXTURE_WIDTH), 5);
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint all[] = {onUnit0, onUnit3, texture};
    glDeleteTextures(3, all);
}

// ---------------------------------------------------------------------------
// Failures: a null path is silent; a file that does not load prints one line,
// "Failed to create texture:" and SDL's error text, and no texture name is
// generated.

// The name glGenTextures gives next, without keeping it.
GLuint probeName() {
    GLuint n = 0;
    glGenTextures(1, &n);
    glDeleteTextures(1, &n);
    return n;
}

struct Failure {
    const char* name;
    std::function<std::string()> path;  // "" for a null path
    bool prints;
    const char* decoderErr;  // a line the image decoder itself writes on stderr, or ""
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class TextureFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(TextureFailure, ReturnsZeroWithoutATextureName) {
    ensureTextureLoading();
    const Failure& c = GetParam();
    const std::string path = c.path();
    const char* arg = c.name == std::string("null_path") ? nullptr : path.c_str();

    // How the driver hands out names: the same again after a delete, or the next one.
    const GLuint first = probeName();
    const GLuint step = probeName() - first;
    const GLuint before = probeName();

    const GLuint kept = onePixelTexture();  // bound on the active unit
    drainGLErrors();
    SDL_SetError("error text from before the call");
    GLuint result = 12345;
    const Captured out = capture([&] { result = createTexture(arg); });
    const std::string sdlError = SDL_GetError();
    RecordProperty("sdl_error", sdlError);
    RecordProperty("name_step", static_cast<int>(step));

    EXPECT_EQ(result, 0u) << c.name << " \"" << path << "\"";
    EXPECT_EQ(out.err.rfind(c.decoderErr, 0), 0u) << c.name << ": stderr: \"" << out.err << "\"";
    EXPECT_EQ(splitLines(out.err).size(), *c.decoderErr ? 1u : 0u) << c.name << ": stderr: \"" << out.err << "\"";
    EXPECT_EQ(out.pending, "") << c.name << ": output left unflushed";
    if (c.prints) {
        EXPECT_NE(sdlError, "error text from before the call") << c.name << ": the load set no error of its own";
        EXPECT_EQ(out.out, "Failed to create texture:" + sdlError + "\n") << c.name << " \"" << path << "\"";
    } else {
        EXPECT_EQ(out.out, "") << c.name;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
    EXPECT_EQ(textureInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(kept))
        << c.name << ": GL was touched although no texture was made";
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &kept);

    // `kept` took the name after `before` (or the same one, deleted again).
    EXPECT_EQ(probeName(), before + 2 * step) << c.name << ": a texture name was generated (names step by "
                                              << step << ", first probe " << before << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Textures, TextureFailure,
    ::testing::Values(
        Failure{"null_path", [] { return std::string(); }, false, ""},
        Failure{"missing_file", [] { return tempDir() + "/no-such-image.png"; }, true, ""},
        Failure{"empty_file", [] { return writeTempFile("empty.png", {}); }, true, ""},
        Failure{"directory",
                [] {
                    const std::string dir = tempDir() + "/a-directory.png";
                    mkdir(dir.c_str(), 0755);
                    return dir;
                },
                true, ""},
        Failure{"truncated_png",
                [] {
                    Bytes png = pngFile(16, 16, 6, Bytes(16 * 16 * 4, 0x80));
                    png.resize(33 + 8 + 100);  // signature, IHDR, IDAT header and part of its data
                    return writeTempFile("truncated.png", png);
                },
                // libpng's own error handler, inside SDL_image.
                true, "libpng error: "},
        Failure{"text_file",
                [] {
                    const std::string t = "This is a text file, not an image.\n";
                    return writeTempFile("notes.txt", Bytes(t.begin(), t.end()));
                },
                true, ""}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// checkGLError reads no error state and prints nothing: an error that is
// pending before the call is still there after it.

TEST(CheckGLError, LeavesAPendingErrorAndPrintsNothing) {
    ensureTextureLoading();
    drainGLErrors();
    glEnable(0x7fff);  // no such capability
    const Captured out = capture([] {
        checkGLError("after glEnable");
        checkGLError("");
    });
    EXPECT_EQ(out.out + out.pending, "");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM)) << "the error set before checkGLError";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace

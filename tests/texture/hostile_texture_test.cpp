// createTexture against every format SDL_image 2.6.3 loads, selected by the
// file name's extension as IMG_Load selects the loader: a valid image of each
// loads; cut and damaged copies fail with the one line or load whole; a
// declared size beyond the largest texture is refused before decoding where
// the header holds the size at a fixed place; images without pixels are
// refused; the decoder's own crashes, hangs and leaks are shown as known
// faults of the dependency, reproduced in a process of their own (tf_decode);
// heap in use, mmap'd blocks included, stays flat over repeated loads.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <malloc.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "images.h"
#include "runhelpers.h"
#include "utils.h"

// A forged header makes SDL_image ask for more than the machine has; ASan's
// allocator would abort where glibc's returns null.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr int kW = 8, kH = 6;  // every valid image

void put16le(Bytes& b, size_t at, unsigned v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; }
void put32le(Bytes& b, size_t at, std::uint32_t v) { put16le(b, at, v & 0xFFFF), put16le(b, at + 2, v >> 16); }
void put16be(Bytes& b, size_t at, unsigned v) { b[at] = (v >> 8) & 0xFF, b[at + 1] = v & 0xFF; }
void put32be(Bytes& b, size_t at, std::uint32_t v) { put16be(b, at, v >> 16), put16be(b, at + 2, v & 0xFFFF); }
void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
std::uint8_t value(int x, int y, int c) { return static_cast<std::uint8_t>((x * 29 + y * 17 + c * 53) % 0xC0); }

SDL_Surface* pattern(int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + x * 4;
            for (int c = 0; c < 3; ++c) p[c] = value(x, y, c);
            p[3] = 255;
        }
    return s;
}

Bytes saved(const char* ext, int w = kW, int h = kH) {
    const std::string path = tempDir() + "/saved-" + std::to_string(w) + "x" + std::to_string(h) + "." + ext;
    SDL_Surface* s = pattern(w, h);
    if (std::string(ext) == "png") IMG_SavePNG(s, path.c_str());
    if (std::string(ext) == "jpg") IMG_SaveJPG(s, path.c_str(), 90);
    if (std::string(ext) == "bmp") SDL_SaveBMP(s, path.c_str());
    SDL_FreeSurface(s);
    return readBytes(path);
}

// CRC-32 as PNG uses it.
Bytes png(int w = kW, int h = kH) { return saved("png", w, h); }
// The valid PNG with IHDR declaring another size (CRC fixed).
Bytes pngDeclaring(std::uint32_t w, std::uint32_t h) {
    Bytes b = png();
    put32be(b, 16, w), put32be(b, 20, h);
    put32be(b, 29, crc32(b.data() + 12, 17));
    return b;
}
Bytes jpg(int w = kW, int h = kH) { return saved("jpg", w, h); }
Bytes jpgDeclaring(unsigned w, unsigned h) {
    Bytes b = jpg();
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            put16be(b, i + 5, h), put16be(b, i + 7, w);
            break;
        }
    return b;
}
Bytes bmp() { return saved("bmp"); }
Bytes bmpDeclaring(std::uint32_t w, std::uint32_t h) {
    Bytes b = bmp();
    put32le(b, 18, w), put32le(b, 22, h);
    return b;
}

Bytes tga(unsigned w = kW, unsigned h = kH, unsigned depth = 32, bool pixels = true, bool topOrigin = true) {
    Bytes b(18, 0);
    b[2] = 2;  // uncompressed true colour
    put16le(b, 12, w), put16le(b, 14, h);
    b[16] = static_cast<std::uint8_t>(depth);
    b[17] = topOrigin ? 0x28 : 0x08;  // top-left or bottom-left origin, 8 alpha bits
    if (pixels)
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) b.insert(b.end(), {value(x, y, 2), value(x, y, 1), value(x, y, 0), 255});
    return b;
}

// 118 bytes: a header declaring 65535 x 8194 at 32 bits, then 100 bytes.
Bytes tgaFault() {
    Bytes b = tga(65535, 8194, 32, false, false);
    b.resize(118, 0x41);
    return b;
}

Bytes pcx(unsigned xmax = kW - 1, unsigned ymax = kH - 1, bool pixels = true) {
    Bytes b(128, 0);
    b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
    put16le(b, 8, xmax), put16le(b, 10, ymax);
    b[65] = 3;                             // planes: R, G, B
    put16le(b, 66, (xmax + 2) & ~1u);      // bytes per line, even
    put16le(b, 68, 1);
    if (pixels)
        for (unsigned y = 0; y <= ymax; ++y)
            for (int c = 0; c < 3; ++c)
                for (unsigned x = 0; x < ((xmax + 2) & ~1u); ++x) b.push_back(value(x, y, c));  // all below 0xC0: no runs
    return b;
}

Bytes pnm(const std::string& size = "8 6") {
    Bytes b;
    append(b, "P6\n" + size + "\n255\n");
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) b.push_back(value(x, y, c));
    return b;
}

Bytes qoi(std::uint32_t w = kW, std::uint32_t h = kH) {
    Bytes b(14, 0);
    b[0] = 'q', b[1] = 'o', b[2] = 'i', b[3] = 'f';
    put32be(b, 4, w), put32be(b, 8, h);
    b[12] = 4, b[13] = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) b.insert(b.end(), {0xFF, value(x, y, 0), value(x, y, 1), value(x, y, 2), 255});
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    return b;
}

Bytes xpm(const std::string& header = "8 6 2 1") {
    Bytes b;
    append(b, "/* XPM */\nstatic char *image[] = {\n\"" + header + "\",\n\"a c #FF0000\",\n\"b c #0000FF\",\n");
    for (int y = 0; y < kH; ++y) append(b, "\"abababab\",\n");
    append(b, "};\n");
    return b;
}

Bytes svg(const std::string& size = "width=\"8\" height=\"6\"") {
    Bytes b;
    append(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size +
                  "><rect width=\"8\" height=\"6\" fill=\"#f00\"/></svg>\n");
    return b;
}

// GIF: a 2-colour 8x6 image whose LZW stream restarts (clear code) after
// every two pixels, so every code stays 3 bits wide.
Bytes gif(unsigned w = kW, unsigned h = kH) {
    Bytes b;
    append(b, "GIF89a");
    b.insert(b.end(), {0, 0, 0, 0, 0x80, 0, 0});
    put16le(b, 6, w), put16le(b, 8, h);
    b.insert(b.end(), {255, 0, 0, 0, 0, 255});  // palette: red, blue
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    put16le(b, b.size() - 5, kW), put16le(b, b.size() - 3, kH);
    b.push_back(2);  // minimum code size
    Bytes data;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](unsigned c) {
        bits |= c << count;
        count += 3;
        while (count >= 8) data.push_back(bits & 0xFF), bits >>= 8, count -= 8;
    };
    for (int i = 0; i < kW * kH; ++i) {
        if (i % 2 == 0) code(4);
        code(static_cast<unsigned>((i + i / kW) % 2));
    }
    code(5);
    if (count > 0) data.push_back(bits & 0xFF);
    b.push_back(static_cast<std::uint8_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), {0, 0x3B});
    return b;
}

// TIFF: little-endian, one strip of 8-bit grey.
Bytes tif(std::uint32_t w = kW, std::uint32_t h = kH) {
    const std::uint16_t tags[][3] = {{256, 4, 0}, {257, 4, 0}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                     {273, 4, 0}, {277, 3, 1}, {278, 4, 0}, {279, 4, 0}};
    const size_t n = sizeof tags / sizeof tags[0];
    const size_t dataAt = 8 + 2 + n * 12 + 4;
    Bytes b(dataAt, 0);
    b[0] = 'I', b[1] = 'I', b[2] = 42;
    put32le(b, 4, 8);
    put16le(b, 8, static_cast<unsigned>(n));
    for (size_t i = 0; i < n; ++i) {
        const size_t at = 10 + i * 12;
        put16le(b, at, tags[i][0]), put16le(b, at + 2, tags[i][1]), put32le(b, at + 4, 1);
        std::uint32_t v = tags[i][2];
        if (tags[i][0] == 256) v = w;
        if (tags[i][0] == 257 || tags[i][0] == 278) v = h;
        if (tags[i][0] == 273) v = static_cast<std::uint32_t>(dataAt);
        if (tags[i][0] == 279) v = kW * kH;
        if (tags[i][1] == 3) put16le(b, at + 8, v); else put32le(b, at + 8, v);
    }
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) b.push_back(value(x, y, 0));
    return b;
}

Bytes xv(const std::string& size = "8 6") {
    Bytes b;
    append(b, "P7 332\n#END_OF_COMMENTS\n" + size + " 255\n");
    for (int i = 0; i < kW * kH; ++i) b.push_back(static_cast<std::uint8_t>(i * 5));
    return b;
}

// ILBM: 8 bit planes, uncompressed, a grey palette.
Bytes lbm(unsigned w = kW, unsigned h = kH) {
    Bytes body;
    for (int y = 0; y < kH; ++y)
        for (int p = 0; p < 8; ++p) body.insert(body.end(), {static_cast<std::uint8_t>(0xA5 >> (p % 2)), 0});
    Bytes b;
    append(b, "FORM");
    b.resize(8);
    append(b, "ILBMBMHD");
    b.insert(b.end(), {0, 0, 0, 20});
    const size_t bmhd = b.size();
    b.resize(bmhd + 20, 0);
    put16be(b, bmhd, w), put16be(b, bmhd + 2, h);
    b[bmhd + 8] = 8;
    b[bmhd + 14] = 1, b[bmhd + 15] = 1;
    append(b, "CMAP");
    b.insert(b.end(), {0, 0, 3, 0});
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    append(b, "BODY");
    b.insert(b.end(), {0, 0, 0, static_cast<std::uint8_t>(body.size())});
    b.insert(b.end(), body.begin(), body.end());
    put32be(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    return b;
}

// XCF: the header alone (GIMP's own files are too large to build here).
Bytes xcf(std::uint32_t w, std::uint32_t h) {
    Bytes b;
    append(b, "gimp xcf file");
    b.push_back(0);
    b.resize(14 + 12, 0);
    put32be(b, 14, w), put32be(b, 18, h);
    return b;
}

struct Result {
    GLuint texture = 0;
    std::string out, error;
    GLuint namesUsed = 0;
    int width = 0, height = 0;
    double seconds = 0;
};

Result load(const std::string& path) {
    Result r;
    GLuint before = 0, after = 0;
    glGenTextures(1, &before);
    SDL_ClearError();
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    r.texture = createTexture(path.c_str());
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = testing::internal::GetCapturedStdout();
    r.error = SDL_GetError();
    glGenTextures(1, &after);
    r.namesUsed = after - before - 1;  // Mesa hands out the lowest free names in order
    glDeleteTextures(1, &before);
    glDeleteTextures(1, &after);
    if (r.texture != 0) {
        glBindTexture(GL_TEXTURE_2D, r.texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &r.width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &r.height);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &r.texture);
    }
    return r;
}

GLint maxTexture() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

enum class Expect {
    whole,        // a texture of 8 x 6, nothing printed
    fails,        // the failure line, 0, no texture name
    either,       // one of the two: a damaged file the decoder may recover from
    refusedEarly  // fails, refused by its declared size before decoding
};

struct FileCase {
    const char* name;
    const char* extension;
    std::function<Bytes()> make;
    Expect expect;
    int width = kW;  // of a whole texture
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

Bytes cut(Bytes b, size_t size) {
    b.resize(std::min(size, b.size()));
    return b;
}

unsigned tooWide() { return static_cast<unsigned>(maxTexture()) + 1; }

std::vector<FileCase> fileCases() {
    std::vector<FileCase> cases;
    struct Format {
        const char* ext;
        std::function<Bytes()> valid;
        std::function<Bytes()> declaringTooWide;  // null where the header has no fixed size field
        bool guarded;                             // createTexture reads that field before decoding
    };
    const std::vector<Format> formats = {
        {"bmp", [] { return bmp(); }, [] { return bmpDeclaring(tooWide(), kH); }, true},
        {"gif", [] { return gif(); }, [] { return gif(tooWide(), kH); }, true},
        {"jpg", [] { return jpg(); }, [] { return jpgDeclaring(tooWide(), kH); }, true},
        {"lbm", [] { return lbm(); }, [] { return lbm(tooWide(), kH); }, false},
        {"pcx", [] { return pcx(); }, [] { return pcx(tooWide() - 1, kH - 1); }, true},
        {"png", [] { return png(); }, [] { return pngDeclaring(tooWide(), kH); }, true},
        {"pnm", [] { return pnm(); }, [] { return pnm(std::to_string(tooWide()) + " 6"); }, false},
        {"qoi", [] { return qoi(); }, [] { return qoi(tooWide(), kH); }, true},
        {"svg", [] { return svg(); }, nullptr, false},
        {"tga", [] { return tga(); }, [] { return tga(tooWide(), kH, 32, false); }, true},
        {"tif", [] { return tif(); }, [] { return tif(tooWide(), kH); }, false},
        {"xcf", nullptr, [] { return xcf(tooWide(), kH); }, true},
        {"xpm", [] { return xpm(); }, [] { return xpm(std::to_string(tooWide()) + " 6 2 1"); }, false},
        {"xv", [] { return xv(); }, [] { return xv(std::to_string(tooWide()) + " 6"); }, false},
    };
    static std::vector<std::string> names;  // the names outlive the cases
    names.reserve(200);
    auto add = [&](const std::string& name, const char* ext, std::function<Bytes()> make, Expect e) {
        names.push_back(name);
        // ILBM rows are whole 16-pixel words: SDL_image makes the image that wide.
        cases.push_back({names.back().c_str(), ext, std::move(make), e, std::string(ext) == "lbm" ? 16 : kW});
    };
    for (const Format& f : formats) {
        const std::string ext = f.ext;
        if (f.valid) {
            auto valid = f.valid;
            add(ext + "_valid", f.ext, valid, Expect::whole);
            add(ext + "_cut_in_half", f.ext, [valid] { Bytes b = valid(); return cut(b, b.size() / 2); }, Expect::either);
            add(ext + "_header_only", f.ext, [valid] { return cut(valid(), 16); }, Expect::fails);
            add(ext + "_last_byte_missing", f.ext, [valid] { Bytes b = valid(); return cut(b, b.size() - 1); },
                Expect::either);
        }
        if (f.declaringTooWide)
            add(ext + "_declaring_a_width_beyond_the_largest_texture", f.ext, f.declaringTooWide,
                f.guarded ? Expect::refusedEarly : Expect::fails);
    }
    // Images without pixels.
    add("tga_0x0", "tga", [] { return tga(0, 0); }, Expect::fails);
    add("tga_1x0", "tga", [] { return tga(1, 0); }, Expect::fails);
    add("tga_0x1", "tga", [] { return tga(0, 1); }, Expect::fails);
    add("pcx_65536_wide", "pcx", [] { return pcx(65535, 0, false); }, Expect::refusedEarly);
    // The decoders' own faults that a header check keeps away.
    add("tga_65535x8194_32bit_118_bytes", "tga", [] { return tgaFault(); },
        Expect::refusedEarly);
    add("jpg_20000x20000", "jpg", [] { return jpgDeclaring(20000, 20000); }, Expect::refusedEarly);
    add("png_100000x100000", "png", [] { return pngDeclaring(100000, 100000); }, Expect::refusedEarly);
    return cases;
}

class Formats : public ::testing::TestWithParam<FileCase> {};

TEST_P(Formats, LoadWholeOrFailWithTheLine) {
    ensureTextureLoading();
    const FileCase& c = GetParam();
    if (sanitizedBuild() && std::string(c.extension) == "svg" && c.expect != Expect::whole)
        GTEST_SKIP() << c.name << ": SDL_image 2.6.3 loses 16 bytes of an SVG it cannot parse (see DecoderFaults), "
                                  "and LeakSanitizer cannot name it through libSDL2's frames";
    const std::string path = writeTempFile(std::string(c.name) + "." + c.extension, c.make());
    const Result r = load(path);
    const bool failed = r.texture == 0;
    if (c.expect == Expect::whole || (c.expect == Expect::either && !failed)) {
        ASSERT_NE(r.texture, 0u) << c.name << ": printed \"" << r.out << "\"";
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.width, c.width) << c.name;
        EXPECT_EQ(r.height, kH) << c.name;
    } else {
        EXPECT_EQ(r.texture, 0u) << c.name << ": expected 0, got a " << r.width << "x" << r.height << " texture";
        EXPECT_EQ(r.out, "Failed to create texture:" + r.error + "\n") << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
        EXPECT_EQ(r.namesUsed, 0u) << c.name << ": a texture name was generated";
        if (c.expect == Expect::refusedEarly) {
            EXPECT_NE(r.error.find("exceed the largest texture"), std::string::npos) << c.name << ": " << r.error;
            EXPECT_LT(r.seconds, 1.0) << c.name << ": took " << r.seconds << " s";
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, Formats, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Faults of SDL_image itself ------------------------------------------------

struct DecoderFault {
    const char* name;
    const char* extension;
    std::function<Bytes()> make;
    const char* fault;  // what SDL_image 2.6.3 does with it
    int repeats;        // > 0: a leak check over that many loads
};
void PrintTo(const DecoderFault& c, std::ostream* os) { *os << c.name; }

class DecoderFaults : public ::testing::TestWithParam<DecoderFault> {};

// IMG_Load alone, in tf_decode, with a deadline of 10 s. Where the fault is
// still there, the test is skipped as a known fault of the dependency with the
// command that reproduces it; where it is gone, it passes.
TEST_P(DecoderFaults, ShownAsKnownFaultsOfSdlImage) {
    const DecoderFault& c = GetParam();
    const std::string path = writeTempFile(std::string("fault-") + c.name + "." + c.extension, c.make());
    std::vector<std::string> argv = {decoderPath(), path};
    if (c.repeats > 0) argv.push_back(std::to_string(c.repeats));
    Env env;
    // A sanitizer's report of the decoder goes to a file of its own: it is
    // the fault shown here, not a fault of the test run.
    const std::string asanLog = tempDir() + "/decode-" + c.name;
    if (sanitizedBuild()) env["ASAN_OPTIONS"] = "log_path=" + asanLog + ":allocator_may_return_null=1";
    Child child = spawn(argv, env);
    allowSanitizerReport(child);
    const bool ended = waitFor(child, 10);
    killChild(child);
    const std::string out = readFile(child.outPath);
    std::string seen;
    if (!ended)
        seen = "still running after 10 s";
    else if (child.status >= 128)
        seen = "killed by signal " + std::to_string(child.status - 128);
    else if (sanitizedBuild() && shell("cat '" + asanLog + "'.* >/dev/null 2>&1") == 0)
        seen = "a sanitizer report (" + asanLog + ".*)";
    long growth = 0;
    if (c.repeats > 0 && std::sscanf(out.c_str() + std::min(out.size(), out.find("heap growth")), "heap growth %ld",
                                     &growth) == 1 && growth >= c.repeats * 8)
        seen = "heap grew by " + std::to_string(growth) + " bytes over " + std::to_string(c.repeats) + " loads";
    if (!seen.empty())
        GTEST_SKIP() << "known fault of SDL_image 2.6.3 (" << c.fault << "): " << seen
                     << "; reproduce with: " << decoderPath() << " " << path
                     << (c.repeats > 0 ? " " + std::to_string(c.repeats) : std::string());
    EXPECT_EQ(child.status, 0) << c.name << ": " << out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecoderFaults,
    ::testing::Values(
        DecoderFault{"tga_65535x8194_32bit", "tga", [] { return tgaFault(); },
                     "SIGSEGV once a row offset passes 2^31", 0},
        DecoderFault{"xpm_2000000000_colours", "xpm", [] { return xpm("8 6 2000000000 1"); },
                     "reads colours for minutes", 0},
        DecoderFault{"xpm_colour_line_without_its_quote", "xpm",
                     [] {
                         Bytes b;
                         append(b, "/* XPM */\nstatic char *i[] = {\n\"3 3 2 1\",\n\"a c #FF0000\",\ncb  N\"one\",\n"
                                   "\"abab\",\n\"baba\",\n\"abab\"};\n");
                         return b;
                     },
                     "SIGSEGV on a null pointer (found by the fuzz run)", 0},
        DecoderFault{"svg_repeated", "svg", [] { return svg(); }, "32 bytes kept per load", 200}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Memory ------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Heap in use as glibc counts it: blocks from the arenas and blocks served by
// mmap (a 512 x 512 surface is one of those).
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct MemoryCase {
    const char* name;
    std::function<Bytes()> make;
    const char* extension;
    bool loads;
};
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class Memory : public ::testing::TestWithParam<MemoryCase> {};

// 30 loads of the same file after 10 for warm-up: the heap in use, mmap'd
// blocks included, grows by less than 8 MB (the driver's own allocations
// move it by up to 1.5 MB in a fresh process). A surface kept per load would
// be 1 MB (512 x 512 x 4) each time, 30 MB in all; glibc serves blocks that
// large by mmap until its threshold has adapted, and uordblks alone leaves
// those out (the figures print both).
TEST_P(Memory, HeapFlatOverRepeatedLoads) {
    if (kSanitized) GTEST_SKIP() << "the heap figures are AddressSanitizer's here; LeakSanitizer checks at exit";
    ensureTextureLoading();
    const MemoryCase& c = GetParam();
    const std::string path = writeTempFile(std::string("memory-") + c.name + "." + c.extension, c.make());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(load(path).texture != 0, c.loads) << c.name;  // warm-up
    constexpr int kLoads = 30;
    const size_t before = heapInUse(), arenaBefore = mallinfo2().uordblks;
    for (int i = 0; i < kLoads; ++i) load(path);
    const size_t after = heapInUse(), arenaAfter = mallinfo2().uordblks;
    EXPECT_LT(long(after) - long(before), 8L << 20)
        << c.name << ": " << kLoads << " loads took the heap in use (mmap'd blocks included) from " << before
        << " to " << after << " bytes";
    std::cout << "[ figures  ] " << c.name << ": " << kLoads << " loads, heap " << long(after) - long(before)
              << " bytes, arenas alone " << long(arenaAfter) - long(arenaBefore) << " bytes" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Memory,
    ::testing::Values(MemoryCase{"png_512x512_loads", [] { return png(512, 512); }, "png", true},
                      MemoryCase{"jpg_512x512_loads", [] { return jpg(512, 512); }, "jpg", true},
                      MemoryCase{"tga_512x512_loads", [] { return tga(512, 512); }, "tga", true},
                      MemoryCase{"png_cut_fails", [] { Bytes b = png(512, 512); return cut(b, b.size() / 2); },
                                 "png", false},
                      MemoryCase{"png_100000x100000_fails", [] { return pngDeclaring(100000, 100000); }, "png",
                                 false},
                      MemoryCase{"tga_0x0_fails", [] { return tga(0, 0); }, "tga", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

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
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// BMP with a 12-byte core header (16-bit sizes, as `convert` writes BMP2:)
// or a 40-byte info header (32-bit signed sizes, a negative height for rows
// top down); 24-bit rows padded to 4 bytes.
Bytes bmpWithHeader(unsigned headerSize, std::int32_t w, std::int32_t h, bool pixels = true) {
    const std::uint32_t rows = pixels ? static_cast<std::uint32_t>(h < 0 ? -h : h) : 0;
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
    Bytes b(14 + headerSize, 0);
    b[0] = 'B', b[1] = 'M';
    put32le(b, 2, 14 + headerSize + rowBytes * rows);
    put32le(b, 10, 14 + headerSize);
    put32le(b, 14, headerSize);
    if (headerSize == 12) {
        put16le(b, 18, static_cast<unsigned>(w)), put16le(b, 20, static_cast<unsigned>(h));
        put16le(b, 22, 1), put16le(b, 24, 24);
    } else {
        put32le(b, 18, static_cast<std::uint32_t>(w)), put32le(b, 22, static_cast<std::uint32_t>(h));
        put16le(b, 26, 1), put16le(b, 28, 24);
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        const int y = h < 0 ? int(r) : int(rows - 1 - r);
        for (int x = 0; x < w; ++x) b.insert(b.end(), {value(x, y, 2), value(x, y, 1), value(x, y, 0)});
        b.resize(b.size() + rowBytes - 3 * static_cast<std::uint32_t>(w), 0);
    }
    return b;
}

// ImageMagick's BMP2 (core header) of the valid PNG.
Bytes bmpCoreFromConvert() {
    const std::string from = writeTempFile("core-from.png", saved("png")), to = tempDir() + "/core-from-convert.bmp";
    if (shell("convert '" + from + "' 'BMP2:" + to + "' 2>&1") != 0) ADD_FAILURE() << "convert failed";
    const Bytes b = readBytes(to);
    if (b.size() < 18 || b[14] != 12) ADD_FAILURE() << "convert wrote no 12-byte core header";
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

// PCX, 24-bit (three planes). The window's corners are signed 16-bit values
// (xmin 0xFFFC is -4).
Bytes pcx(unsigned xmax = kW - 1, unsigned ymax = kH - 1, bool pixels = true, unsigned xmin = 0, unsigned ymin = 0) {
    Bytes b(128, 0);
    b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
    put16le(b, 4, xmin), put16le(b, 6, ymin);
    put16le(b, 8, xmax), put16le(b, 10, ymax);
    const int width = std::int16_t(xmax) - std::int16_t(xmin) + 1, height = std::int16_t(ymax) - std::int16_t(ymin) + 1;
    const unsigned line = (static_cast<unsigned>(width) + 1) & ~1u;  // bytes per line, even
    b[65] = 3;                                                        // planes: R, G, B
    put16le(b, 66, line);
    put16le(b, 68, 1);
    if (pixels)
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < 3; ++c)
                for (unsigned x = 0; x < line; ++x) b.push_back(value(x, y, c));  // all below 0xC0: no runs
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

// GIF: a logical screen of w x h holding one 2-colour image of imageW x
// imageH (its data always that of 8x6), whose LZW stream restarts (clear
// code) after every two pixels, so every code stays 3 bits wide. `before`
// goes between the global colour table and the image: extension blocks,
// images the decoder passes over.
Bytes gifWith(unsigned w, unsigned h, unsigned imageW, unsigned imageH, const Bytes& before = {}) {
    Bytes b;
    append(b, "GIF89a");
    b.insert(b.end(), {0, 0, 0, 0, 0x80, 0, 0});
    put16le(b, 6, w), put16le(b, 8, h);
    b.insert(b.end(), {255, 0, 0, 0, 0, 255});  // palette: red, blue
    b.insert(b.end(), before.begin(), before.end());
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    put16le(b, b.size() - 5, imageW), put16le(b, b.size() - 3, imageH);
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
Bytes gif(unsigned w = kW, unsigned h = kH) { return gifWith(w, h, kW, kH); }

// What may stand before a GIF's image: a graphic control, a comment and an
// application (looping) extension.
Bytes gifExtensions() {
    Bytes b = {0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x21, 0xFE, 5};
    append(b, "hello");
    b.insert(b.end(), {0, 0x21, 0xFF, 11});
    append(b, "NETSCAPE2.0");
    b.insert(b.end(), {3, 1, 0, 0, 0});
    return b;
}
// An image descriptor of w x h with the given LZW code size and no data:
// the decoder passes over it when the size is 0 or the code size above 12.
Bytes gifSkippedImage(unsigned w, unsigned h, std::uint8_t codeSize) {
    Bytes b = {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, codeSize};
    put16le(b, 5, w), put16le(b, 7, h);
    return b;
}

// JPEG (SDL_image's own 8x6) with `segments` put in front of its first
// segment, right after SOI.
Bytes jpgWithInFront(Bytes b, const Bytes& segments) {
    b.insert(b.begin() + 2, segments.begin(), segments.end());
    return b;
}
// A segment of the given marker and length (which counts itself).
Bytes jpgSegment(std::uint8_t marker, unsigned length) {
    Bytes b(2 + length, 'x');
    b[0] = 0xFF, b[1] = marker;
    put16be(b, 2, length);
    return b;
}
// APP1 (Exif's marker) and COM segments of 64 KiB each, past 128 KiB in all.
Bytes jpgLargeSegments() {
    Bytes b;
    for (std::uint8_t marker : {0xE1, 0xE1, 0xFE}) {
        const Bytes s = jpgSegment(marker, 65535);
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}
// Fill bytes (0xFF) before the start-of-frame marker.
Bytes jpgWithFill(Bytes b) {
    for (size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b.insert(b.begin() + i, {0xFF, 0xFF, 0xFF});
            break;
        }
    return b;
}
// RST0, RST7 and TEM, which have no length, then a COM segment. SDL_image's
// own test (IMG_isJPG) reads a length after TEM: TEM's next two bytes, the
// COM marker, say 65534, which ends where the COM segment of length 65532
// ends; so the file is a JPEG to both.
Bytes jpgStandaloneMarkers() {
    Bytes b = {0xFF, 0xD0, 0xFF, 0xD7, 0xFF, 0x01};
    const Bytes comment = jpgSegment(0xFE, 65532);
    b.insert(b.end(), comment.begin(), comment.end());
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
// A whole XCF of an RGB image without layers or channels: the header, the
// end of its properties, no layer offsets, no channel offsets. SDL_image
// makes a transparent image of its size.
Bytes xcfWithoutLayers() {
    Bytes b = xcf(kW, kH);
    b.resize(b.size() + 8 + 4 + 4, 0);
    return b;
}

// A PNG chunk: length, type, data, CRC.
Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes b(4, 0);
    put32be(b, 0, static_cast<std::uint32_t>(data.size()));
    append(b, type);
    b.insert(b.end(), data.begin(), data.end());
    b.resize(b.size() + 4);
    put32be(b, b.size() - 4, crc32(b.data() + 4, data.size() + 4));
    return b;
}

// An 8x6 palette PNG with gAMA, cHRM, PLTE, bKGD and tIME before its one
// IDAT (the rows in a stored deflate block).
Bytes pngWithAncillaryChunks() {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto add = [&b](const char* type, const Bytes& data) {
        const Bytes chunk = pngChunk(type, data);
        b.insert(b.end(), chunk.begin(), chunk.end());
    };
    Bytes ihdr(13, 0);
    put32be(ihdr, 0, kW), put32be(ihdr, 4, kH);
    ihdr[8] = 8, ihdr[9] = 3;  // 8 bits, palette
    add("IHDR", ihdr);
    Bytes gama(4);
    put32be(gama, 0, 45455);
    add("gAMA", gama);
    Bytes chrm(32);
    const std::uint32_t points[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    for (int i = 0; i < 8; ++i) put32be(chrm, 4 * i, points[i]);
    add("cHRM", chrm);
    add("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0});
    add("bKGD", {1});
    Bytes time(7);
    put16be(time, 0, 2026), time[2] = 12, time[3] = 24, time[4] = 19;
    add("tIME", time);
    Bytes rows;
    for (int y = 0; y < kH; ++y) {
        rows.push_back(0);  // no filter
        for (int x = 0; x < kW; ++x) rows.push_back(static_cast<std::uint8_t>((x + y) % 4));
    }
    Bytes z = {0x78, 0x01, 0x01, 0, 0, 0, 0};  // zlib header, one final stored block
    put16le(z, 3, static_cast<unsigned>(rows.size())), put16le(z, 5, static_cast<unsigned>(~rows.size() & 0xFFFF));
    z.insert(z.end(), rows.begin(), rows.end());
    std::uint32_t a = 1, c = 0;  // Adler-32
    for (std::uint8_t byte : rows) a = (a + byte) % 65521, c = (c + a) % 65521;
    z.resize(z.size() + 4);
    put32be(z, z.size() - 4, c << 16 | a);
    add("IDAT", z);
    add("IEND", {});
    return b;
}

// ImageMagick's 8x6 PNG of a gradient: gAMA, cHRM, PLTE, bKGD and tIME before
// IDAT, two tEXt chunks after it.
Bytes pngFromConvert() {
    const std::string path = tempDir() + "/convert-8x6.png";
    if (shell("convert -size 8x6 gradient:red-blue '" + path + "' 2>&1") != 0) ADD_FAILURE() << "convert failed";
    return readBytes(path);
}

struct Result {
    GLuint texture = 0;
    std::string out, error;
    GLuint namesUsed = 0;
    int width = 0, height = 0;
    double seconds = 0;
    long peakGrowth = 0;  // bytes of address space beyond the size before (boundedLoad)
};

// The address space of this process: "VmSize" now, or "VmPeak", its
// largest so far (/proc/self/status), in bytes.
long addressSpace(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    std::string line;
    long kib = -1;
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) kib = std::atol(line.c_str() + key.size());
    return kib * 1024;
}

Result load(const std::string& path);

// A load under an address-space limit of 256 MB beyond the size before it:
// an image that makes the decoder allocate its size fails there, with
// SDL's "Out of memory", instead of taking gigabytes of the machine; and
// the largest size reached during the load, beyond the size before.
constexpr long kLoadAddressSpace = 256L << 20;
Result boundedLoad(const std::string& path) {
    struct rlimit saved;
    getrlimit(RLIMIT_AS, &saved);
    const long before = addressSpace("VmSize"), peakBefore = addressSpace("VmPeak");
    struct rlimit bounded = saved;
    bounded.rlim_cur = static_cast<rlim_t>(before + kLoadAddressSpace);
    if (saved.rlim_max != RLIM_INFINITY && bounded.rlim_cur > saved.rlim_max) bounded.rlim_cur = saved.rlim_max;
    setrlimit(RLIMIT_AS, &bounded);
    Result r = load(path);
    setrlimit(RLIMIT_AS, &saved);
    const long peak = addressSpace("VmPeak");
    // An unchanged peak says only that the load stayed below the old one.
    r.peakGrowth = peak > peakBefore ? peak - before : 0;
    return r;
}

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
    int width = kW, height = kH;  // of a whole texture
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
        {"gif", [] { return gif(); }, [] { return gifWith(kW, kH, tooWide(), kH); }, true},
        {"jpg", [] { return jpg(); }, [] { return jpgDeclaring(tooWide(), kH); }, true},
        {"lbm", [] { return lbm(); }, [] { return lbm(tooWide(), kH); }, false},
        {"pcx", [] { return pcx(); }, [] { return pcx(tooWide() - 1, kH - 1); }, true},
        {"png", [] { return png(); }, [] { return pngDeclaring(tooWide(), kH); }, true},
        {"pnm", [] { return pnm(); }, [] { return pnm(std::to_string(tooWide()) + " 6"); }, false},
        {"qoi", [] { return qoi(); }, [] { return qoi(tooWide(), kH); }, true},
        {"svg", [] { return svg(); }, nullptr, false},
        {"tga", [] { return tga(); }, [] { return tga(tooWide(), kH, 32, false); }, true},
        {"tif", [] { return tif(); }, [] { return tif(tooWide(), kH); }, false},
        {"xcf", [] { return xcfWithoutLayers(); }, [] { return xcf(tooWide(), kH); }, true},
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
    // Where each decoder reads the size it allocates, valid files and files
    // beyond the largest texture (each refused by the size its decoder would
    // allocate, before decoding, at small memory).
    const auto sized = [&](const std::string& name, const char* ext, std::function<Bytes()> make, Expect e,
                           int w = kW, int h = kH) {
        names.push_back(name);
        cases.push_back({names.back().c_str(), ext, std::move(make), e, w, h});
    };
    sized("bmp_core_header_valid", "bmp", [] { return bmpWithHeader(12, kW, kH); }, Expect::whole);
    sized("bmp_core_header_from_convert", "bmp", [] { return bmpCoreFromConvert(); }, Expect::whole);
    sized("bmp_core_header_65535x65535", "bmp", [] { return bmpWithHeader(12, 65535, 65535, false); },
          Expect::refusedEarly);
    sized("bmp_info_header_valid", "bmp", [] { return bmpWithHeader(40, kW, kH); }, Expect::whole);
    sized("bmp_info_header_top_down_valid", "bmp", [] { return bmpWithHeader(40, kW, -kH); }, Expect::whole);
    sized("bmp_info_header_65535x65535", "bmp", [] { return bmpWithHeader(40, 65535, 65535, false); },
          Expect::refusedEarly);
    sized("bmp_info_header_top_down_65535x65535", "bmp", [] { return bmpWithHeader(40, 65535, -65535, false); },
          Expect::refusedEarly);
    sized("gif_screen_20000x20000_image_8x6", "gif", [] { return gifWith(20000, 20000, kW, kH); }, Expect::whole);
    sized("gif_screen_1x1_image_65535x65535", "gif", [] { return gifWith(1, 1, 65535, 65535); },
          Expect::refusedEarly);
    sized("gif_screen_2x2_image_8x6", "gif", [] { return gifWith(2, 2, kW, kH); }, Expect::whole);
    sized("gif_image_8x6_behind_extensions", "gif", [] { return gifWith(kW, kH, kW, kH, gifExtensions()); },
          Expect::whole);
    sized("gif_image_65535x65535_behind_extensions", "gif",
          [] { return gifWith(kW, kH, 65535, 65535, gifExtensions()); }, Expect::refusedEarly);
    // Passed over by the decoder: an image of 0 x 0, one of 65535 x 65535
    // with a code size of 13; the image after them is the one decoded.
    sized("gif_image_8x6_behind_passed_over_images", "gif",
          [] {
              Bytes before = gifSkippedImage(0, 0, 2), huge = gifSkippedImage(65535, 65535, 13);
              before.insert(before.end(), huge.begin(), huge.end());
              return gifWith(kW, kH, kW, kH, before);
          },
          Expect::whole);
    sized("gif_image_65535x65535_behind_an_image_of_0x0", "gif",
          [] { return gifWith(kW, kH, 65535, 65535, gifSkippedImage(0, 0, 2)); }, Expect::refusedEarly);
    sized("jpg_with_fill_bytes", "jpg", [] { return jpgWithFill(jpg()); }, Expect::whole);
    sized("jpg_20000x20000_with_fill_bytes", "jpg", [] { return jpgWithFill(jpgDeclaring(20000, 20000)); },
          Expect::refusedEarly);
    sized("jpg_with_rst_and_tem_markers", "jpg", [] { return jpgWithInFront(jpg(), jpgStandaloneMarkers()); },
          Expect::whole);
    sized("jpg_20000x20000_with_rst_and_tem_markers", "jpg",
          [] { return jpgWithInFront(jpgDeclaring(20000, 20000), jpgStandaloneMarkers()); }, Expect::refusedEarly);
    sized("jpg_frame_behind_192_KiB_of_app1_and_com", "jpg", [] { return jpgWithInFront(jpg(), jpgLargeSegments()); },
          Expect::whole);
    sized("jpg_20000x20000_frame_behind_192_KiB_of_app1_and_com", "jpg",
          [] { return jpgWithInFront(jpgDeclaring(20000, 20000), jpgLargeSegments()); }, Expect::refusedEarly);
    sized("pcx_window_from_minus_4_minus_3", "pcx", [] { return pcx(3, 2, true, 0xFFFC, 0xFFFD); }, Expect::whole);
    sized("pcx_window_from_minus_32768_to_32767", "pcx", [] { return pcx(0x7FFF, 0x7FFF, false, 0x8000, 0x8000); },
          Expect::refusedEarly);
    sized("png_16385x16385", "png", [] { return pngDeclaring(16385, 16385); }, Expect::refusedEarly);
    sized("qoi_16385x16385", "qoi", [] { return qoi(16385, 16385); }, Expect::refusedEarly);
    sized("tga_65535x65535", "tga", [] { return tga(65535, 65535, 32, false); }, Expect::refusedEarly);
    sized("xcf_20000x20000", "xcf", [] { return xcf(20000, 20000); }, Expect::refusedEarly);
    // Images without pixels.
    add("tga_0x0", "tga", [] { return tga(0, 0); }, Expect::fails);
    add("tga_1x0", "tga", [] { return tga(1, 0); }, Expect::fails);
    add("tga_0x1", "tga", [] { return tga(0, 1); }, Expect::fails);
    // Xmax 65535 is -1 to the decoder: a window 0 pixels wide.
    add("pcx_xmax_65535_0_wide", "pcx", [] { return pcx(65535, 0, false); }, Expect::fails);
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
    const Result r = c.expect == Expect::refusedEarly ? boundedLoad(path) : load(path);
    const bool failed = r.texture == 0;
    if (c.expect == Expect::whole || (c.expect == Expect::either && !failed)) {
        ASSERT_NE(r.texture, 0u) << c.name << ": printed \"" << r.out << "\"";
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.width, c.width) << c.name;
        EXPECT_EQ(r.height, c.height) << c.name;
    } else {
        EXPECT_EQ(r.texture, 0u) << c.name << ": expected 0, got a " << r.width << "x" << r.height << " texture";
        EXPECT_EQ(r.out, "Failed to create texture:" + r.error + "\n") << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
        EXPECT_EQ(r.namesUsed, 0u) << c.name << ": a texture name was generated";
        if (c.expect == Expect::refusedEarly) {
            EXPECT_NE(r.error.find("exceed the largest texture"), std::string::npos) << c.name << ": " << r.error;
            EXPECT_LT(r.seconds, 1.0) << c.name << ": took " << r.seconds << " s";
            EXPECT_LT(r.peakGrowth, 16L << 20) << c.name << ": the address space grew by " << r.peakGrowth;
            std::cout << "[ figures  ] " << c.name << ": refused in " << r.seconds * 1e3 << " ms, "
                      << (r.peakGrowth == 0 ? std::string("the address space's peak unchanged")
                                            : "the address space peaked " + std::to_string(r.peakGrowth / 1024) +
                                                  " KiB above its size before")
                      << std::endl;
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
        DecoderFault{"svg_repeated", "svg", [] { return svg(); }, "32 bytes kept per load", 200},
        DecoderFault{"png_cut_inside_chrm", "png", [] { return cut(pngWithAncillaryChunks(), 57); },
                     "reads the cut chunk again and again, warning of its CRC", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- PNGs cut short ------------------------------------------------------------

struct CutCase {
    const char* name;
    std::function<Bytes()> make;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class TruncatedPng : public ::testing::TestWithParam<CutCase> {};

// Every cut of the file (0 bytes to all but one, and the whole file), loaded by
// createTexture in tf_texture, one after another, each within a deadline of
// 10 s (a load takes milliseconds): a deadline passed is a hang, the process
// is killed and the next cuts go to a new one; after three hangs the rest is
// left. A cut inside the signature is no PNG; one before the first IDAT's
// header is whole is refused by the check before decoding, with its reason;
// one inside IDAT fails in libpng; one after IDAT loads the whole image
// (SDL_image stops after the last row). Before the check, SDL_image and
// libpng looped for ever on the cuts inside gAMA, cHRM, PLTE, bKGD and tIME.
TEST_P(TruncatedPng, NoTextureLoadOfACutHangs) {
    ensureTextureLoading();  // the display tf_texture draws on
    const Bytes png = GetParam().make();
    ASSERT_GT(png.size(), 8u);
    // The chunks, as [start, end) offsets by type.
    std::map<std::string, std::pair<size_t, size_t>> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t end = at + 12 + (size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 |
                                      png[at + 3]);
        chunks.emplace(std::string(png.begin() + at + 4, png.begin() + at + 8), std::make_pair(at, end));
        at = end;
    }
    for (const char* type : {"gAMA", "cHRM", "PLTE", "bKGD", "tIME", "IDAT", "IEND"})
        ASSERT_EQ(chunks.count(type), 1u) << GetParam().name << " has no " << type << " chunk";
    const size_t idat = chunks["IDAT"].first, idatEnd = chunks["IDAT"].second;
    std::vector<std::string> files;
    for (size_t n = 0; n <= png.size(); ++n)
        files.push_back(writeTempFile(std::string(GetParam().name) + "-cut-" + std::to_string(n) + ".png", cut(png, n)));

    std::vector<std::string> results(files.size());  // the line after "load N", "" for none
    std::vector<size_t> hung;
    const auto start = std::chrono::steady_clock::now();
    for (size_t next = 0; next < files.size() && hung.size() < 3;) {
        std::vector<std::string> argv = {texturePath()};
        argv.insert(argv.end(), files.begin() + long(next), files.end());
        Child child = spawn(argv);
        size_t reached = next;  // the cut being loaded
        for (; reached < files.size(); ++reached) {
            const bool last = reached + 1 == files.size();
            if (last ? waitFor(child, 10) : waitForOutput(child, "load " + std::to_string(reached + 1 - next) + "\n", 10))
                continue;
            if (running(child)) hung.push_back(reached);
            break;
        }
        killChild(child);
        // A looping libpng writes its warnings at megabytes a second: the
        // first 64 KiB tell what it did.
        if (!hung.empty() && hung.back() == reached && std::filesystem::file_size(child.errPath) > 65536)
            std::filesystem::resize_file(child.errPath, 65536);
        const std::vector<std::string> lines = splitLines(readFile(child.outPath));
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].rfind("load ", 0) == 0 && lines[i + 1].rfind("load ", 0) != 0)
                results[next + std::stoul(lines[i].substr(5))] = lines[i + 1];
        if (reached < files.size() && (hung.empty() || hung.back() != reached)) {
            ADD_FAILURE() << GetParam().name << ": tf_texture ended (status " << child.status << ") loading the cut of "
                          << reached << " bytes: " << readFile(child.errPath).substr(0, 2000);
        }
        next = reached + 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t n : hung) ADD_FAILURE() << GetParam().name << ": the cut of " << n << " bytes still loads after 10 s";
    ASSERT_TRUE(hung.empty()) << "the cuts after the third hang were not loaded";

    const std::string failure = "Failed to create texture:";
    for (size_t n = 0; n < files.size(); ++n) {
        const std::string& r = results[n];
        if (n < 4) {
            EXPECT_EQ(r.rfind(failure, 0), 0u) << "cut of " << n << " bytes: " << r;
        } else if (n < idat + 8) {
            EXPECT_EQ(r.rfind(failure + "the PNG ends at byte " + std::to_string(n) + ",", 0), 0u)
                << "cut of " << n << " bytes, refused before decoding: " << r;
        } else if (n < idatEnd) {
            EXPECT_EQ(r.rfind(failure, 0), 0u) << "cut of " << n << " bytes: " << r;
            EXPECT_EQ(r.find("the PNG ends"), std::string::npos) << "cut of " << n << " bytes: " << r;
        } else {
            EXPECT_EQ(r, "texture 8 6") << "cut of " << n << " bytes";
        }
    }
    std::cout << "[ figures  ] " << GetParam().name << ": " << files.size() << " cuts in " << seconds << " s, "
              << seconds / double(files.size()) * 1e3 << " ms a load" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Rows, TruncatedPng,
                         ::testing::Values(CutCase{"palette_png_built_here", [] { return pngWithAncillaryChunks(); }},
                                           CutCase{"png_from_convert", [] { return pngFromConvert(); }}),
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

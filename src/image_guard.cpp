// The texture loader's check of an image file before SDL_image decodes it.
// Each format's size is read where, and as, SDL_image 2.6.3's decoder (or the
// library it calls: SDL's BMP loader, libjpeg) reads the size it allocates
// the surface for; a size read differently would refuse valid files or let
// through the ones the check is for.
#include "image_guard.h"

#include <SDL_image.h>

namespace {

Uint32 be16(const Uint8* b) { return Uint32(b[0]) << 8 | b[1]; }
Uint32 be32(const Uint8* b) { return be16(b) << 16 | be16(b + 2); }
Uint32 le16(const Uint8* b) { return Uint32(b[0]) | Uint32(b[1]) << 8; }
Uint32 le32(const Uint8* b) { return le16(b) | le16(b + 2) << 16; }

// The file from a position on, read in blocks: the walks below go byte by
// byte where the decoders do.
class Reader {
public:
    Reader(SDL_RWops* file, Sint64 at) : file_(file), at_(at) {}
    // The next byte, -1 at the end of the file.
    int byte() {
        if (at_ < bufferAt_ || at_ >= bufferAt_ + Sint64(have_)) {
            have_ = 0;
            bufferAt_ = at_;
            if (SDL_RWseek(file_, at_, RW_SEEK_SET) == at_) have_ = SDL_RWread(file_, buffer_, 1, sizeof buffer_);
            if (have_ == 0) return -1;
        }
        return buffer_[at_++ - bufferAt_];
    }
    bool read(Uint8* out, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const int c = byte();
            if (c < 0) return false;
            out[i] = Uint8(c);
        }
        return true;
    }
    void skip(Sint64 size) { at_ += size; }
    Sint64 at() const { return at_; }

private:
    SDL_RWops* file_;
    Sint64 at_;
    Sint64 bufferAt_ = 0;
    size_t have_ = 0;
    Uint8 buffer_[4096];
};

struct Size {
    long long width, height;
};

// BMP (SDL_LoadBMP_RW): a 12-byte core header holds 16-bit sizes, an info
// header of 40 bytes or more 32-bit signed ones, a negative height meaning
// rows top down. Other header sizes leave the size 0 and SDL fails. SDL reads
// the fields even from a file cut inside them, missing bytes read as zeros:
// so does `h`, zero-filled past the file's end.
bool bmpSize(const Uint8* h, Size* size) {
    const Uint32 header = le32(h + 14);
    if (header == 12) {
        *size = {le16(h + 18), le16(h + 20)};
        return true;
    }
    if (header >= 40) {
        *size = {Sint32(le32(h + 18)), Sint32(le32(h + 22))};
        if (size->height < 0) size->height = -size->height;
        return true;
    }
    return false;
}

// GIF (IMG_gif.c): the decoder allocates for the first image descriptor
// whose LZW code size is at most 12 and whose width and height are not 0;
// the ones before it it passes over, reading on right after their code size
// byte. Between images it skips extension blocks (a label, then data blocks
// up to an empty one) and any byte that starts nothing. The logical screen
// plays no part in the size.
bool gifSize(Reader& in, Size* size) {
    Uint8 screen[7];
    in.skip(6);
    if (!in.read(screen, sizeof screen)) return false;
    if (screen[4] & 0x80) in.skip(3 * (2 << (screen[4] & 7)));  // the global colour table
    for (;;) {
        const int c = in.byte();
        if (c < 0 || c == ';') return false;  // no image: the decoder fails
        if (c == '!') {
            if (in.byte() < 0) return false;
            int blockSize;
            while ((blockSize = in.byte()) > 0) in.skip(blockSize);
            continue;
        }
        if (c != ',') continue;
        Uint8 descriptor[9];
        if (!in.read(descriptor, sizeof descriptor)) return false;
        if (descriptor[8] & 0x80) in.skip(3 * (2 << (descriptor[8] & 7)));  // a local colour table
        const int codeSize = in.byte();
        if (codeSize < 0) return false;
        const Uint32 width = le16(descriptor + 4), height = le16(descriptor + 6);
        if (codeSize <= 12 && width != 0 && height != 0) {
            *size = {width, height};
            return true;
        }
    }
}

// JPEG, as libjpeg 2.1 reads the markers after SOI: bytes other than 0xFF
// before a marker are skipped (libjpeg warns), and so are any number of 0xFF
// fill bytes and a stuffed 0xFF 0x00. RSTn and TEM stand alone; the others
// libjpeg knows have a 16-bit length that counts itself. The first
// start-of-frame of a kind libjpeg decodes holds the size. At EOI, SOS (a scan
// before any frame), a second SOI or a marker libjpeg does not take, libjpeg
// fails before allocating anything: no size. No limit on how far the frame
// is: libjpeg reads that far too.
bool jpegSize(Reader& in, Size* size) {
    in.skip(2);
    for (;;) {
        int c = in.byte();
        while (c >= 0 && c != 0xFF) c = in.byte();
        while (c == 0xFF) c = in.byte();
        if (c < 0) return false;
        if (c == 0x00 || c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;
        const bool frame = c == 0xC0 || c == 0xC1 || c == 0xC2 || c == 0xC9 || c == 0xCA;
        const bool segment = c == 0xC4 || c == 0xCC || c == 0xDB || c == 0xDC || c == 0xDD ||
                             (c >= 0xE0 && c <= 0xEF) || c == 0xFE;
        if (!frame && !segment) return false;
        Uint8 length[2];
        if (!in.read(length, 2)) return false;
        if (frame) {
            Uint8 body[5];
            if (!in.read(body, sizeof body)) return false;
            *size = {be16(body + 3), be16(body + 1)};
            return true;
        }
        // libjpeg skips what follows the length field, nothing when the
        // length is below 2.
        if (be16(length) > 2) in.skip(be16(length) - 2);
    }
}

// PCX (IMG_pcx.c): the window's corners are signed 16-bit values.
Size pcxSize(const Uint8* h) {
    const auto s16 = [](const Uint8* b) { return (long long)Sint16(le16(b)); };
    return {s16(h + 8) - s16(h + 4) + 1, s16(h + 10) - s16(h + 6) + 1};
}

// A PNG whose chunks before the first IDAT do not all lie within the file.
// SDL_image's read callback ignores a short read, so libpng goes on with the
// bytes of its last read: inside an ancillary chunk it warns of a CRC error
// and reads the same chunk again, for ever. False, with the reason set, for
// such a file.
bool pngComplete(SDL_RWops* file, Sint64 start) {
    const Sint64 end = SDL_RWsize(file);
    Reader in(file, start + 8);
    for (;;) {
        Uint8 header[8];
        const Sint64 at = in.at();
        if (!in.read(header, sizeof header)) {
            SDL_SetError("the PNG ends at byte %lld, before its image data", (long long)(end - start));
            return false;
        }
        const Uint8* type = header + 4;
        if (SDL_memcmp(type, "IDAT", 4) == 0 || SDL_memcmp(type, "IEND", 4) == 0) return true;
        const Sint64 chunkEnd = at + 12 + Sint64(be32(header));
        if (chunkEnd > end) {
            // The chunk's type as text where it is letters, as PNG's are.
            char name[5] = "????";
            bool letters = true;
            for (int i = 0; i < 4; ++i) letters = letters && (type[i] | 0x20) >= 'a' && (type[i] | 0x20) <= 'z';
            if (letters) SDL_memcpy(name, type, 4);
            SDL_SetError("the PNG ends at byte %lld, inside its %s chunk of bytes %lld to %lld",
                         (long long)(end - start), name,
                         (long long)(at - start), (long long)(chunkEnd - start - 1));
            return false;
        }
        in.skip(chunkEnd - in.at());
    }
}

enum class Loader { tga, bmp, gif, jpg, pcx, png, xcf, qoi, other };

// The loader IMG_LoadTyped_RW picks: TGA by the extension alone, then the
// first whose signature matches, in its order; the formats whose size is not
// read here end the search where SDL_image would pick them.
Loader pickedLoader(SDL_RWops* file, const char* extension) {
    if (extension != nullptr && SDL_strcasecmp(extension, "tga") == 0) return Loader::tga;
    if (IMG_isAVIF(file) || IMG_isCUR(file) || IMG_isICO(file)) return Loader::other;
    if (IMG_isBMP(file)) return Loader::bmp;
    if (IMG_isGIF(file)) return Loader::gif;
    if (IMG_isJPG(file)) return Loader::jpg;
    if (IMG_isJXL(file) || IMG_isLBM(file)) return Loader::other;
    if (IMG_isPCX(file)) return Loader::pcx;
    if (IMG_isPNG(file)) return Loader::png;
    if (IMG_isPNM(file) || IMG_isSVG(file) || IMG_isTIF(file)) return Loader::other;
    if (IMG_isXCF(file)) return Loader::xcf;
    if (IMG_isXPM(file) || IMG_isXV(file) || IMG_isWEBP(file)) return Loader::other;
    if (IMG_isQOI(file)) return Loader::qoi;
    return Loader::other;
}

// The size the loader allocates its surface for; false where it is not
// read before decoding.
bool decodedSize(SDL_RWops* file, Loader loader, Sint64 start, Size* size) {
    // The first 32 bytes, zero-filled past the end of the file.
    Uint8 h[32] = {};
    SDL_RWread(file, h, 1, sizeof h);
    Reader in(file, start);
    switch (loader) {
    case Loader::tga: *size = {le16(h + 12), le16(h + 14)}; return true;
    case Loader::bmp: return bmpSize(h, size);
    case Loader::gif: return gifSize(in, size);
    case Loader::jpg: return jpegSize(in, size);
    case Loader::pcx: *size = pcxSize(h); return true;
    case Loader::png: *size = {be32(h + 16), be32(h + 20)}; return true;
    case Loader::xcf: *size = {be32(h + 14), be32(h + 18)}; return true;
    case Loader::qoi: *size = {be32(h + 4), be32(h + 8)}; return true;
    case Loader::other: break;
    }
    return false;
}

}  // namespace

bool imageFitsBeforeDecoding(SDL_RWops* file, const char* extension, int maxSize) {
    const Sint64 start = SDL_RWtell(file);
    const Loader loader = pickedLoader(file, extension);
    Size size = {0, 0};
    const bool known = decodedSize(file, loader, start, &size);
    bool fits = true;
    if (known && (size.width > maxSize || size.height > maxSize)) {
        SDL_SetError("%lldx%lld pixels exceed the largest texture of %d", size.width, size.height, maxSize);
        fits = false;
    } else if (loader == Loader::png) {
        fits = pngComplete(file, start);
    }
    SDL_RWseek(file, start, RW_SEEK_SET);
    return fits;
}

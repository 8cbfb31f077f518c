/*
 * Moves whole files and raw pixels between disk and memory through binary streams, so no byte is
 * translated. Readers report failure as an empty vector; PNG output needs a PPM already on disk.
 */
#include "images.h"

#include <fstream>
#include <iterator>

#include "testsupport.h"

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string writeTempFile(const std::string& name, const Bytes& bytes) {
    const std::string path = tempDir() + "/" + name;
    writeBytes(path, bytes);
    return path;
}

std::uint32_t crc32(const std::uint8_t* data, size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The negated low bit is a mask: 1 gives 0xFFFFFFFF and applies the polynomial, 0 gives 0
        // and only shifts.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

bool writePpm(const std::string& path, const std::vector<unsigned char>& rgb, int width, int height) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return static_cast<bool>(out);
}

std::vector<unsigned char> readPpm(const std::string& path, int* width, int* height) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Drops exactly one whitespace byte after the maximum; skipping more could swallow pixels
    // valued 10 or 32.
    in.get();
    *width = *height = 0;
    std::vector<unsigned char> rgb;
    if (magic != "P6" || max != 255 || w <= 0 || h <= 0) return rgb;
    rgb.resize(static_cast<size_t>(w) * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    // A short read sets the fail state, so a truncated file yields no pixels and the sizes stay 0.
    if (!in) return {};
    *width = w;
    *height = h;
    return rgb;
}

std::string ppmToPng(const std::string& ppm, const std::string& png) {
    // The quotes keep a path with spaces as one argument.
    shell("convert '" + ppm + "' '" + png + "' 2>&1");
    return png;
}

// File bytes and image files for the tests: whole files in and out, the
// CRC-32 of PNG chunks, binary PPM (P6) images read and written, PNG through
// ImageMagick's convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The whole file; empty when it cannot be read.
Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
// writeBytes into tempDir()/name; returns the path.
std::string writeTempFile(const std::string& name, const Bytes& bytes);

// The CRC-32 of zlib and PNG (polynomial 0xEDB88320).
std::uint32_t crc32(const std::uint8_t* data, size_t size);

// RGB rows, top row first, as a P6 file with 255 as the maximum.
bool writePpm(const std::string& path, const std::vector<unsigned char>& rgb, int width, int height);
// The pixels of a P6 file with 255 as the maximum; empty (and 0 x 0) when
// the file is not one.
std::vector<unsigned char> readPpm(const std::string& path, int* width, int* height);
// The PPM file as PNG (ImageMagick's convert); returns `png`.
std::string ppmToPng(const std::string& ppm, const std::string& png);

// The texture loader's check of an image file before SDL_image decodes it
// (internal to the utils library; createTexture is its one caller).
#pragma once

#include <SDL.h>

// Reads, without decoding, the pixel size SDL_image 2.6.3's decoder of this
// file would allocate, and the chunk list of a PNG up to its image data.
// False, with SDL's error set to the reason, when that size exceeds maxSize
// in either direction or when a PNG ends before its image data (libpng,
// fed by SDL_image, would loop for ever on such a file). True otherwise,
// also where the size cannot be read before decoding (the formats without a
// header of fixed form, or a file the decoder fails on before allocating).
// The loader is picked as IMG_LoadTyped_RW picks it: TGA by the extension
// alone, the others by their signatures, in SDL_image's order. The file is
// left at the position it had.
bool imageFitsBeforeDecoding(SDL_RWops* file, const char* extension, int maxSize);

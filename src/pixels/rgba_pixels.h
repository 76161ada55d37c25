// Rows of RGBA pixels, changed in place.
#pragma once

#include <cstddef>

// RGBA to BGRA, or back: bytes 0 and 2 of each pixel exchanged.
void swap_red_blue(unsigned char* pixels, std::size_t count);

// The pixels in the opposite order, each pixel's bytes as they were.
void reverse_pixels(unsigned char* pixels, std::size_t count);

// PNG output: colour type 6 (RGBA), 8 bits a sample, not interlaced, the
// image's RGBA bytes exactly, the first row at the top. The library encodes
// the rows as they come, so that no more than a row is held.
#pragma once

#include "pixel_flow.h"

#include <cstdint>
#include <cstdio>

// width * height pixels from the reader, top row first, as a whole PNG file
// written to out; stops at the first failure.
status write_png_image(pixel_reader& pixels, std::FILE* out, std::uint32_t width, std::uint32_t height,
                       pixel_block block);

// PNG input, through the library: every colour type at every depth the
// format allows, interlaced or not, any layout of chunks. Pixels come out as
// red, green, blue, alpha, 8 bits each: 16-bit samples by their high byte,
// lower depths scaled to 8 bits, a palette looked up, a tRNS key or palette
// alpha applied. The colour chunks (gAMA, sRGB, iCCP, cHRM) are not applied:
// the stored values go in as they are.
//
// Rows are decoded as they are given out, at most one held; an interlaced
// image's passes fill the whole image, which is held while it is read.
#pragma once

#include "base/heap_array.h"
#include "pixels/pixel_flow.h"
#include "png/png_context.h"
#include "png/png_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

bool is_png_signature(const unsigned char* bytes, std::size_t size);

struct png_image_reader final : pixel_reader {
    png_context context;
    std::FILE* file = nullptr;
    // The file's first bytes, read to tell a PNG from a TGA, and how many
    // of them the library has had.
    const unsigned char* prefix = nullptr;
    std::size_t prefix_size = 0;
    std::size_t prefix_taken = 0;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interlaced = false;
    bool decoding = false;
    // A row wider than the block, or an interlaced image whole.
    heap_array<unsigned char> rows;
    std::uint32_t rows_done = 0;
    std::size_t row_part = 0;

    // The next band of the image, top row first: whole rows where they fit
    // in the block, else a part of one row.
    status read(pixel_block block, pixel_band& band) override;
};

// Reads the signature and the header of the PNG open as file, whose first
// prefix_size bytes were read already and stand at prefix. Nothing of the
// image is decoded yet, so that a header that declares a huge image costs
// nothing before its size is refused. unsupported_png for what is not a PNG
// this reader takes; read_failure when the file ends first.
status begin_png_image(png_image_reader& reader, std::FILE* file, const unsigned char* prefix,
                       std::size_t prefix_size);

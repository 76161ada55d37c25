// PNG input, through the library: every colour type at every depth the
// format allows, interlaced or not, any layout of chunks. Pixels come out as
// red, green, blue, alpha, 8 bits each: 16-bit samples rounded to the
// nearest 8-bit value ((v * 255 + 32767) / 65535, so that an 8-bit value
// widened as v * 257 comes back as it was), lower depths scaled to 8 bits,
// a palette looked up, a tRNS key or palette alpha applied. The colour
// chunks (gAMA, sRGB, iCCP, cHRM) are not applied: the stored values go in
// as they are. The whole file is checked (png_chunks.h); a palette index
// past the palette's end is damage.
//
// Rows are decoded as they are given out, at most one held; an interlaced
// image's passes fill the whole image, which is held while it is read, as
// the library decodes it: 8 bytes a pixel for 16-bit samples, 4 for fewer,
// the indices for a palette.
#pragma once

#include "base/heap_array.h"
#include "pixels/pixel_flow.h"
#include "png/png_chunks.h"
#include "png/png_context.h"
#include "png/png_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

bool is_png_signature(const unsigned char* bytes, std::size_t size);

// How the library gives the rows, before they are made RGBA here.
enum class png_row_form { rgba8, rgba16, palette };

struct png_image_reader final : pixel_reader {
    png_context context;
    png_chunk_stream chunks;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interlaced = false;
    bool decoding = false;
    png_row_form form = png_row_form::rgba8;
    std::uint8_t depth = 8;
    std::size_t decoded_row_bytes = 0;
    // A palette's colours and alpha, and how many entries it has.
    unsigned char palette[256][4] = {};
    std::uint32_t palette_size = 0;
    // An interlaced image whole, as decoded; a row as decoded, where it is
    // not RGBA8 already; and a row wider than the block.
    heap_array<unsigned char> image;
    heap_array<unsigned char> decoded;
    heap_array<unsigned char> row;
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

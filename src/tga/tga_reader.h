// TGA input, as image editors and converters write it (the layout is in
// tga_format.h). The reader takes:
//   image types 1 colour-mapped (8-bit indices; map entries of 15 or 16
//     bits, 24 bits B G R, or 32 B G R A), 2 true-colour (15 or 16 bits,
//     24 bits B G R or 32 B G R A), 3 greyscale (8 bits Y or 16 Y A), and
//     9, 10, 11 run-length encoded;
//   every origin, from the descriptor's bits 4 and 5;
//   an image ID, skipped, and a colour map beside true-colour or greyscale
//     pixels, also skipped.
// The origin fields are not used, nor the descriptor's alpha bits but to
// tell whether a 15- or 16-bit pixel's top bit is alpha; whatever follows
// the pixels (extension area, footer) is not read.
//
// Pixels come out as red, green, blue, alpha: a pixel without alpha gets
// 255, greyscale Y gives Y Y Y, and a 5-bit colour v gives (v << 3) |
// (v >> 2), so that 0 stays 0 and 31 becomes 255.
#pragma once

#include "pixels/pixel_flow.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t TGA_PALETTE_SIZE = 256;

// How a pixel is stored, as the type and depth give it.
enum class tga_pixel_form : unsigned char { mapped, grey, grey_alpha, five_bits, bgr, bgra };

// One TGA file being read: the buffered bytes, what its header says, and
// where the decoding stands. Filled by begin_tga_image.
struct tga_image_reader final : pixel_reader {
    std::FILE* file = nullptr;
    // The caller's buffer: reads of at least its size bypass it.
    unsigned char* buffer = nullptr;
    std::size_t buffer_size = 0;
    std::size_t buffer_at = 0;
    std::size_t buffer_end = 0;

    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool top_first = false;
    bool right_to_left = false;

    unsigned char image_type = 0;
    unsigned char bytes_per_pixel = 0;
    tga_pixel_form form = tga_pixel_form::bgra;
    // In 15- and 16-bit pixels and map entries: whether bit 15 is alpha.
    bool alpha_bit = false;
    // RGBA of each 8-bit pixel value the colour map defines.
    unsigned char palette[TGA_PALETTE_SIZE][4] = {};
    bool defined[TGA_PALETTE_SIZE] = {};

    // Run-length decoding: pixels left in the current packet, whether it is
    // a run and of which pixel, and the pixels that no packet covers yet.
    std::size_t packet_left = 0;
    bool in_run = false;
    unsigned char run_pixel[4] = {};
    std::uint64_t uncovered = 0;

    // The rows given out so far, in the file's order, and the pixels of the
    // next one already given, where a row is wider than the block.
    std::uint32_t rows_done = 0;
    std::uint32_t row_part = 0;

    // The next band of the image: whole rows where they fit in the block,
    // else a part of one row, each placed by the image's origin.
    status read(pixel_block block, pixel_band& band) override;
};

// Reads the header, the image ID and the colour map of the TGA open as file,
// through buffer (of any size from 1 byte), whose first buffered bytes are
// the file's first, read already. unsupported_tga for a type, depth or map
// this reader does not take; read_failure when the file ends first.
status begin_tga_image(tga_image_reader& reader, std::FILE* file, unsigned char* buffer, std::size_t buffer_size,
                       std::size_t buffered = 0);

// The next count pixels in the order the file holds them, as RGBA into
// rgba. unsupported_tga for a colour index past the map or a packet that
// runs past the image's last pixel; read_failure when the file ends first.
status read_tga_pixels(tga_image_reader& reader, unsigned char* rgba, std::size_t count);

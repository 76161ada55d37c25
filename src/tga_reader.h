// TGA input, as image editors and converters write it.
//
// File layout (little-endian), of which the reader takes:
//   18-byte header:
//      0  id length         bytes of image ID after the header, skipped
//      1  colour map type   0 none, 1 present
//      2  image type        1 colour-mapped, 2 true-colour, 3 greyscale;
//                           9, 10, 11 the same, run-length encoded
//      3  map first entry   16 bits: the pixel value of the map's first entry
//      5  map length        16 bits: entries in the map
//      7  map entry size    bits per entry: 24 (B G R) or 32 (B G R A)
//      8  x and y origin    16 bits each, not used
//     12  width, height     16 bits each
//     16  pixel depth       true-colour 24 (B G R) or 32 (B G R A);
//                           greyscale 8 (Y) or 16 (Y A); colour-mapped 8
//     17  descriptor        bit 4 set: rows run right to left;
//                           bit 5 set: the top row comes first, else the
//                           bottom row; the alpha bits are not used
//   image ID, colour map (also skipped in true-colour and greyscale images)
//   pixels: width * height, row after row. Run-length encoded, in packets:
//     a byte n, then for n < 128 n + 1 pixels as they stand, for n >= 128
//     one pixel that stands n - 127 times; a packet may cross a row's end.
//   whatever follows (extension area, footer) is not read.
//
// Pixels come out as red, green, blue, alpha: a pixel without alpha gets
// 255, greyscale Y gives Y Y Y.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class tga_read_status { ok, unsupported, read_failure };

constexpr std::size_t TGA_PALETTE_SIZE = 256;

// One TGA file being read: the buffered bytes, what its header says, and
// where the decoding stands. Filled by begin_tga_image.
struct tga_image_reader {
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
    // RGBA of each 8-bit pixel value the colour map defines.
    unsigned char palette[TGA_PALETTE_SIZE][4] = {};
    bool defined[TGA_PALETTE_SIZE] = {};

    // Run-length decoding: pixels left in the current packet, whether it is
    // a run and of which pixel, and the pixels that no packet covers yet.
    std::size_t packet_left = 0;
    bool in_run = false;
    unsigned char run_pixel[4] = {};
    std::uint64_t uncovered = 0;
};

// Reads the header, the image ID and the colour map of the TGA open as file,
// through buffer (of any size from 1 byte). unsupported for a type, depth or
// map this reader does not take; read_failure when the file ends first.
tga_read_status begin_tga_image(tga_image_reader& reader, std::FILE* file, unsigned char* buffer,
                                std::size_t buffer_size);

// The next count pixels in the order the file holds them, as RGBA into
// rgba. unsupported for a colour index past the map or a packet that runs
// past the image's last pixel; read_failure when the file ends first.
tga_read_status read_tga_pixels(tga_image_reader& reader, unsigned char* rgba, std::size_t count);

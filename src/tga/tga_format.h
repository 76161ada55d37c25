// The TGA 2.0 file format, as far as the reader and the writer share it.
//
// File layout (little-endian):
//   18-byte header:
//      0  id length         bytes of image ID after the header
//      1  colour map type   0 none, 1 present
//      2  image type        1 colour-mapped, 2 true-colour, 3 greyscale;
//                           9, 10, 11 the same, run-length encoded
//      3  map first entry   16 bits: the pixel value of the map's first entry
//      5  map length        16 bits: entries in the map
//      7  map entry size    bits per entry
//      8  x and y origin    16 bits each
//     12  width, height     16 bits each
//     16  pixel depth       bits per pixel
//     17  descriptor        bits 0-3: alpha bits; bit 4 set: rows run right
//                           to left; bit 5 set: the top row comes first,
//                           else the bottom row
//   image ID, colour map, pixels row after row, then optional extension and
//   developer areas
//   26-byte footer: extension area offset, developer area offset (32 bits
//     each), "TRUEVISION-XFILE" "." NUL
//
// A 15- or 16-bit pixel or colour-map entry is 16 bits: blue in bits 0-4,
// green in 5-9, red in 10-14; bit 15 is the pixel's one alpha bit where the
// descriptor gives one, and is not used otherwise.
//
// Run-length encoded pixels come in packets: a byte n, then for n < 128
// n + 1 pixels as they stand, for n >= 128 one pixel that stands n - 127
// times; a packet may cross a row's end.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t TGA_HEADER_SIZE = 18;
constexpr std::size_t TGA_FOOTER_SIZE = 26;
constexpr std::uint32_t TGA_MAX_DIMENSION = 0xFFFF;

// Header fields.
constexpr std::size_t TGA_ID_LENGTH_AT = 0;
constexpr std::size_t TGA_MAP_TYPE_AT = 1;
constexpr std::size_t TGA_IMAGE_TYPE_AT = 2;
constexpr std::size_t TGA_MAP_FIRST_AT = 3;
constexpr std::size_t TGA_MAP_LENGTH_AT = 5;
constexpr std::size_t TGA_MAP_ENTRY_SIZE_AT = 7;
constexpr std::size_t TGA_WIDTH_AT = 12;
constexpr std::size_t TGA_HEIGHT_AT = 14;
constexpr std::size_t TGA_DEPTH_AT = 16;
constexpr std::size_t TGA_DESCRIPTOR_AT = 17;

// Image types, and the bit that makes them run-length encoded.
constexpr unsigned char TGA_COLOUR_MAPPED = 1;
constexpr unsigned char TGA_TRUE_COLOUR = 2;
constexpr unsigned char TGA_GREYSCALE = 3;
constexpr unsigned char TGA_RUN_LENGTH = 8;

// Descriptor bits.
constexpr unsigned char TGA_ALPHA_BITS = 0x0F;
constexpr unsigned char TGA_ALPHA_BITS_8 = 0x08;
constexpr unsigned char TGA_RIGHT_TO_LEFT = 0x10;
constexpr unsigned char TGA_TOP_FIRST = 0x20;

// 15- and 16-bit pixels: each colour's bits, and the alpha bit.
constexpr unsigned TGA_FIVE_BITS = 0x1F;
constexpr unsigned TGA_GREEN_SHIFT = 5;
constexpr unsigned TGA_RED_SHIFT = 10;
constexpr unsigned TGA_ALPHA_BIT = 0x8000;

// A packet's first byte: a run, and the count's bits.
constexpr unsigned char TGA_RUN_PACKET = 0x80;
// The most pixels a packet holds: its count field, 7 bits, plus one.
constexpr std::size_t TGA_PACKET_PIXELS = 128;

constexpr unsigned char TGA_FOOTER[TGA_FOOTER_SIZE] = {
    0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

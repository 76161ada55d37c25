// Builds TGA files for the tests, the fuzzer's seeds and the benchmark, in
// every form the replacement reads: every image type (colour-mapped,
// true-colour, greyscale, raw or run-length), every depth, every origin, an
// image ID and a colour map.
//
// Like the M32 writer, it writes every field at the offset that the TGA 2.0
// document gives, literally, and shares no code with the program's reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The 18-byte header's fields, and the image ID after it.
struct tga_header_fields {
    unsigned char image_type = 2;
    unsigned char depth = 32;
    // Bits 0-3 alpha bits; bit 4 rows right to left; bit 5 top row first.
    unsigned char descriptor = 0x28;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::string id;
    unsigned char map_type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    unsigned char map_entry_size = 0;
};

// The header and the image ID; a colour map and the pixels follow.
std::vector<unsigned char> tga_header_bytes(const tga_header_fields& fields);

// TRUEVISION-XFILE, without extension or developer area.
std::vector<unsigned char> tga_footer_bytes();

// How an RGBA image is stored.
struct tga_form {
    // 1, 2, 3, or 9, 10, 11 run-length encoded.
    unsigned char image_type = 2;
    // Colour-mapped 8; true-colour 15 or 16 (the top 5 bits of each colour,
    // and bit 15 set where alpha is 128 or more), 24 or 32; greyscale 8 (the
    // red channel) or 16 (red, then alpha).
    unsigned char depth = 32;
    unsigned char descriptor = 0x28;
    // Colour-mapped: entries of 15 or 16 bits (as 15- and 16-bit pixels), 24
    // or 32 bits, holding the image's colours in the order they first
    // appear, from pixel value map_first.
    unsigned char map_entry_size = 24;
    std::uint16_t map_first = 0;
    std::string id;
    // Run-length packets end with each row, as some writers make them, or
    // run on across rows' ends.
    bool packets_cross_rows = true;
    bool footer = false;
};

// The whole file for a width x height RGBA image given top row first.
std::vector<unsigned char> tga_file_bytes(std::uint16_t width, std::uint16_t height,
                                          const std::vector<unsigned char>& rgba, const tga_form& form);

// Pixels as the file stores them, each of one size, as run-length packets
// appended to out: runs of equal pixels, and the pixels between runs as
// they stand, at most 128 to a packet.
void append_packets(const std::vector<std::vector<unsigned char>>& pixels, std::vector<unsigned char>& out);

// Builds PNG files for the tests in every form the way back reads: every
// colour type at every depth the format allows, tRNS keys and palette
// alpha, each filter type, Adam7 interlacing, the image data split over
// several IDAT chunks, ancillary chunks before and after it.
//
// Like the TGA writer, it writes every field as the PNG specification gives
// it, literally, and shares no code with the program's reader: its image
// data is a zlib stream of stored (uncompressed) deflate blocks, so that it
// needs no compressor.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct png_form {
    // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
    unsigned char colour_type = 6;
    // 1, 2, 4, 8 or 16, as the colour type allows.
    unsigned char depth = 8;
    bool interlaced = false;
    // The filter type of every row, 0 to 4; 5 gives each row the next type
    // in turn.
    unsigned char filter = 0;
    // A tRNS chunk: the grey or RGB key (samples at the image's depth), or
    // for a palette the alpha of each entry.
    bool transparency = false;
    std::array<std::uint16_t, 3> key{};
    // The image data in IDAT chunks of this many bytes; 0 for one chunk.
    std::size_t idat_size = 0;
    // tEXt and gAMA before the image data, tEXt after it.
    bool ancillary = false;
};

// The whole file for a width x height image given as samples, top row
// first: for each pixel one sample for grey or a palette index, two for
// grey and alpha, three for RGB, four for RGBA, each below 2^depth. A
// palette image takes its RGBA entries from palette (the alpha going to
// tRNS with transparency).
std::vector<unsigned char> png_file_bytes(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint16_t>& samples, const png_form& form,
                                          const std::vector<std::array<unsigned char, 4>>& palette = {});

// Samples per pixel of a colour type.
unsigned png_channels(unsigned char colour_type);

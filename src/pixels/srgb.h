// sRGB's encoding of light, for the mip filters that work in linear light:
// a table of the 256 decodes, and an encoding to the nearest 8-bit value,
// correctly rounded (halfway up), found in a table of cells with one or two
// comparisons, never a pow per pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// The cells that linear values in 0..1 fall in, for the encoding: fewer
// steps lie in each than two.
constexpr std::size_t SRGB_ENCODING_CELLS = 4096;

struct srgb_tables {
    std::array<double, 256> linear;
    // steps[v - 1]: the least linear value that encodes to v or more, where
    // the encoding, times 255, reaches v - 0.5.
    std::array<double, 255> steps;
    // The value that the least linear value of each cell encodes to.
    std::array<unsigned char, SRGB_ENCODING_CELLS + 1> cell_start;
};

// Made on first use, and the same ever after.
const srgb_tables& srgb_table();

// linear, clamped to 0..1, as the nearest 8-bit sRGB value: the number of
// steps at or below it, the cell's first value, then on past the steps that
// lie in the cell below it. Inline: the filters call it for every channel.
inline unsigned char encode_srgb(const srgb_tables& t, double linear)
{
    const auto cell = static_cast<std::size_t>(std::clamp(linear, 0.0, 1.0) * SRGB_ENCODING_CELLS);
    unsigned v = t.cell_start[cell];
    while (v < t.steps.size() && t.steps[v] <= linear)
        ++v;
    return static_cast<unsigned char>(v);
}

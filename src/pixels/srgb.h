// sRGB's encoding of light, for the mip filters that work in linear light:
// a table of the 256 decodes, and an encoding to the nearest 8-bit value,
// correctly rounded (halfway up), found in a table of cells with one
// comparison, never a pow per pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// The cells that linear values in 0..1 fall in, for the encoding: fewer
// steps lie in each than two (the steps lie further apart than a cell is
// wide).
constexpr std::size_t SRGB_ENCODING_CELLS = 4096;

struct srgb_tables {
    std::array<double, 256> linear;
    // steps[v - 1]: the least linear value that encodes to v or more, where
    // the encoding, times 255, reaches v - 0.5; steps[255], past every
    // value, so that 255 goes no further.
    std::array<double, 256> steps;
    // The value that the least linear value of each cell encodes to.
    std::array<unsigned char, SRGB_ENCODING_CELLS + 1> cell_start;
};

// Made on first use, and the same ever after.
const srgb_tables& srgb_table();

// linear, clamped to 0..1, as the nearest 8-bit sRGB value: the number of
// steps at or below it, the cell's first value, then one more where the
// cell's step lies at or below it; without a branch, which the data would
// make unforeseeable. Inline: the filters call it for every channel.
inline unsigned char encode_srgb(const srgb_tables& t, double linear)
{
    const auto cell = static_cast<std::size_t>(std::clamp(linear, 0.0, 1.0) * SRGB_ENCODING_CELLS);
    const unsigned v = t.cell_start[cell];
    return static_cast<unsigned char>(v + (t.steps[v] <= linear ? 1 : 0));
}

// The 2 x 2 box filter that makes a mip level's row from the two rows of the
// level above it.
#pragma once

#include <cstddef>

// Pixel x of the level's row is the rounded mean, (a + b + c + d + 2) / 4
// of each channel, of pixels 2x and 2x + 1 of upper and of lower, clamped to
// a source 1 pixel wide; a source's odd last column is left out. width is
// the level's, max(1, source_width / 2). upper and lower may be one row.
void filter_row(const unsigned char* upper, const unsigned char* lower, std::size_t source_width, std::size_t width,
                unsigned char* to);

// The same one pixel at a time, on every processor: what the vector kernel
// is tested against.
void filter_row_plain(const unsigned char* upper, const unsigned char* lower, std::size_t source_width,
                      std::size_t width, unsigned char* to);

// --srgb's filter, over the same 2 x 2 pixels: each colour channel decoded
// from sRGB to linear light, averaged weighted by the pixels' alpha (so
// that a transparent pixel lends no colour; where all four are transparent,
// unweighted), and encoded back to the nearest sRGB value, correctly
// rounded; alpha averaged as the box filter averages it. In double
// precision, with a table for the 256 decodes and one of the 255 linear
// values where the encoded value steps up.
void filter_row_linear(const unsigned char* upper, const unsigned char* lower, std::size_t source_width,
                       std::size_t width, unsigned char* to);

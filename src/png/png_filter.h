// PNG's row filters, for rows of 4-byte pixels (RGBA, 8 bits a sample).
// An encoder may filter each row as it likes; the choice here is the usual
// one: the filter whose bytes, read as signed, sum to the least magnitude.
#pragma once

#include <cstddef>

// The filter type, then the size bytes of row filtered against the row
// above it (zeros above the first), into out.
void filter_png_row(const unsigned char* row, const unsigned char* above, std::size_t size, unsigned char* out);
// The same, byte by byte: what the vector kernel must equal.
void filter_png_row_plain(const unsigned char* row, const unsigned char* above, std::size_t size, unsigned char* out);

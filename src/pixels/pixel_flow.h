// How pixels move: a reader fills a block with pixels of an image and says
// where they belong, a writer puts them there. The conversion is an M32
// image read into a TGA file; the replacement a TGA file read into the new
// texture's image and the mip levels below it. A new format is a new reader
// or writer; the runs only pick them.
#pragma once

#include "base/status.h"
#include "pixels/pixel_block.h"

#include <cstddef>
#include <cstdint>

// Where a band of pixels belongs: count pixels from pixel first of the
// image, counted row after row from its top left, so that a band is whole
// rows, or a part of one row.
struct pixel_band {
    std::uint64_t first;
    std::size_t count;
};

class pixel_reader {
public:
    // Fills the block's start with the next band of RGBA pixels, at least
    // one, in whatever order the source holds them, as long as the rows come
    // from the top down or from the bottom up, each row's pixels before any
    // of the next row's. On a failure, band holds the pixels that were read
    // before it, maybe none.
    virtual status read(pixel_block block, pixel_band& band) = 0;

protected:
    ~pixel_reader() = default;
};

class pixel_writer {
public:
    // Puts the band's RGBA pixels where they belong; may change them in
    // place.
    virtual status write(unsigned char* pixels, const pixel_band& band) = 0;

protected:
    ~pixel_writer() = default;
};

// Moves count pixels from the reader to the writer through the block,
// which stops at the first failure. Whatever a failing read still gave is
// written first, so that a short image keeps every whole pixel read.
status move_pixels(pixel_reader& from, pixel_writer& to, std::uint64_t count, pixel_block block);

// The images of the new texture of a replacement: new pixels written where
// an image lies, and a mip level built from the level above it.
#pragma once

#include "m32_header.h"
#include "pixel_flow.h"
#include "replacement_file.h"

#include <cstdint>

// Puts each band at its place in an image of the new file whose first
// pixel is at offset; interrupted when a signal came meanwhile.
class texture_image_writer final : public pixel_writer {
public:
    texture_image_writer(replacement_file& file, std::uint64_t offset, std::uint32_t width,
                         const deferred_interrupts& interrupts)
        : file_(file), offset_(offset), width_(width), interrupts_(interrupts)
    {
    }
    status write(unsigned char* pixels, const pixel_band& band) override;

private:
    replacement_file& file_;
    std::uint64_t offset_;
    std::uint32_t width_;
    const deferred_interrupts& interrupts_;
};

// A mip level of the given width read from the level above it in the new
// file, row by row: each pixel the rounded mean of the 2 x 2 block at twice
// its coordinates, clamped to a source 1 pixel wide or high; an odd last row
// or column of the source is left out.
class mip_level_reader final : public pixel_reader {
public:
    mip_level_reader(replacement_file& file, const image_slot& source, std::uint32_t width)
        : file_(file), source_(source), width_(width)
    {
    }
    // out_of_memory when the two source rows cannot be held.
    status read(pixel_block block, pixel_band& band) override;

private:
    replacement_file& file_;
    image_slot source_;
    std::uint32_t width_;
    // The two source rows of the level's row y, and how much of that row
    // has been given out.
    heap_array<unsigned char> rows_;
    std::uint32_t y_ = 0;
    std::uint32_t x_ = 0;
};

// The images of the new texture of a replacement: new pixels written where
// an image lies, and a mip level built from the level above it.
#pragma once

#include "m32_header.h"
#include "pixel_flow.h"
#include "replacement_file.h"

#include <cstdint>
#include <span>

// Bytes start .. end - 1 of a file.
struct byte_range {
    std::uint64_t start, end;
};

// Puts each band at its place in an image of the new file whose first
// pixel is at offset; interrupted when a signal came meanwhile. Where the
// image shares bytes with images already written from other files
// (settled), its bytes must be theirs: images_disagree when they are not,
// since either file could be the edit.
class texture_image_writer final : public pixel_writer {
public:
    texture_image_writer(replacement_file& file, std::uint64_t offset, std::uint32_t width,
                         const deferred_interrupts& interrupts, std::span<const byte_range> settled = {})
        : file_(file), offset_(offset), width_(width), interrupts_(interrupts), settled_(settled)
    {
    }
    status write(unsigned char* pixels, const pixel_band& band) override;
    // Once a write failed: that the new file was where it failed, so that
    // the run can tell its failures from its reader's.
    bool failed() const { return failed_; }

private:
    status check_settled(const unsigned char* bytes, const byte_range& band);
    status put(unsigned char* pixels, const pixel_band& band);

    replacement_file& file_;
    std::uint64_t offset_;
    std::uint32_t width_;
    const deferred_interrupts& interrupts_;
    std::span<const byte_range> settled_;
    bool failed_ = false;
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

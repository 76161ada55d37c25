// Which image of a texture to convert, and whether it can be.
#pragma once

#include "command_line.h"
#include "m32_header.h"
#include "status.h"

#include <cstdint>

// No index given: take the largest present image.
constexpr int AUTO_INDEX = -1;

struct image_choice {
    int index;
    // 0 when there is nothing to save.
    std::uint64_t pixel_count;
};

// index is AUTO_INDEX or 0..IMAGE_SLOT_COUNT-1. Automatically, the present
// slot with the most pixels wins, the lowest index on a tie. An explicit index
// naming an absent slot has nothing to save: its offset of 0 would otherwise
// read the header itself as pixels.
image_choice select_image(const m32_header& header, int index);

// PNG's height is at most 2^31 - 1; a row, 4 bytes a pixel and its filter
// byte, at most 2^32 - 1 bytes, as the PNG library writes it.
constexpr std::uint32_t PNG_MAX_HEIGHT = 0x7FFFFFFF;
constexpr std::uint32_t PNG_MAX_WIDTH = 0x3FFFFFFF;

// Whether the slot's image can be written in the format and its pixels
// reached: too_large_for_tga for a side past TGA's 16 bits,
// too_large_for_png for one past PNG's (a width past 2^30 - 1, a height past
// 2^31 - 1), seek_failure for an offset past a
// signed 32-bit file position.
status check_converted_slot(const image_slot& slot, image_format format);

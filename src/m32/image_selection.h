// Which image of a texture to convert.
#pragma once

#include "m32/m32_header.h"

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

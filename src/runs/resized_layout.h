// Where every image of a texture lies once the images a replacement changes
// take new sizes (--resize): each changed image's old bytes give way, where
// they stood, to its new ones, and everything after them moves by the
// difference. A plain function of the header, the plan and the new sizes,
// with no I/O.
#pragma once

#include "base/status.h"
#include "m32/m32_header.h"
#include "runs/replacement_plan.h"

#include <cstdint>

// Positions in the new texture must stay below this, as a signed 32-bit
// seek reaches them.
constexpr std::uint64_t M32_MAX_POSITION = 0x7FFFFFFF;

struct resized_layout {
    // The new image table; slots the plan does not change keep their width
    // and height, and absent ones their offset 0.
    image_slot slots[IMAGE_SLOT_COUNT];
    std::uint64_t length = 0;
    // Whether any changed image has another width or height than before.
    bool changes = false;
};

// What a refusal is about: the changed image, and the other image where
// two meet.
struct layout_refusal {
    int index = 0;
    int other = 0;
};

// sizes[i] is the new width and height of the plan's step i (its slot's
// offset is not used), or sizes is null where no size may change. When no
// size changes, the layout is the header's own. Otherwise, before anything is written: overlaps_header or
// read_failure for a changed image in the header or past the texture's end;
// images_overlap for a changed image whose old bytes meet another present
// image's, or that holds another image's offset strictly inside it;
// texture_too_large when an image would end past M32_MAX_POSITION. A grown
// step's level (a free slot that a chain grows into) goes after the
// texture's last byte, the grown levels in the plan's order.
status lay_out_resized(const m32_header& header, const replacement_plan& plan, const image_slot* sizes,
                       std::uint64_t texture_length, resized_layout& layout, layout_refusal& refusal);

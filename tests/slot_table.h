// Headers for the unit tests, from a short list of the slots that matter.
#pragma once

#include "m32/m32_header.h"

#include <vector>

struct slot_entry {
    int index;
    image_slot slot;
};

// Every other field and slot zero.
inline m32_header header_with(const std::vector<slot_entry>& slots)
{
    m32_header h{};
    for (const auto& [i, s] : slots) {
        h.width[static_cast<std::size_t>(i)] = s.width;
        h.height[static_cast<std::size_t>(i)] = s.height;
        h.offset[static_cast<std::size_t>(i)] = s.offset;
    }
    return h;
}

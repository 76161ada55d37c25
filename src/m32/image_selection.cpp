/*
 * Picks an image by comparing pixel counts over the slot table, or takes the caller's index as
 * given.
 */
#include "m32/image_selection.h"

image_choice select_image(const m32_header& header, int index)
{
    if (index != AUTO_INDEX) {
        const image_slot slot = image_slot_at(header, index);
        return {index, is_present(slot) ? image_area(slot) : 0};
    }
    image_choice best{0, 0};
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i) {
        const image_slot slot = image_slot_at(header, i);
        // Starting from a count of 0, the strict comparison also passes over present slots without
        // pixels; if no slot wins, the result is index 0 with a count of 0.
        if (is_present(slot) && image_area(slot) > best.pixel_count)
            best = {i, image_area(slot)};
    }
    return best;
}

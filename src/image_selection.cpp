#include "image_selection.h"

#include "tga_format.h"

namespace {

// Seek positions are signed 32-bit: an offset of 2^31 or more is refused as
// unreachable, on every platform alike, whatever the size of long.
constexpr std::uint32_t MAX_SEEK_OFFSET = 0x7FFFFFFF;

} // namespace

image_choice select_image(const m32_header& header, int index)
{
    if (index != AUTO_INDEX) {
        const image_slot slot = image_slot_at(header, index);
        return {index, is_present(slot) ? image_area(slot) : 0};
    }
    image_choice best{0, 0};
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i) {
        const image_slot slot = image_slot_at(header, i);
        if (is_present(slot) && image_area(slot) > best.pixel_count)
            best = {i, image_area(slot)};
    }
    return best;
}

status check_converted_slot(const image_slot& slot, image_format format)
{
    if (format == image_format::tga && (slot.width > TGA_MAX_DIMENSION || slot.height > TGA_MAX_DIMENSION))
        return status::too_large_for_tga;
    if (format == image_format::png && (slot.width > PNG_MAX_WIDTH || slot.height > PNG_MAX_HEIGHT))
        return status::too_large_for_png;
    if (slot.offset > MAX_SEEK_OFFSET)
        return status::seek_failure;
    return status::ok;
}

/*
 * Sends an image's pixels to the TGA or PNG writer, and tells beforehand whether the image fits
 * the format and can be reached. check_converted_slot has to pass first, since write_image_file
 * does not test the sizes again.
 */
#include "runs/image_file_writer.h"

#include "png/png_format.h"
#include "png/png_writer.h"
#include "tga/tga_format.h"
#include "tga/tga_writer.h"

namespace {

// Seek positions are signed 32-bit: an offset of 2^31 or more is refused as
// unreachable, on every platform alike, whatever the size of long.
constexpr std::uint32_t MAX_SEEK_OFFSET = 0x7FFFFFFF;

} // namespace

status write_image_file(image_format format, pixel_reader& pixels, std::FILE* out, std::uint32_t width,
                        std::uint32_t height, pixel_block block, std::uint64_t available, bool on_one_thread)
{
    if (format == image_format::png)
        return available < std::uint64_t{width} * height
                   ? status::read_failure
                   : write_png_image(pixels, out, width, height, block, on_one_thread);
    // The casts to 16 bits lose nothing only because check_converted_slot has refused any side
    // past TGA_MAX_DIMENSION.
    return write_tga_image(pixels, out, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), block);
}

status check_converted_slot(const image_slot& slot, image_format format)
{
    if (format == image_format::tga && (slot.width > TGA_MAX_DIMENSION || slot.height > TGA_MAX_DIMENSION))
        return status::too_large_for_tga;
    if (format == image_format::png && (slot.width > PNG_MAX_WIDTH || slot.height > PNG_MAX_HEIGHT))
        return status::too_large_for_png;
    // Tested after the sizes, so an image that fails both is reported as too large. Offset
    // 0x7FFFFFFF still passes; 0x80000000 does not.
    if (slot.offset > MAX_SEEK_OFFSET)
        return status::seek_failure;
    return status::ok;
}

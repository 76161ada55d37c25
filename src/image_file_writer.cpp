/*
 * Hands the pixels to the PNG or TGA writer, refusing a PNG whose source is short.
 */
#include "image_file_writer.h"

#include "png_writer.h"
#include "tga_writer.h"

status write_image_file(image_format format, pixel_reader& pixels, std::FILE* out, std::uint32_t width,
                        std::uint32_t height, pixel_block block, std::uint64_t available)
{
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass as complete.
    if (format == image_format::png)
        return available < std::uint64_t{width} * height ? status::read_failure
                                                           : write_png_image(pixels, out, width, height, block);
    return write_tga_image(pixels, out, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), block);
}

/*
 * Writes an image to a stream as header, pixels, then footer, with a status passed back from each
 * step. The pixels come from a pixel_reader by way of move_pixels and are reordered in the
 * caller's own block.
 */
#include "tga/tga_writer.h"

#include "base/byte_order.h"
#include "pixels/rgba_pixels.h"
#include "platform/file_access.h"
#include "tga/tga_format.h"

namespace {

constexpr unsigned char BITS_PER_PIXEL = 32;

status write_bytes(std::FILE* out, const unsigned char* bytes, std::size_t size)
{
    return write_stream(out, bytes, size) ? status::ok : status::write_failure;
}

} // namespace

status write_tga_header(std::FILE* out, std::uint16_t width, std::uint16_t height)
{
    // Zeroed first, so the fields not set below, such as the ID length, map type and origin, are
    // written as 0.
    unsigned char h[TGA_HEADER_SIZE] = {};
    h[TGA_IMAGE_TYPE_AT] = TGA_TRUE_COLOUR;
    store_u16le(&h[TGA_WIDTH_AT], width);
    store_u16le(&h[TGA_HEIGHT_AT], height);
    h[TGA_DEPTH_AT] = BITS_PER_PIXEL;
    h[TGA_DESCRIPTOR_AT] = TGA_ALPHA_BITS_8 | TGA_TOP_FIRST;
    return write_bytes(out, h, sizeof h);
}

status write_tga_footer(std::FILE* out)
{
    return write_bytes(out, TGA_FOOTER, sizeof TGA_FOOTER);
}

status tga_pixel_writer::write(unsigned char* pixels, const pixel_band& band)
{
    // Swaps in place: afterwards the caller's pixels are BGRA, no longer RGBA.
    swap_red_blue(pixels, band.count);
    return write_bytes(out_, pixels, band.count * PIXEL_SIZE);
}

status write_tga_image(pixel_reader& pixels, std::FILE* out, std::uint16_t width, std::uint16_t height,
                       pixel_block block)
{
    status s = write_tga_header(out, width, height);
    tga_pixel_writer writer(out);
    // Widened before multiplying: 65535 * 65535 is 4294836225, too large for a 32-bit int.
    if (s == status::ok)
        s = move_pixels(pixels, writer, std::uint64_t{width} * height, block);
    if (s == status::ok)
        s = write_tga_footer(out);
    return s;
}

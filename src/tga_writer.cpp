#include "tga_writer.h"

#include "byte_order.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t PIXEL_SIZE = 4;

// Big enough that a block costs one system call each way, small enough to
// stay in the cache while it is swapped.
constexpr std::size_t PIXELS_PER_BLOCK = 64 * 1024;

tga_status write_block(std::FILE* out, const unsigned char* bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, out) == size ? tga_status::ok : tga_status::write_failure;
}

void swap_red_blue(unsigned char* pixels, std::size_t count)
{
    for (std::size_t i = 0; i < count * PIXEL_SIZE; i += PIXEL_SIZE)
        std::swap(pixels[i], pixels[i + 2]);
}

} // namespace

tga_status write_tga_header(std::FILE* out, std::uint16_t width, std::uint16_t height)
{
    std::array<unsigned char, TGA_HEADER_SIZE> h{};
    h[2] = 2;
    store_u16le(&h[12], width);
    store_u16le(&h[14], height);
    h[16] = 32;
    h[17] = 0x28;
    return write_block(out, h.data(), h.size());
}

tga_status copy_pixels(std::FILE* in, std::FILE* out, std::uint64_t count)
{
    unsigned char block[PIXELS_PER_BLOCK * PIXEL_SIZE];
    while (count > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, PIXELS_PER_BLOCK));
        const std::size_t whole = std::fread(block, 1, wanted * PIXEL_SIZE, in) / PIXEL_SIZE;
        swap_red_blue(block, whole);
        if (write_block(out, block, whole * PIXEL_SIZE) != tga_status::ok)
            return tga_status::write_failure;
        if (whole < wanted)
            return tga_status::read_failure;
        count -= wanted;
    }
    return tga_status::ok;
}

tga_status write_tga_footer(std::FILE* out)
{
    static constexpr unsigned char footer[TGA_FOOTER_SIZE] = {
        0, 0, 0, 0, 0, 0, 0, 0,
        'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    return write_block(out, footer, sizeof footer);
}

tga_status write_tga_image(std::FILE* in, std::FILE* out, std::uint16_t width, std::uint16_t height)
{
    tga_status status = write_tga_header(out, width, height);
    if (status == tga_status::ok)
        status = copy_pixels(in, out, std::uint64_t{width} * height);
    if (status == tga_status::ok)
        status = write_tga_footer(out);
    return status;
}

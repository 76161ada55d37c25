#include "tga_writer.h"

#include "byte_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr unsigned char IMAGE_TYPE_TRUE_COLOUR = 2;
constexpr unsigned char BITS_PER_PIXEL = 32;
// 8 alpha bits (bits 0-3), top-left origin (bit 5).
constexpr unsigned char DESCRIPTOR_ALPHA8_TOP_LEFT = 0x28;

tga_status write_block(std::FILE* out, const unsigned char* bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, out) == size ? tga_status::ok : tga_status::write_failure;
}

} // namespace

// Where the loader can pick a function variant by processor (x86-64 ELF),
// GCC gives the swap an AVX2 variant beside the baseline one; it runs twice
// as fast. (Clang 14 does not export such a function to other files.)
// Elsewhere the plain loop is all there is.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define PIXEL_LOOP_VARIANTS __attribute__((target_clones("avx2", "default")))
#else
#define PIXEL_LOOP_VARIANTS
#endif

// Works on whole 32-bit words, which the compiler vectorises; a byte-wise
// swap vectorises poorly and took a third of a conversion's time. The masks
// follow the host's byte order, so that memory bytes 0 and 2 are the ones
// exchanged on any host.
PIXEL_LOOP_VARIANTS void swap_red_blue(unsigned char* pixels, std::size_t count)
{
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr std::uint32_t kept = little ? 0xFF00FF00u : 0x00FF00FFu;
    constexpr std::uint32_t low = little ? 0x000000FFu : 0x0000FF00u;
    for (std::size_t i = 0; i < count * TGA_PIXEL_SIZE; i += TGA_PIXEL_SIZE) {
        std::uint32_t v;
        std::memcpy(&v, pixels + i, TGA_PIXEL_SIZE);
        v = (v & kept) | (v >> 16 & low) | (v & low) << 16;
        std::memcpy(pixels + i, &v, TGA_PIXEL_SIZE);
    }
}

tga_status write_tga_header(std::FILE* out, std::uint16_t width, std::uint16_t height)
{
    std::array<unsigned char, TGA_HEADER_SIZE> h{};
    h[2] = IMAGE_TYPE_TRUE_COLOUR;
    store_u16le(&h[12], width);
    store_u16le(&h[14], height);
    h[16] = BITS_PER_PIXEL;
    h[17] = DESCRIPTOR_ALPHA8_TOP_LEFT;
    return write_block(out, h.data(), h.size());
}

tga_status copy_pixels(std::FILE* in, std::FILE* out, std::uint64_t count, pixel_block block)
{
    while (count > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.pixels));
        const std::size_t whole = std::fread(block.bytes, 1, wanted * TGA_PIXEL_SIZE, in) / TGA_PIXEL_SIZE;
        swap_red_blue(block.bytes, whole);
        if (write_block(out, block.bytes, whole * TGA_PIXEL_SIZE) != tga_status::ok)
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

tga_status write_tga_image(std::FILE* in, std::FILE* out, std::uint16_t width, std::uint16_t height,
                           pixel_block block)
{
    tga_status status = write_tga_header(out, width, height);
    if (status == tga_status::ok)
        status = copy_pixels(in, out, std::uint64_t{width} * height, block);
    if (status == tga_status::ok)
        status = write_tga_footer(out);
    return status;
}

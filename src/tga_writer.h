// Uncompressed 32-bit true-colour TGA 2.0 output.
//
// File layout (little-endian):
//   18-byte header: id length 0, no colour map, image type 2 (uncompressed
//     true-colour), colour map spec all 0, origin 0,0, width and height
//     (16 bits each), 32 bits per pixel, descriptor 0x28 (8 alpha bits,
//     top-left origin, so rows are stored top row first)
//   width * height pixels, 4 bytes each: blue, green, red, alpha
//   26-byte footer: extension area offset 0, developer area offset 0,
//     "TRUEVISION-XFILE" "." NUL
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t TGA_HEADER_SIZE = 18;
constexpr std::size_t TGA_FOOTER_SIZE = 26;
constexpr std::uint32_t TGA_MAX_DIMENSION = 0xFFFF;
constexpr std::size_t TGA_PIXEL_SIZE = 4;

// Big enough that a block costs one system call each way, small enough to
// stay in the cache while it is swapped. The fuzz build makes it tiny, so
// that its small inputs cross many blocks.
#ifdef QUORVEX_PIXELS_PER_BLOCK
constexpr std::size_t PIXELS_PER_BLOCK = QUORVEX_PIXELS_PER_BLOCK;
#else
constexpr std::size_t PIXELS_PER_BLOCK = 64 * 1024;
#endif

// The caller's buffer that pixels move through, pixels * TGA_PIXEL_SIZE
// bytes; any size of at least one pixel works.
struct pixel_block {
    unsigned char* bytes;
    std::size_t pixels;
};

enum class tga_status { ok, read_failure, write_failure };

// Turns count RGBA pixels into BGRA in place.
void swap_red_blue(unsigned char* pixels, std::size_t count);

tga_status write_tga_header(std::FILE* out, std::uint16_t width, std::uint16_t height);

// Copies count RGBA pixels from in to out as BGRA. On a short read every whole
// pixel that was read is still written before the read failure is returned.
tga_status copy_pixels(std::FILE* in, std::FILE* out, std::uint64_t count, pixel_block block);

tga_status write_tga_footer(std::FILE* out);

// Header, width * height pixels from in's current position, footer; stops at
// the first failure and writes nothing after it.
tga_status write_tga_image(std::FILE* in, std::FILE* out, std::uint16_t width, std::uint16_t height,
                           pixel_block block);

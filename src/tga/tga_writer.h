// Uncompressed 32-bit true-colour TGA 2.0 output: id length 0, no colour
// map, image type 2, origin 0,0, the width and height, 32 bits per pixel,
// descriptor 0x28 (8 alpha bits, the top row first); then the pixels as
// blue, green, red, alpha, and the footer with no extension or developer
// area. The layout is in tga_format.h.
#pragma once

#include "pixels/pixel_flow.h"

#include <cstdint>
#include <cstdio>

status write_tga_header(std::FILE* out, std::uint16_t width, std::uint16_t height);

status write_tga_footer(std::FILE* out);

// Writes RGBA pixels to out as BGRA, in the order they come: the image's
// reader gives them top row first.
class tga_pixel_writer final : public pixel_writer {
public:
    explicit tga_pixel_writer(std::FILE* out) : out_(out) {}
    status write(unsigned char* pixels, const pixel_band& band) override;

private:
    std::FILE* out_;
};

// Header, width * height pixels from the reader, footer; stops at the first
// failure and writes nothing after it.
status write_tga_image(pixel_reader& pixels, std::FILE* out, std::uint16_t width, std::uint16_t height,
                       pixel_block block);

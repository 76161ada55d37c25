// The pixels of one image of an M32 texture, as the file holds them: RGBA,
// top row first, from the stream's current position.
#pragma once

#include "pixels/pixel_flow.h"

#include <cstdint>
#include <cstdio>

class m32_image_reader final : public pixel_reader {
public:
    // in is positioned at the image's first pixel.
    m32_image_reader(std::FILE* in, std::uint64_t count) : in_(in), left_(count) {}

    // read_failure where the file ends first, after the whole pixels before
    // its end.
    status read(pixel_block block, pixel_band& band) override;

private:
    std::FILE* in_;
    std::uint64_t left_;
    std::uint64_t done_ = 0;
};

/*
 * Fills a block with the next pixels still due; a short read still counts its whole pixels in band
 * but returns read_failure.
 */
#include "m32_image_reader.h"

#include <algorithm>

status m32_image_reader::read(pixel_block block, pixel_band& band)
{
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, block.pixels));
    const std::size_t whole = std::fread(block.bytes, 1, wanted * PIXEL_SIZE, in_) / PIXEL_SIZE;
    band = {done_, whole};
    done_ += whole;
    left_ -= whole;
    return whole == wanted ? status::ok : status::read_failure;
}

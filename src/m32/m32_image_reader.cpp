/*
 * Streams one image's pixels block by block, counting down what remains so as to stop at its end.
 */
#include "m32/m32_image_reader.h"

#include "platform/file_access.h"

#include <algorithm>

status m32_image_reader::read(pixel_block block, pixel_band& band)
{
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, block.pixels));
    const std::size_t whole = read_stream(in_, block.bytes, wanted * PIXEL_SIZE) / PIXEL_SIZE;
    band = {done_, whole};
    done_ += whole;
    left_ -= whole;
    // Once no pixels remain, both are 0: ok with an empty band.
    return whole == wanted ? status::ok : status::read_failure;
}

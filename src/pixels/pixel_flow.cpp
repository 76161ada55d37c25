/*
 * Carries an image band by band through one reused block.
 */
#include "pixels/pixel_flow.h"

status move_pixels(pixel_reader& from, pixel_writer& to, std::uint64_t count, pixel_block block)
{
    while (count > 0) {
        pixel_band band{0, 0};
        const status read = from.read(block, band);
        if (band.count > 0) {
            // A failed write is reported ahead of the read failure that came with its band.
            if (const status written = to.write(block.bytes, band); written != status::ok)
                return written;
        }
        if (read != status::ok)
            return read;
        count -= band.count;
    }
    return status::ok;
}

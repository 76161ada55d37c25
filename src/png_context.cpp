#include "png_context.h"

namespace {

// What both directions share: done, or out of memory; anything else is the
// direction's own failure.
status png_status(int error, status otherwise)
{
    switch (error) {
    case SPNG_OK:
    case SPNG_EOI:
        return status::ok;
    case SPNG_EMEM:
    case SPNG_EZLIB_INIT:
        return status::out_of_memory;
    default:
        return otherwise;
    }
}

} // namespace

status png_read_status(int error)
{
    switch (error) {
    case SPNG_IO_EOF:
    case SPNG_IO_ERROR:
    case SPNG_EIO:
    case SPNG_EOF:
    case SPNG_ECHUNK_CRC:
    case SPNG_ECHUNK_SIZE:
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
        return status::read_failure;
    default:
        return png_status(error, status::unsupported_png);
    }
}

status png_write_status(int error)
{
    return png_status(error, status::write_failure);
}

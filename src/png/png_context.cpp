/*
 * Sorts the PNG library's error codes into statuses with one stateless switch; the reader turns to
 * it when its chunk stream has recorded no failure itself.
 */
#include "png/png_context.h"

status png_read_status(int error)
{
    switch (error) {
    case SPNG_OK:
    // Comes with the last decoded row, so it counts as success.
    case SPNG_EOI:
        return status::ok;
    case SPNG_EMEM:
    case SPNG_EZLIB_INIT:
        return status::out_of_memory;
    case SPNG_IO_EOF:
    case SPNG_IO_ERROR:
    case SPNG_EIO:
    case SPNG_EOF:
    case SPNG_ECHUNK_CRC:
    case SPNG_ECHUNK_SIZE:
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
    case SPNG_EFILTER:
    case SPNG_ECHUNK_POS:
    case SPNG_ECHUNK_TYPE:
    case SPNG_ECHUNK_STDLEN:
    case SPNG_ENOPLTE:
    case SPNG_EDUP_PLTE:
    case SPNG_EDUP_TRNS:
    case SPNG_ETRNS_NO_PLTE:
    case SPNG_ETRNS_COLOR_TYPE:
        return status::read_failure;
    // A damage code without a case above would be reported as an unsupported PNG.
    default:
        return status::unsupported_png;
    }
}

#include "png/png_reader.h"

#include "pixels/pixel_block.h"
#include "platform/file_access.h"

#include <algorithm>
#include <cstring>

namespace {

// Ancillary chunks the library keeps (text, profiles, each decompressed)
// are held to this much, so that a file cannot make it hold more; the
// image data is streamed whatever its size.
constexpr std::size_t CHUNK_CACHE_LIMIT = 4 * 1024 * 1024;

int read_in(spng_ctx*, void* user, void* bytes, std::size_t size)
{
    png_image_reader& r = *static_cast<png_image_reader*>(user);
    unsigned char* to = static_cast<unsigned char*>(bytes);
    const std::size_t from_prefix = std::min(size, r.prefix_size - r.prefix_taken);
    std::memcpy(to, r.prefix + r.prefix_taken, from_prefix);
    r.prefix_taken += from_prefix;
    const std::size_t rest = size - from_prefix;
    if (rest > 0 && read_stream(r.file, to + from_prefix, rest) != rest)
        return SPNG_IO_EOF;
    return 0;
}

// The file must go on to its end chunk after the last row: one cut short
// after its image data is a damaged file too.
status finish(png_image_reader& r)
{
    return png_read_status(spng_decode_chunks(r.context.get()));
}

status decode_row(png_image_reader& r, unsigned char* row)
{
    const int error = spng_decode_row(r.context.get(), row, std::size_t{r.width} * PIXEL_SIZE);
    return error == SPNG_EOI ? finish(r) : png_read_status(error);
}

status start_decoding(png_image_reader& r)
{
    r.decoding = true;
    const int error = spng_decode_image(r.context.get(), nullptr, 0, SPNG_FMT_RGBA8,
                                        SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (error)
        return png_read_status(error);
    if (!r.interlaced)
        return status::ok;
    // Each pass puts its pixels into rows of the whole image.
    const std::size_t row_bytes = std::size_t{r.width} * PIXEL_SIZE;
    if (r.height > SIZE_MAX / row_bytes)
        return status::out_of_memory;
    r.rows = allocate_array<unsigned char>(row_bytes * r.height);
    if (!r.rows)
        return status::out_of_memory;
    for (;;) {
        spng_row_info info{};
        if (const int e = spng_get_row_info(r.context.get(), &info); e)
            return png_read_status(e);
        const int e = spng_decode_row(r.context.get(), r.rows.get() + std::size_t{info.row_num} * row_bytes, row_bytes);
        if (e == SPNG_EOI)
            return finish(r);
        if (e)
            return png_read_status(e);
    }
}

} // namespace

bool is_png_signature(const unsigned char* bytes, std::size_t size)
{
    return size >= PNG_SIGNATURE_SIZE && std::memcmp(bytes, PNG_SIGNATURE, PNG_SIGNATURE_SIZE) == 0;
}

status begin_png_image(png_image_reader& r, std::FILE* file, const unsigned char* prefix, std::size_t prefix_size)
{
    r.context.reset(spng_ctx_new(0));
    if (!r.context)
        return status::out_of_memory;
    r.file = file;
    r.prefix = prefix;
    r.prefix_size = prefix_size;
    spng_ctx* const context = r.context.get();
    int error = spng_set_png_stream(context, read_in, &r);
    if (!error)
        error = spng_set_chunk_limits(context, CHUNK_CACHE_LIMIT, CHUNK_CACHE_LIMIT);
    spng_ihdr ihdr{};
    if (!error)
        error = spng_get_ihdr(context, &ihdr);
    if (error)
        return png_read_status(error);
    r.width = ihdr.width;
    r.height = ihdr.height;
    r.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    return status::ok;
}

status png_image_reader::read(pixel_block block, pixel_band& band)
{
    band = {0, 0};
    if (!decoding) {
        if (const status s = start_decoding(*this); s != status::ok)
            return s;
    }
    const std::size_t row_pixels = width;
    const std::size_t row_bytes = row_pixels * PIXEL_SIZE;
    if (row_pixels <= block.pixels) {
        const std::size_t count = std::min<std::size_t>(block.pixels / row_pixels, height - rows_done);
        for (std::size_t j = 0; j < count; ++j) {
            unsigned char* const to = block.bytes + j * row_bytes;
            if (interlaced) {
                std::memcpy(to, rows.get() + (rows_done + j) * row_bytes, row_bytes);
            } else if (const status s = decode_row(*this, to); s != status::ok) {
                return s;
            }
        }
        band = {std::uint64_t{rows_done} * row_pixels, count * row_pixels};
        rows_done += static_cast<std::uint32_t>(count);
        return status::ok;
    }
    if (!interlaced && row_part == 0) {
        if (!rows)
            rows = allocate_array<unsigned char>(row_bytes);
        if (!rows)
            return status::out_of_memory;
        if (const status s = decode_row(*this, rows.get()); s != status::ok)
            return s;
    }
    const unsigned char* const row = rows.get() + (interlaced ? rows_done * row_bytes : 0);
    const std::size_t count = std::min(block.pixels, row_pixels - row_part);
    std::memcpy(block.bytes, row + row_part * PIXEL_SIZE, count * PIXEL_SIZE);
    band = {std::uint64_t{rows_done} * row_pixels + row_part, count};
    row_part += count;
    if (row_part == row_pixels) {
        row_part = 0;
        ++rows_done;
    }
    return status::ok;
}

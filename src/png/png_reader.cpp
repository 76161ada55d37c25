#include "png/png_reader.h"

#include "pixels/pixel_block.h"
#include "platform/file_access.h"

#include <algorithm>
#include <cstring>

namespace {

// What the library may keep of chunks: it is given no text nor profiles,
// only tRNS, of at most 256 bytes; the image data is streamed whatever its
// size, in pieces of 64 KiB.
constexpr std::size_t CHUNK_CACHE_LIMIT = 4 * 1024 * 1024;
constexpr std::uint8_t COLOUR_TYPE_PALETTE = 3;
constexpr std::size_t RGBA16_PIXEL_SIZE = 8;

int read_in(spng_ctx*, void* user, void* bytes, std::size_t size)
{
    png_image_reader& r = *static_cast<png_image_reader*>(user);
    return r.chunks.read(static_cast<unsigned char*>(bytes), size) ? 0 : SPNG_IO_ERROR;
}

// What went wrong: the chunks' own finding where they failed, else the
// library's.
status read_status(const png_image_reader& r, int error)
{
    return r.chunks.failure() != status::ok ? r.chunks.failure() : png_read_status(error);
}

// The file must go on to its end chunk after the last row: one cut short
// after its image data is a damaged file too, and so is one whose image
// data does not end as it should.
status finish(png_image_reader& r)
{
    const int error = spng_decode_chunks(r.context.get());
    return error ? read_status(r, error) : r.chunks.finish();
}

// A decoded row as RGBA8.
status expand_row(const png_image_reader& r, const unsigned char* from, unsigned char* to)
{
    const std::size_t samples = std::size_t{r.width} * PIXEL_SIZE;
    switch (r.form) {
    case png_row_form::rgba8:
        std::memcpy(to, from, samples);
        return status::ok;
    case png_row_form::rgba16:
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint16_t v;
            std::memcpy(&v, from + 2 * i, sizeof v);
            to[i] = static_cast<unsigned char>((v * 255u + 32767u) / 65535u);
        }
        return status::ok;
    case png_row_form::palette:
        break;
    }
    const unsigned depth = r.depth;
    const unsigned mask = (1u << depth) - 1;
    for (std::size_t x = 0; x < r.width; ++x) {
        const std::size_t bit = x * depth;
        const unsigned index = (from[bit / 8] >> (8 - depth - bit % 8)) & mask;
        if (index >= r.palette_size)
            return status::read_failure;
        std::memcpy(to + x * PIXEL_SIZE, r.palette[index], PIXEL_SIZE);
    }
    return status::ok;
}

status decode_row(png_image_reader& r, unsigned char* to)
{
    unsigned char* const into = r.form == png_row_form::rgba8 ? to : r.decoded.get();
    const int error = spng_decode_row(r.context.get(), into, r.decoded_row_bytes);
    if (error && error != SPNG_EOI)
        return read_status(r, error);
    if (into != to)
        if (const status s = expand_row(r, into, to); s != status::ok)
            return s;
    return error == SPNG_EOI ? finish(r) : status::ok;
}

// Row index of the image as RGBA8 at to.
status give_row(png_image_reader& r, std::size_t index, unsigned char* to)
{
    return r.interlaced ? expand_row(r, r.image.get() + index * r.decoded_row_bytes, to) : decode_row(r, to);
}

// A palette's entries with the alpha values of tRNS, where there is one.
status take_palette(png_image_reader& r)
{
    spng_plte plte{};
    if (const int error = spng_get_plte(r.context.get(), &plte); error)
        return read_status(r, error);
    spng_trns trns{};
    const bool transparency = spng_get_trns(r.context.get(), &trns) == 0;
    r.palette_size = plte.n_entries;
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
        const spng_plte_entry& e = plte.entries[i];
        const bool keyed = transparency && i < trns.n_type3_entries;
        r.palette[i][0] = e.red;
        r.palette[i][1] = e.green;
        r.palette[i][2] = e.blue;
        r.palette[i][3] = keyed ? trns.type3_alpha[i] : 255;
    }
    return status::ok;
}

status start_decoding(png_image_reader& r)
{
    r.decoding = true;
    int format = SPNG_FMT_RGBA8;
    int flags = SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
    r.decoded_row_bytes = std::size_t{r.width} * PIXEL_SIZE;
    if (r.form == png_row_form::palette) {
        // The indices as stored, so that one past the palette is seen.
        format = SPNG_FMT_PNG;
        flags = SPNG_DECODE_PROGRESSIVE;
        r.decoded_row_bytes = (std::size_t{r.width} * r.depth + 7) / 8;
    } else if (r.form == png_row_form::rgba16) {
        format = SPNG_FMT_RGBA16;
        r.decoded_row_bytes = std::size_t{r.width} * RGBA16_PIXEL_SIZE;
    }
    if (const int error = spng_decode_image(r.context.get(), nullptr, 0, format, flags); error)
        return read_status(r, error);
    if (r.form == png_row_form::palette)
        if (const status s = take_palette(r); s != status::ok)
            return s;
    if (!r.interlaced) {
        if (r.form != png_row_form::rgba8)
            r.decoded = allocate_array<unsigned char>(r.decoded_row_bytes);
        return r.form == png_row_form::rgba8 || r.decoded ? status::ok : status::out_of_memory;
    }
    // Each pass puts its pixels into rows of the whole image; indices of
    // fewer than 8 bits are put in by their bits.
    if (r.height > SIZE_MAX / r.decoded_row_bytes)
        return status::out_of_memory;
    r.image = allocate_array<unsigned char>(r.decoded_row_bytes * r.height);
    if (!r.image)
        return status::out_of_memory;
    std::memset(r.image.get(), 0, r.decoded_row_bytes * r.height);
    for (;;) {
        spng_row_info info{};
        if (const int e = spng_get_row_info(r.context.get(), &info); e)
            return read_status(r, e);
        const int e = spng_decode_row(r.context.get(), r.image.get() + std::size_t{info.row_num} * r.decoded_row_bytes,
                                      r.decoded_row_bytes);
        if (e == SPNG_EOI)
            return finish(r);
        if (e)
            return read_status(r, e);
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
    if (const status s = r.chunks.begin(file, prefix, prefix_size); s != status::ok)
        return s;
    spng_ctx* const context = r.context.get();
    int error = spng_set_png_stream(context, read_in, &r);
    if (!error)
        error = spng_set_chunk_limits(context, CHUNK_CACHE_LIMIT, CHUNK_CACHE_LIMIT);
    // Every CRC and the stream's Adler-32 are checked on the file's own
    // chunks (png_chunks.h); the image data the library is given has none.
    if (!error)
        error = spng_set_crc_action(context, SPNG_CRC_USE, SPNG_CRC_USE);
    spng_ihdr ihdr{};
    if (!error)
        error = spng_get_ihdr(context, &ihdr);
    if (error)
        return read_status(r, error);
    r.width = ihdr.width;
    r.height = ihdr.height;
    r.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    r.depth = ihdr.bit_depth;
    r.form = ihdr.color_type == COLOUR_TYPE_PALETTE ? png_row_form::palette
             : ihdr.bit_depth == 16                 ? png_row_form::rgba16
                                                    : png_row_form::rgba8;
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
        for (std::size_t j = 0; j < count; ++j)
            if (const status s = give_row(*this, rows_done + j, block.bytes + j * row_bytes); s != status::ok)
                return s;
        band = {std::uint64_t{rows_done} * row_pixels, count * row_pixels};
        rows_done += static_cast<std::uint32_t>(count);
        return status::ok;
    }
    if (row_part == 0) {
        if (!row)
            row = allocate_array<unsigned char>(row_bytes);
        if (!row)
            return status::out_of_memory;
        if (const status s = give_row(*this, rows_done, row.get()); s != status::ok)
            return s;
    }
    const std::size_t count = std::min(block.pixels, row_pixels - row_part);
    std::memcpy(block.bytes, row.get() + row_part * PIXEL_SIZE, count * PIXEL_SIZE);
    band = {std::uint64_t{rows_done} * row_pixels + row_part, count};
    row_part += count;
    if (row_part == row_pixels) {
        row_part = 0;
        ++rows_done;
    }
    return status::ok;
}

/*
 * Encodes RGBA pixels from a reader into a PNG on a C stream, holding at most one row itself.
 * write_png_image sets up the encoder and lets move_pixels carry bands to png_row_writer, which
 * cuts them into rows; the library's output comes back through write_out. The encoder needs its
 * stream and header before the progressive encode starts, and rows may come only after that.
 */
#include "png_writer.h"

#include "file_access.h"
#include "heap_array.h"
#include "png_context.h"

#include <algorithm>
#include <cstring>

namespace {

int write_out(spng_ctx*, void* out, void* bytes, std::size_t size)
{
    return write_stream(static_cast<std::FILE*>(out), static_cast<const unsigned char*>(bytes), size) ? 0
                                                                                                        : SPNG_IO_ERROR;
}

// Hands the library whole rows: those of a band, where they are, and a row
// split between bands (wider than the block, or cut by a failed read) once
// its parts are gathered.
class png_row_writer final : public pixel_writer {
public:
    // Widened before the multiplication: a width of 2^30 would wrap a 32-bit product to 0.
    png_row_writer(spng_ctx* context, std::uint32_t width) : context_(context), row_bytes_(std::size_t{width} * 4) {}

    status write(unsigned char* pixels, const pixel_band& band) override
    {
        const unsigned char* at = pixels;
        const unsigned char* const end = pixels + band.count * PIXEL_SIZE;
        while (at < end) {
            const std::size_t left = static_cast<std::size_t>(end - at);
            // A row goes straight from the band only when no part of one is waiting. With
            // 1200-byte rows, a band of 1024 bytes is gathered whole; from the next, 176 bytes
            // finish that row and 848 start another.
            if (filled_ == 0 && left >= row_bytes_) {
                if (const status s = encode(at); s != status::ok)
                    return s;
                at += row_bytes_;
                continue;
            }
            if (!row_)
                row_ = allocate_array<unsigned char>(row_bytes_);
            if (!row_)
                return status::out_of_memory;
            const std::size_t part = std::min(left, row_bytes_ - filled_);
            std::memcpy(row_.get() + filled_, at, part);
            filled_ += part;
            at += part;
            if (filled_ == row_bytes_) {
                filled_ = 0;
                if (const status s = encode(row_.get()); s != status::ok)
                    return s;
            }
        }
        return status::ok;
    }

private:
    status encode(const unsigned char* row)
    {
        const int error = spng_encode_row(context_, row, row_bytes_);
        // SPNG_EOI is how the library answers the last row, so it counts as success.
        return error == SPNG_EOI ? status::ok : png_write_status(error);
    }

    spng_ctx* context_;
    std::size_t row_bytes_;
    heap_array<unsigned char> row_;
    std::size_t filled_ = 0;
};

} // namespace

status write_png_image(pixel_reader& pixels, std::FILE* out, std::uint32_t width, std::uint32_t height,
                       pixel_block block)
{
    const png_context context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context)
        return status::out_of_memory;
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int error = spng_set_png_stream(context.get(), write_out, out);
    if (!error)
        error = spng_set_ihdr(context.get(), &ihdr);
    // Null and 0 because no pixels are passed yet: this only starts the encode.
    // SPNG_ENCODE_FINALIZE has the last row also write the end of the PNG.
    if (!error)
        error = spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (error)
        return png_write_status(error);
    png_row_writer writer(context.get(), width);
    return move_pixels(pixels, writer, std::uint64_t{width} * height, block);
}

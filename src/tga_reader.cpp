#include "tga_reader.h"

#include "byte_order.h"
#include "file_access.h"
#include "rgba_pixels.h"
#include "tga_format.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char OPAQUE = 255;
constexpr unsigned char IMAGE_TYPE_BITS = 3;

// Copies up to size bytes out of the file, through the buffer; large reads
// that find it empty go straight to their destination. Returns how many
// bytes came: fewer only where the file ended or failed.
std::size_t take_some(tga_image_reader& r, unsigned char* to, std::size_t size)
{
    const std::size_t buffered = std::min(size, r.buffer_end - r.buffer_at);
    std::memcpy(to, r.buffer + r.buffer_at, buffered);
    r.buffer_at += buffered;
    if (buffered == size)
        return size;
    to += buffered;
    size -= buffered;
    if (size >= r.buffer_size)
        return buffered + read_stream(r.file, to, size);
    r.buffer_end = read_stream(r.file, r.buffer, r.buffer_size);
    r.buffer_at = std::min(size, r.buffer_end);
    std::memcpy(to, r.buffer, r.buffer_at);
    return buffered + r.buffer_at;
}

bool take(tga_image_reader& r, unsigned char* to, std::size_t size)
{
    return take_some(r, to, size) == size;
}

unsigned char widened(unsigned five_bits)
{
    return static_cast<unsigned char>(five_bits << 3 | five_bits >> 2);
}

// A 15- or 16-bit pixel or map entry, as RGBA.
void widen_16_bits(const unsigned char* from, bool alpha_bit, unsigned char* to)
{
    const unsigned v = load_u16le(from);
    to[0] = widened(v >> TGA_RED_SHIFT & TGA_FIVE_BITS);
    to[1] = widened(v >> TGA_GREEN_SHIFT & TGA_FIVE_BITS);
    to[2] = widened(v & TGA_FIVE_BITS);
    to[3] = alpha_bit && !(v & TGA_ALPHA_BIT) ? 0 : OPAQUE;
}

bool skip(tga_image_reader& r, std::size_t size)
{
    unsigned char scratch[256];
    while (size > 0) {
        const std::size_t step = std::min(size, sizeof scratch);
        if (!take(r, scratch, step))
            return false;
        size -= step;
    }
    return true;
}

// count pixels of the file's own form into rgba, read into the block's tail
// and widened forward: pixel i is read from ahead of where it is written,
// so nothing is overwritten before it is read. Whatever part of them the
// file holds is looked at before its end is reported, so that the first
// fault in the file's order is the one reported, however it is read.
status read_raw(tga_image_reader& r, unsigned char* rgba, std::size_t count)
{
    const std::size_t size = r.bytes_per_pixel;
    unsigned char* const from = rgba + count * (PIXEL_SIZE - size);
    const std::size_t whole = take_some(r, from, count * size) / size;
    if (r.image_type == TGA_COLOUR_MAPPED) {
        for (std::size_t i = 0; i < whole; ++i) {
            const unsigned char value = from[i];
            if (!r.defined[value])
                return status::unsupported_tga;
            std::memcpy(rgba + PIXEL_SIZE * i, r.palette[value], PIXEL_SIZE);
        }
    } else if (r.image_type == TGA_GREYSCALE) {
        for (std::size_t i = 0; i < whole; ++i) {
            const unsigned char grey = from[size * i];
            const unsigned char alpha = size == 2 ? from[size * i + 1] : OPAQUE;
            unsigned char* const to = rgba + PIXEL_SIZE * i;
            to[0] = to[1] = to[2] = grey;
            to[3] = alpha;
        }
    } else if (size == 2) {
        // Each pixel is loaded before its RGBA, which reaches into its own
        // two bytes at the last pixel, is stored.
        for (std::size_t i = 0; i < whole; ++i)
            widen_16_bits(from + 2 * i, r.alpha_bit, rgba + PIXEL_SIZE * i);
    } else if (size == 3) {
        for (std::size_t i = 0; i < whole; ++i) {
            const unsigned char* const bgr = from + 3 * i;
            unsigned char* const to = rgba + PIXEL_SIZE * i;
            const unsigned char blue = bgr[0];
            to[0] = bgr[2];
            to[1] = bgr[1];
            to[2] = blue;
            to[3] = OPAQUE;
        }
    } else {
        swap_red_blue(rgba, whole);
    }
    return whole == count ? status::ok : status::read_failure;
}

bool supported_depth(unsigned char type, unsigned char depth, unsigned char map_type, unsigned char entry_size)
{
    switch (type) {
    case TGA_COLOUR_MAPPED:
        return depth == 8 && map_type == 1 &&
               (entry_size == 15 || entry_size == 16 || entry_size == 24 || entry_size == 32);
    case TGA_TRUE_COLOUR:
        return depth == 15 || depth == 16 || depth == 24 || depth == 32;
    case TGA_GREYSCALE:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// The colour map: entries for pixel values first .. first + length - 1, of
// which 8-bit pixels reach those up to 255.
status read_palette(tga_image_reader& r, std::uint16_t first, std::uint16_t length, unsigned char entry_size)
{
    const std::size_t size = (entry_size + 7u) / 8u;
    for (std::size_t entry = 0; entry < length; ++entry) {
        unsigned char bgra[4] = {0, 0, 0, OPAQUE};
        if (!take(r, bgra, size))
            return status::read_failure;
        const std::size_t value = first + entry;
        if (value >= TGA_PALETTE_SIZE)
            continue;
        if (size == 2) {
            widen_16_bits(bgra, r.alpha_bit, r.palette[value]);
        } else {
            const unsigned char rgba[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
            std::memcpy(r.palette[value], rgba, sizeof rgba);
        }
        r.defined[value] = true;
    }
    return status::ok;
}

// count pixels of the file into rgba, each row left to right.
status read_left_to_right(tga_image_reader& r, unsigned char* rgba, std::size_t count, std::size_t row_pixels)
{
    if (const status s = read_tga_pixels(r, rgba, count); s != status::ok)
        return s;
    for (std::size_t at = 0; r.right_to_left && at < count; at += row_pixels)
        reverse_pixels(rgba + at * PIXEL_SIZE, std::min(row_pixels, count - at));
    return status::ok;
}

} // namespace

status begin_tga_image(tga_image_reader& r, std::FILE* file, unsigned char* buffer, std::size_t buffer_size)
{
    r = tga_image_reader{};
    r.file = file;
    r.buffer = buffer;
    r.buffer_size = buffer_size;
    unsigned char h[TGA_HEADER_SIZE];
    if (!take(r, h, sizeof h))
        return status::read_failure;
    const unsigned char map_type = h[TGA_MAP_TYPE_AT];
    const unsigned char type = h[TGA_IMAGE_TYPE_AT];
    const std::uint16_t map_first = load_u16le(&h[TGA_MAP_FIRST_AT]);
    const std::uint16_t map_length = load_u16le(&h[TGA_MAP_LENGTH_AT]);
    const unsigned char entry_size = h[TGA_MAP_ENTRY_SIZE_AT];
    const unsigned char depth = h[TGA_DEPTH_AT];
    r.width = load_u16le(&h[TGA_WIDTH_AT]);
    r.height = load_u16le(&h[TGA_HEIGHT_AT]);
    r.image_type = type & ~TGA_RUN_LENGTH;
    r.top_first = h[TGA_DESCRIPTOR_AT] & TGA_TOP_FIRST;
    r.right_to_left = h[TGA_DESCRIPTOR_AT] & TGA_RIGHT_TO_LEFT;
    if (map_type > 1 || (type & ~(TGA_RUN_LENGTH | IMAGE_TYPE_BITS)) != 0 ||
        !supported_depth(r.image_type, depth, map_type, entry_size))
        return status::unsupported_tga;
    r.bytes_per_pixel = static_cast<unsigned char>((depth + 7u) / 8u);
    r.alpha_bit = (h[TGA_DESCRIPTOR_AT] & TGA_ALPHA_BITS) == 1;
    r.packet_left = (type & TGA_RUN_LENGTH) ? 0 : SIZE_MAX;
    r.uncovered = std::uint64_t{r.width} * r.height;
    if (!skip(r, h[TGA_ID_LENGTH_AT]))
        return status::read_failure;
    if (r.image_type == TGA_COLOUR_MAPPED)
        return read_palette(r, map_first, map_length, entry_size);
    // A map beside true-colour or greyscale pixels is not used.
    return map_type == 1 && !skip(r, std::size_t{map_length} * ((entry_size + 7u) / 8u)) ? status::read_failure
                                                                                        : status::ok;
}

status read_tga_pixels(tga_image_reader& r, unsigned char* rgba, std::size_t count)
{
    // Uncompressed: one packet as long as the image.
    if (r.packet_left == SIZE_MAX)
        return read_raw(r, rgba, count);
    while (count > 0) {
        if (r.packet_left == 0) {
            unsigned char packet;
            if (!take(r, &packet, 1))
                return status::read_failure;
            r.packet_left = (packet & ~TGA_RUN_PACKET) + 1u;
            if (r.packet_left > r.uncovered)
                return status::unsupported_tga;
            r.uncovered -= r.packet_left;
            r.in_run = packet & TGA_RUN_PACKET;
            if (r.in_run) {
                if (const status s = read_raw(r, r.run_pixel, 1); s != status::ok)
                    return s;
            }
        }
        const std::size_t step = std::min(count, r.packet_left);
        if (r.in_run) {
            for (std::size_t i = 0; i < step; ++i)
                std::memcpy(rgba + PIXEL_SIZE * i, r.run_pixel, PIXEL_SIZE);
        } else if (const status s = read_raw(r, rgba, step); s != status::ok) {
            return s;
        }
        rgba += PIXEL_SIZE * step;
        count -= step;
        r.packet_left -= step;
    }
    return status::ok;
}

// A bottom-up file's rows fill the block from its end, so that either way
// a band is whole rows top first; top first, the rows come in the order
// they go out, and are read in one call.
status tga_image_reader::read(pixel_block block, pixel_band& band)
{
    band = {0, 0};
    const std::size_t row_pixels = width;
    if (row_pixels <= block.pixels) {
        const std::size_t rows = std::min<std::size_t>(block.pixels / row_pixels, height - rows_done);
        const std::size_t top = top_first ? rows_done : height - rows_done - rows;
        for (std::size_t j = 0, rows_per_read = top_first ? rows : 1; j < rows; j += rows_per_read) {
            unsigned char* const to = block.bytes + (top_first ? j : rows - 1 - j) * row_pixels * PIXEL_SIZE;
            if (const status s = read_left_to_right(*this, to, rows_per_read * row_pixels, row_pixels);
                s != status::ok)
                return s;
        }
        rows_done += static_cast<std::uint32_t>(rows);
        band = {top * row_pixels, rows * row_pixels};
        return status::ok;
    }
    const std::size_t count = std::min(block.pixels, row_pixels - row_part);
    if (const status s = read_left_to_right(*this, block.bytes, count, count); s != status::ok)
        return s;
    const std::size_t y = top_first ? rows_done : height - 1u - rows_done;
    const std::size_t x = right_to_left ? row_pixels - row_part - count : row_part;
    band = {y * row_pixels + x, count};
    row_part += static_cast<std::uint32_t>(count);
    if (row_part == row_pixels) {
        row_part = 0;
        ++rows_done;
    }
    return status::ok;
}

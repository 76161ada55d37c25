#include "tga_reader.h"

#include "byte_order.h"
#include "tga_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char MAPPED = 1;
constexpr unsigned char TRUE_COLOUR = 2;
constexpr unsigned char GREYSCALE = 3;
constexpr unsigned char RUN_LENGTH = 8;
constexpr unsigned char RIGHT_TO_LEFT = 0x10;
constexpr unsigned char TOP_FIRST = 0x20;
constexpr unsigned char RUN_PACKET = 0x80;
constexpr unsigned char OPAQUE = 255;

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
        return buffered + std::fread(to, 1, size, r.file);
    r.buffer_end = std::fread(r.buffer, 1, r.buffer_size, r.file);
    r.buffer_at = std::min(size, r.buffer_end);
    std::memcpy(to, r.buffer, r.buffer_at);
    return buffered + r.buffer_at;
}

bool take(tga_image_reader& r, unsigned char* to, std::size_t size)
{
    return take_some(r, to, size) == size;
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
tga_read_status read_raw(tga_image_reader& r, unsigned char* rgba, std::size_t count)
{
    const std::size_t size = r.bytes_per_pixel;
    unsigned char* const from = rgba + count * (TGA_PIXEL_SIZE - size);
    const std::size_t whole = take_some(r, from, count * size) / size;
    if (r.image_type == MAPPED) {
        for (std::size_t i = 0; i < whole; ++i) {
            const unsigned char value = from[i];
            if (!r.defined[value])
                return tga_read_status::unsupported;
            std::memcpy(rgba + TGA_PIXEL_SIZE * i, r.palette[value], TGA_PIXEL_SIZE);
        }
    } else if (r.image_type == GREYSCALE) {
        for (std::size_t i = 0; i < whole; ++i) {
            const unsigned char grey = from[size * i];
            const unsigned char alpha = size == 2 ? from[size * i + 1] : OPAQUE;
            unsigned char* const to = rgba + TGA_PIXEL_SIZE * i;
            to[0] = to[1] = to[2] = grey;
            to[3] = alpha;
        }
    } else if (size == 3) {
        for (std::size_t i = 0; i < whole; ++i) {
            const unsigned char* const bgr = from + 3 * i;
            unsigned char* const to = rgba + TGA_PIXEL_SIZE * i;
            const unsigned char blue = bgr[0];
            to[0] = bgr[2];
            to[1] = bgr[1];
            to[2] = blue;
            to[3] = OPAQUE;
        }
    } else {
        // B G R A and R G B A differ by the same swap as the writer's.
        swap_red_blue(rgba, whole);
    }
    return whole == count ? tga_read_status::ok : tga_read_status::read_failure;
}

bool supported_depth(unsigned char type, unsigned char depth, unsigned char map_type, unsigned char entry_size)
{
    switch (type) {
    case MAPPED:
        return depth == 8 && map_type == 1 && (entry_size == 24 || entry_size == 32);
    case TRUE_COLOUR:
        return depth == 24 || depth == 32;
    case GREYSCALE:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// The colour map: entries for pixel values first .. first + length - 1, of
// which 8-bit pixels reach those up to 255.
tga_read_status read_palette(tga_image_reader& r, std::uint16_t first, std::uint16_t length, unsigned char entry_size)
{
    const std::size_t size = entry_size / 8u;
    for (std::size_t entry = 0; entry < length; ++entry) {
        unsigned char bgra[4] = {0, 0, 0, OPAQUE};
        if (!take(r, bgra, size))
            return tga_read_status::read_failure;
        const std::size_t value = first + entry;
        if (value < TGA_PALETTE_SIZE) {
            const unsigned char rgba[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
            std::memcpy(r.palette[value], rgba, sizeof rgba);
            r.defined[value] = true;
        }
    }
    return tga_read_status::ok;
}

} // namespace

tga_read_status begin_tga_image(tga_image_reader& r, std::FILE* file, unsigned char* buffer,
                                std::size_t buffer_size)
{
    r = tga_image_reader{};
    r.file = file;
    r.buffer = buffer;
    r.buffer_size = buffer_size;
    unsigned char h[TGA_HEADER_SIZE];
    if (!take(r, h, sizeof h))
        return tga_read_status::read_failure;
    const unsigned char id_length = h[0];
    const unsigned char map_type = h[1];
    const std::uint16_t map_first = load_u16le(&h[3]);
    const std::uint16_t map_length = load_u16le(&h[5]);
    const unsigned char entry_size = h[7];
    r.width = load_u16le(&h[12]);
    r.height = load_u16le(&h[14]);
    r.image_type = h[2] & ~RUN_LENGTH;
    const unsigned char depth = h[16];
    r.top_first = h[17] & TOP_FIRST;
    r.right_to_left = h[17] & RIGHT_TO_LEFT;
    if (map_type > 1 || (h[2] & ~(RUN_LENGTH | 3)) != 0 || !supported_depth(r.image_type, depth, map_type, entry_size))
        return tga_read_status::unsupported;
    r.bytes_per_pixel = depth / 8;
    r.packet_left = (h[2] & RUN_LENGTH) ? 0 : SIZE_MAX;
    r.uncovered = std::uint64_t{r.width} * r.height;
    if (!skip(r, id_length))
        return tga_read_status::read_failure;
    if (r.image_type == MAPPED)
        return read_palette(r, map_first, map_length, entry_size);
    // A map beside true-colour or greyscale pixels is not used.
    return map_type == 1 && !skip(r, std::size_t{map_length} * ((entry_size + 7u) / 8u))
               ? tga_read_status::read_failure
               : tga_read_status::ok;
}

tga_read_status read_tga_pixels(tga_image_reader& r, unsigned char* rgba, std::size_t count)
{
    // Uncompressed: one packet as long as the image.
    if (r.packet_left == SIZE_MAX)
        return read_raw(r, rgba, count);
    while (count > 0) {
        if (r.packet_left == 0) {
            unsigned char packet;
            if (!take(r, &packet, 1))
                return tga_read_status::read_failure;
            r.packet_left = (packet & ~RUN_PACKET) + 1u;
            if (r.packet_left > r.uncovered)
                return tga_read_status::unsupported;
            r.uncovered -= r.packet_left;
            r.in_run = packet & RUN_PACKET;
            if (r.in_run) {
                const tga_read_status status = read_raw(r, r.run_pixel, 1);
                if (status != tga_read_status::ok)
                    return status;
            }
        }
        const std::size_t step = std::min(count, r.packet_left);
        if (r.in_run) {
            for (std::size_t i = 0; i < step; ++i)
                std::memcpy(rgba + TGA_PIXEL_SIZE * i, r.run_pixel, TGA_PIXEL_SIZE);
        } else if (const tga_read_status status = read_raw(r, rgba, step); status != tga_read_status::ok) {
            return status;
        }
        rgba += TGA_PIXEL_SIZE * step;
        count -= step;
        r.packet_left -= step;
    }
    return tga_read_status::ok;
}

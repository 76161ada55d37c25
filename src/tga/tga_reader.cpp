#include "tga/tga_reader.h"

#include "base/byte_order.h"
#include "pixels/rgba_pixels.h"
#include "platform/file_access.h"
#include "tga/tga_format.h"
#include "tga/tga_pixels.h"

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

// count pixels stored in form F, at from, as RGBA into rgba; from lies
// apart from rgba's bytes, or at the end of them, so that the pixels are
// widened forward in place. unsupported_tga for a colour index the map
// does not define. One variant for each form, so that the packets of a
// photo, of a few pixels each, cost no test of the form.
template <tga_pixel_form F>
status widen_as(const tga_image_reader& r, const unsigned char* from, std::size_t count, unsigned char* rgba)
{
    // A few pixels cost less than a call.
    constexpr std::size_t FEW = 8;
    if constexpr (F == tga_pixel_form::mapped) {
        bool undefined = false;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char value = from[i];
            undefined |= !r.defined[value];
            std::memcpy(rgba + PIXEL_SIZE * i, r.palette[value], PIXEL_SIZE);
        }
        return undefined ? status::unsupported_tga : status::ok;
    } else if constexpr (F == tga_pixel_form::grey) {
        if (count < FEW)
            widen_grey_plain(from, count, rgba);
        else
            widen_grey(from, count, rgba);
    } else if constexpr (F == tga_pixel_form::grey_alpha) {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char grey = from[2 * i], alpha = from[2 * i + 1];
            unsigned char* const to = rgba + PIXEL_SIZE * i;
            to[0] = to[1] = to[2] = grey;
            to[3] = alpha;
        }
    } else if constexpr (F == tga_pixel_form::five_bits) {
        // Each pixel is loaded before its RGBA, which reaches into its own
        // two bytes at the last pixel, is stored.
        for (std::size_t i = 0; i < count; ++i)
            widen_16_bits(from + 2 * i, r.alpha_bit, rgba + PIXEL_SIZE * i);
    } else if constexpr (F == tga_pixel_form::bgr) {
        if (count < FEW)
            widen_bgr_plain(from, count, rgba);
        else
            widen_bgr(from, count, rgba);
    } else {
        if (from != rgba)
            std::memcpy(rgba, from, count * PIXEL_SIZE);
        swap_red_blue(rgba, count);
    }
    return status::ok;
}

constexpr std::size_t stored_size(tga_pixel_form form)
{
    switch (form) {
    case tga_pixel_form::mapped:
    case tga_pixel_form::grey:
        return 1;
    case tga_pixel_form::grey_alpha:
    case tga_pixel_form::five_bits:
        return 2;
    case tga_pixel_form::bgr:
        return 3;
    case tga_pixel_form::bgra:
        break;
    }
    return 4;
}

// One pixel stored in form F, as a word; false for a colour index the map
// does not define.
template <tga_pixel_form F>
bool pixel_word(const tga_image_reader& r, const unsigned char* from, std::uint32_t& word)
{
    if constexpr (F == tga_pixel_form::mapped) {
        std::memcpy(&word, r.palette[from[0]], PIXEL_SIZE);
        return r.defined[from[0]];
    } else if constexpr (F == tga_pixel_form::grey) {
        word = rgba_word(from[0], from[0], from[0], OPAQUE);
    } else if constexpr (F == tga_pixel_form::grey_alpha) {
        word = rgba_word(from[0], from[0], from[0], from[1]);
    } else if constexpr (F == tga_pixel_form::five_bits) {
        const unsigned v = load_u16le(from);
        word = rgba_word(widened(v >> TGA_RED_SHIFT & TGA_FIVE_BITS), widened(v >> TGA_GREEN_SHIFT & TGA_FIVE_BITS),
                         widened(v & TGA_FIVE_BITS), r.alpha_bit && !(v & TGA_ALPHA_BIT) ? 0 : OPAQUE);
    } else if constexpr (F == tga_pixel_form::bgr) {
        word = rgba_word(from[2], from[1], from[0], OPAQUE);
    } else {
        word = rgba_word(from[2], from[1], from[0], from[3]);
    }
    return true;
}

status widen(const tga_image_reader& r, const unsigned char* from, std::size_t count, unsigned char* rgba)
{
    switch (r.form) {
    case tga_pixel_form::mapped:
        return widen_as<tga_pixel_form::mapped>(r, from, count, rgba);
    case tga_pixel_form::grey:
        return widen_as<tga_pixel_form::grey>(r, from, count, rgba);
    case tga_pixel_form::grey_alpha:
        return widen_as<tga_pixel_form::grey_alpha>(r, from, count, rgba);
    case tga_pixel_form::five_bits:
        return widen_as<tga_pixel_form::five_bits>(r, from, count, rgba);
    case tga_pixel_form::bgr:
        return widen_as<tga_pixel_form::bgr>(r, from, count, rgba);
    case tga_pixel_form::bgra:
        break;
    }
    return widen_as<tga_pixel_form::bgra>(r, from, count, rgba);
}

// count pixels of the file's own form into rgba: those the buffer holds
// widened from it where they are, a pixel that straddles its end read
// whole first (which refills it), and a stretch longer than the buffer,
// once it is empty, read into the block's tail and widened forward. Whatever
// part of them the file holds is looked at before its end is reported, so
// that the first fault in the file's order is the one reported, however it
// is read.
status read_raw(tga_image_reader& r, unsigned char* rgba, std::size_t count)
{
    const std::size_t size = r.bytes_per_pixel;
    status fault = status::ok;
    while (count > 0 && fault == status::ok) {
        const std::size_t buffered = std::min(count, (r.buffer_end - r.buffer_at) / size);
        if (buffered > 0) {
            fault = widen(r, r.buffer + r.buffer_at, buffered, rgba);
            r.buffer_at += buffered * size;
            rgba += PIXEL_SIZE * buffered;
            count -= buffered;
        } else if (r.buffer_at == r.buffer_end && count * size >= r.buffer_size) {
            unsigned char* const from = rgba + count * (PIXEL_SIZE - size);
            const std::size_t whole = read_stream(r.file, from, count * size) / size;
            fault = widen(r, from, whole, rgba);
            return fault != status::ok || whole == count ? fault : status::read_failure;
        } else {
            unsigned char pixel[4];
            if (!take(r, pixel, size))
                return status::read_failure;
            fault = widen(r, pixel, 1, rgba);
            rgba += PIXEL_SIZE;
            --count;
        }
    }
    return fault;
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

status begin_tga_image(tga_image_reader& r, std::FILE* file, unsigned char* buffer, std::size_t buffer_size,
                       std::size_t buffered)
{
    r = tga_image_reader{};
    r.file = file;
    r.buffer = buffer;
    r.buffer_size = buffer_size;
    r.buffer_end = buffered;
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
    if (r.image_type == TGA_COLOUR_MAPPED)
        r.form = tga_pixel_form::mapped;
    else if (r.image_type == TGA_GREYSCALE)
        r.form = r.bytes_per_pixel == 1 ? tga_pixel_form::grey : tga_pixel_form::grey_alpha;
    else
        r.form = r.bytes_per_pixel == 2 ? tga_pixel_form::five_bits
                 : r.bytes_per_pixel == 3 ? tga_pixel_form::bgr
                                          : tga_pixel_form::bgra;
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

namespace {

// Whole packets, while the buffer holds the largest there can be and the
// next fits in count: read straight from the buffer, with no test of its
// end. A packet split between calls, and one that straddles the buffer's
// end, are left to the caller.
template <tga_pixel_form F>
status read_packets_as(tga_image_reader& r, unsigned char*& rgba, std::size_t& count)
{
    constexpr std::size_t SIZE = stored_size(F);
    constexpr std::size_t LARGEST = 1 + TGA_PACKET_PIXELS * SIZE;
    const unsigned char* at = r.buffer + r.buffer_at;
    const unsigned char* const end = r.buffer + r.buffer_end;
    status fault = status::ok;
    while (count > 0 && fault == status::ok && static_cast<std::size_t>(end - at) >= LARGEST) {
        const std::size_t pixels = (at[0] & ~TGA_RUN_PACKET) + 1u;
        if (pixels > count)
            break;
        if (pixels > r.uncovered) {
            fault = status::unsupported_tga;
            break;
        }
        r.uncovered -= pixels;
        if (at[0] & TGA_RUN_PACKET) {
            std::uint32_t pixel;
            if (!pixel_word<F>(r, at + 1, pixel))
                fault = status::unsupported_tga;
            // A short run costs less than a call.
            if (pixels < 4)
                fill_pixels_plain(rgba, pixel, pixels);
            else
                fill_pixels(rgba, pixel, pixels);
            at += 1 + SIZE;
        } else {
            fault = widen_as<F>(r, at + 1, pixels, rgba);
            at += 1 + pixels * SIZE;
        }
        rgba += PIXEL_SIZE * pixels;
        count -= pixels;
    }
    r.buffer_at = static_cast<std::size_t>(at - r.buffer);
    return fault;
}

status read_whole_packets(tga_image_reader& r, unsigned char*& rgba, std::size_t& count)
{
    switch (r.form) {
    case tga_pixel_form::mapped:
        return read_packets_as<tga_pixel_form::mapped>(r, rgba, count);
    case tga_pixel_form::grey:
        return read_packets_as<tga_pixel_form::grey>(r, rgba, count);
    case tga_pixel_form::grey_alpha:
        return read_packets_as<tga_pixel_form::grey_alpha>(r, rgba, count);
    case tga_pixel_form::five_bits:
        return read_packets_as<tga_pixel_form::five_bits>(r, rgba, count);
    case tga_pixel_form::bgr:
        return read_packets_as<tga_pixel_form::bgr>(r, rgba, count);
    case tga_pixel_form::bgra:
        break;
    }
    return read_packets_as<tga_pixel_form::bgra>(r, rgba, count);
}

} // namespace

status read_tga_pixels(tga_image_reader& r, unsigned char* rgba, std::size_t count)
{
    // Uncompressed: one packet as long as the image.
    if (r.packet_left == SIZE_MAX)
        return read_raw(r, rgba, count);
    while (count > 0) {
        if (r.packet_left == 0) {
            if (const status s = read_whole_packets(r, rgba, count); s != status::ok || count == 0)
                return s;
            unsigned char packet;
            if (r.buffer_at < r.buffer_end)
                packet = r.buffer[r.buffer_at++];
            else if (!take(r, &packet, 1))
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
            std::uint32_t pixel;
            std::memcpy(&pixel, r.run_pixel, PIXEL_SIZE);
            fill_pixels(rgba, pixel, step);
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

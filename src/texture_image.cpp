/*
 * Stores bands of pixels in an image of the new file and derives a smaller level from one already
 * there. A write is first compared with the settled ranges, then stored, and only then is a signal
 * looked for. The level reader keeps two source rows between calls and gives out its pixels left
 * to right, top to bottom, so those source rows must be in the file before they are asked for.
 */
#include "texture_image.h"

#include <algorithm>
#include <cstring>

namespace {

// Pixels first_x .. first_x + count - 1 of a level's row, from the two
// source rows above it.
void filter_row(const unsigned char* upper, const unsigned char* lower, std::size_t source_width, std::size_t first_x,
                std::size_t count, unsigned char* to)
{
    const std::size_t end = first_x + count;
    for (std::size_t x = first_x; x < end; ++x) {
        // In a source 1 pixel wide both columns clamp to 0, so that pixel counts twice.
        const std::size_t x0 = std::min(2 * x, source_width - 1) * PIXEL_SIZE;
        const std::size_t x1 = std::min(2 * x + 1, source_width - 1) * PIXEL_SIZE;
        for (std::size_t c = 0; c < PIXEL_SIZE; ++c) {
            // Adding 2 rounds to nearest, halves up: 1, 1, 2, 2 give 8 / 4 = 2. Four times 255
            // gives 1022 / 4 = 255, which still fits a byte.
            const unsigned sum = upper[x0 + c] + upper[x1 + c] + lower[x0 + c] + lower[x1 + c] + 2u;
            to[(x - first_x) * PIXEL_SIZE + c] = static_cast<unsigned char>(sum / 4);
        }
    }
}

} // namespace

status texture_image_writer::check_settled(const unsigned char* bytes, const byte_range& band)
{
    // Shared bytes are rare and few: compared a small piece at a time.
    constexpr std::size_t PIECE_SIZE = 1024;
    unsigned char piece[PIECE_SIZE];
    for (const byte_range& range : settled_) {
        // The overlap of the two ranges: settled 100..200 and band 160..240 compare 160..200.
        // Without an overlap start is not below end, and the loop is skipped.
        const std::uint64_t start = std::max(range.start, band.start);
        const std::uint64_t end = std::min(range.end, band.end);
        for (std::uint64_t at = start; at < end; at += PIECE_SIZE) {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_SIZE, end - at));
            if (const status s = read_back(file_, at, piece, size); s != status::ok)
                return s;
            if (std::memcmp(piece, bytes + (at - band.start), size) != 0)
                return status::images_disagree;
        }
    }
    return status::ok;
}

status texture_image_writer::write(unsigned char* pixels, const pixel_band& band)
{
    const status s = put(pixels, band);
    // An interruption is no failure of the new file, so it leaves failed_ false.
    failed_ = s != status::ok && s != status::interrupted;
    return s;
}

status texture_image_writer::put(unsigned char* pixels, const pixel_band& band)
{
    const std::uint64_t start = offset_ + band.first * PIXEL_SIZE;
    const std::size_t size = band.count * PIXEL_SIZE;
    // Must come before the write: afterwards the file would hold these very bytes and always
    // agree.
    if (const status s = check_settled(pixels, {start, start + size}); s != status::ok)
        return s;
    if (const status s = write_into(file_, start, pixels, size); s != status::ok)
        return s;
    // Only after whole rows: a row wider than a block is checked at its end.
    const bool row_ends = (band.first + band.count) % width_ == 0;
    return row_ends && interrupts_.arrived() ? status::interrupted : status::ok;
}

status mip_level_reader::read(pixel_block block, pixel_band& band)
{
    band = {0, 0};
    const std::size_t source_width = source_.width;
    const std::size_t row_bytes = source_width * PIXEL_SIZE;
    if (!rows_)
        rows_ = allocate_array<unsigned char>(2 * row_bytes);
    if (!rows_)
        return status::out_of_memory;
    // The two source rows lie one after the other: one read. A source one
    // row high gives its row twice.
    const unsigned char* const upper = rows_.get();
    // For a source 5 high, y_ = 1 gives rows 2 and 3; for one 1 high, y_ = 0 gives row 0 alone.
    const std::size_t y0 = std::min<std::size_t>(2 * y_, source_.height - 1);
    const std::size_t rows = std::min<std::size_t>(2 * y_ + 1, source_.height - 1) - y0 + 1;
    // A row wider than the block takes several calls; the later ones use the rows already held.
    if (x_ == 0) {
        if (const status s = read_back(file_, source_.offset + y0 * row_bytes, rows_.get(), rows * row_bytes);
            s != status::ok)
            return s;
    }
    const unsigned char* const lower = rows == 2 ? upper + row_bytes : upper;
    const std::size_t first_x = x_;
    const std::size_t count = std::min<std::size_t>(block.pixels, width_ - first_x);
    filter_row(upper, lower, source_width, first_x, count, block.bytes);
    // Widened to 64 bits before the multiplication, which could overflow 32.
    band = {std::uint64_t{y_} * width_ + first_x, count};
    x_ += static_cast<std::uint32_t>(count);
    if (x_ == width_) {
        x_ = 0;
        ++y_;
    }
    return status::ok;
}

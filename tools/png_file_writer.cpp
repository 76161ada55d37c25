/*
 * Turns an image given as 16-bit samples into a complete PNG in memory. png_file_bytes drives the
 * work: for each pass it gathers the rows, packed_row makes bytes of their samples, and
 * append_filtered puts the filter types and differences behind those of earlier passes. All passes
 * share one zlib stream, which stored_zlib builds and which is then cut into IDAT chunks. The
 * output only grows at its end, so the order of the put_chunk calls is the order of the chunks in
 * the file.
 */
#include "png_file_writer.h"

#include <cstdlib>
#include <string>

namespace {

using bytes = std::vector<unsigned char>;

void put_u32be(bytes& out, std::uint32_t v)
{
    out.insert(out.end(), {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                           static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
}

// CRC-32 with the reflected polynomial, one bit at a time without a table; the register starts as
// all ones and is inverted at the end.
std::uint32_t crc32_of(const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

void put_chunk(bytes& out, const std::string& type, const bytes& data)
{
    put_u32be(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because the CRC covers the type and the data but not the
    // length.
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_u32be(out, crc32_of(out.data() + start, out.size() - start));
}

// A zlib stream (RFC 1950) of stored deflate blocks (RFC 1951, BTYPE 00).
bytes stored_zlib(const bytes& data)
{
    bytes out = {0x78, 0x01};
    std::size_t at = 0;
    // The body runs at least once, so that empty data still gets the final block a deflate stream
    // must have. 70000 bytes give a block of 65535 and a last one of 4465.
    do {
        const std::size_t size = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + size == data.size();
        // Bit 0 marks the last block and the two type bits are 0 for stored; the rest pads to the
        // byte boundary where the length begins.
        out.push_back(last ? 1 : 0);
        out.insert(out.end(), {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                               static_cast<unsigned char>(~size), static_cast<unsigned char>(~size >> 8)});
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
        at += size;
    } while (at < data.size());
    // Adler-32 of the uncompressed data. It goes out high byte first, unlike the block lengths
    // above.
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_u32be(out, b << 16 | a);
    return out;
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b; a decoder must break
// them the same way. For 8, 11, 10 the estimate is 9 and the distances are 1, 2, 1, so 8 wins.
unsigned char paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row's samples packed at the depth, most significant bits first, the
// last byte padded with zero bits.
bytes packed_row(const std::vector<std::uint16_t>& samples, std::size_t first, std::size_t count, unsigned depth)
{
    bytes row;
    if (depth == 16) {
        for (std::size_t i = 0; i < count; ++i)
            row.insert(row.end(), {static_cast<unsigned char>(samples[first + i] >> 8),
                                   static_cast<unsigned char>(samples[first + i])});
        return row;
    }
    // Depths here are 1, 2, 4 or 8, so used reaches 8 exactly. A sample of 2^depth or more would
    // spill into its neighbour's bits. At depth 2 the samples 1, 2, 3 give 011011, padded to
    // 01101100.
    unsigned bits = 0, used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bits = bits << depth | samples[first + i];
        used += depth;
        if (used == 8) {
            row.push_back(static_cast<unsigned char>(bits));
            bits = used = 0;
        }
    }
    if (used > 0)
        row.push_back(static_cast<unsigned char>(bits << (8 - used)));
    return row;
}

// The rows of one (sub)image filtered: each its filter type, then the
// bytes, with bpp the bytes of a whole pixel (at least 1).
void append_filtered(bytes& out, const std::vector<bytes>& rows, std::size_t bpp, unsigned char filter,
                     unsigned& turn)
{
    bytes previous;
    for (const bytes& row : rows) {
        // The caller keeps turn, so the cycle of types runs on from one Adam7 pass to the next.
        const unsigned char type = filter == 5 ? static_cast<unsigned char>(turn++ % 5) : filter;
        // The row above the first one counts as zeros, afresh for each pass.
        if (previous.empty())
            previous.assign(row.size(), 0);
        out.push_back(type);
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Left, above and above left, all from unfiltered bytes, since a decoder predicts from
            // what it has already restored. Left of the first pixel they are 0.
            const int a = i >= bpp ? row[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
            const int predictor = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
            // The difference wraps modulo 256, and the decoder's addition wraps it back.
            out.push_back(static_cast<unsigned char>(row[i] - predictor));
        }
        previous = row;
    }
}

} // namespace

unsigned png_channels(unsigned char colour_type)
{
    switch (colour_type) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    // Grey and palette images, with one sample a pixel.
    default:
        return 1;
    }
}

std::vector<unsigned char> png_file_bytes(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint16_t>& samples, const png_form& form,
                                          const std::vector<std::array<unsigned char, 4>>& palette)
{
    const unsigned channels = png_channels(form.colour_type);
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bytes ihdr;
    put_u32be(ihdr, width);
    put_u32be(ihdr, height);
    ihdr.insert(ihdr.end(), {form.depth, form.colour_type, 0, 0, static_cast<unsigned char>(form.interlaced)});
    put_chunk(out, "IHDR", ihdr);
    // These come before PLTE because gAMA has to precede both the palette and the image data.
    if (form.ancillary) {
        put_chunk(out, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
        put_chunk(out, "gAMA", {0, 0, 0xB1, 0x8F});
    }
    if (form.colour_type == 3) {
        bytes plte, alpha;
        for (const auto& entry : palette) {
            plte.insert(plte.end(), {entry[0], entry[1], entry[2]});
            alpha.push_back(entry[3]);
        }
        put_chunk(out, "PLTE", plte);
        if (form.transparency)
            put_chunk(out, "tRNS", alpha);
    } else if (form.transparency) {
        // Key samples take two bytes each, high byte first, whatever the image's depth.
        bytes key;
        for (unsigned i = 0; i < (form.colour_type == 2 ? 3u : 1u); ++i)
            key.insert(key.end(), {static_cast<unsigned char>(form.key[i] >> 8), static_cast<unsigned char>(form.key[i])});
        put_chunk(out, "tRNS", key);
    }

    // The passes of Adam7, or the one image: where each starts and steps.
    struct pass {
        std::uint32_t x0, y0, dx, dy;
    };
    const std::vector<pass> passes = form.interlaced ? std::vector<pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                         {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                         {0, 1, 1, 2}}
                                                     : std::vector<pass>{{0, 0, 1, 1}};
    // Depths below 8 can give 0 here, and filters then work on whole bytes: 1-bit grey gives 1,
    // 16-bit RGB gives 6.
    const std::size_t bpp = std::max<std::size_t>(1, channels * form.depth / 8);
    bytes filtered;
    unsigned turn = 0;
    for (const pass& p : passes) {
        std::vector<bytes> rows;
        for (std::uint32_t y = p.y0; y < height; y += p.dy) {
            std::vector<std::uint16_t> row;
            for (std::uint32_t x = p.x0; x < width; x += p.dx) {
                const std::size_t at = (std::size_t{y} * width + x) * channels;
                row.insert(row.end(), samples.begin() + static_cast<long>(at),
                           samples.begin() + static_cast<long>(at + channels));
            }
            // A pass without columns must add nothing, not even filter bytes. In an image 3 wide,
            // the second pass starts at x = 4 and leaves each row empty.
            if (!row.empty())
                rows.push_back(packed_row(row, 0, row.size(), form.depth));
        }
        append_filtered(filtered, rows, bpp, form.filter, turn);
    }
    const bytes stream = stored_zlib(filtered);
    // The stream has at least its header and checksum, so piece is never 0 and the loop advances.
    // Cuts may fall anywhere, even inside the zlib header.
    const std::size_t piece = form.idat_size ? form.idat_size : stream.size();
    for (std::size_t at = 0; at < stream.size(); at += piece)
        put_chunk(out, "IDAT",
                  bytes(stream.begin() + static_cast<long>(at),
                        stream.begin() + static_cast<long>(std::min(stream.size(), at + piece))));
    if (form.ancillary)
        put_chunk(out, "tEXt", {'A', 'f', 't', 'e', 'r', 0, 'i', 't'});
    put_chunk(out, "IEND", {});
    return out;
}

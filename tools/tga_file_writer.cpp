/*
 * Lays out TGA files in memory. tga_file_bytes first converts the pixels to their stored form in
 * file order, collecting the palette on the way, because the header needs the palette's length
 * before anything can be written. Then it appends header and ID, colour map, pixels and optional
 * footer in that order. append_packets does the run-length coding and knows nothing of rows: where
 * packets may end is decided by how many pixels a caller hands it at once.
 */
#include "tga_file_writer.h"

#include <algorithm>
#include <stdexcept>

namespace {

void put_u16(std::vector<unsigned char>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// The low 7 bits of a packet's first byte hold the count less one, so 128 is the most it can
// state.
constexpr std::size_t MAX_PACKET = 128;

// A 15- or 16-bit pixel of B G R A bytes: the top 5 bits of each colour,
// blue lowest, and bit 15 set where alpha is 128 or more.
std::vector<unsigned char> sixteen_bits(const std::vector<unsigned char>& bgra)
{
    // Opaque pure red, stored as 0, 0, 255, 255, gives 0x7C00 for the colour and 0x8000 for alpha,
    // so 0xFC00, written as 00 FC.
    const unsigned v = (bgra[2] >> 3) << 10 | (bgra[1] >> 3) << 5 | bgra[0] >> 3 | (bgra[3] & 0x80) << 8;
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
}

} // namespace

std::vector<unsigned char> tga_header_bytes(const tga_header_fields& f)
{
    // Zero-filled, so the image origin at offsets 8 to 11, which is not set below, stays 0. The
    // ID's length has a single byte, which limits it to 255 characters.
    std::vector<unsigned char> b(18 + f.id.size(), 0);
    b[0] = static_cast<unsigned char>(f.id.size());
    b[1] = f.map_type;
    b[2] = f.image_type;
    put_u16(b, 3, f.map_first);
    put_u16(b, 5, f.map_length);
    b[7] = f.map_entry_size;
    put_u16(b, 12, f.width);
    put_u16(b, 14, f.height);
    b[16] = f.depth;
    b[17] = f.descriptor;
    std::copy(f.id.begin(), f.id.end(), b.begin() + 18);
    return b;
}

std::vector<unsigned char> tga_footer_bytes()
{
    const std::string signature = "TRUEVISION-XFILE.";
    // 8 zero bytes for the two absent offsets, 17 of signature, and a last zero that serves as its
    // NUL.
    std::vector<unsigned char> b(26, 0);
    std::copy(signature.begin(), signature.end(), b.begin() + 8);
    return b;
}

void append_packets(const std::vector<std::vector<unsigned char>>& pixels, std::vector<unsigned char>& out)
{
    for (std::size_t at = 0; at < pixels.size();) {
        std::size_t run = 1;
        while (at + run < pixels.size() && run < MAX_PACKET && pixels[at + run] == pixels[at])
            ++run;
        // Bit 7 marks a run, whose pixel is stored once. 200 equal pixels become a packet of 128
        // (0xFF) and one of 72 (0xC7).
        if (run > 1) {
            out.push_back(static_cast<unsigned char>(0x80 | (run - 1)));
            out.insert(out.end(), pixels[at].begin(), pixels[at].end());
            at += run;
            continue;
        }
        // Extends until two neighbours are equal. For A A B C C the raw packet first takes B and
        // C, then gives C back, so that C C can be a run.
        std::size_t raw = 1;
        while (at + raw < pixels.size() && raw < MAX_PACKET && pixels[at + raw] != pixels[at + raw - 1])
            ++raw;
        // The last of them may begin a run.
        if (at + raw < pixels.size() && raw > 1 && pixels[at + raw] == pixels[at + raw - 1])
            --raw;
        out.push_back(static_cast<unsigned char>(raw - 1));
        for (std::size_t i = 0; i < raw; ++i)
            out.insert(out.end(), pixels[at + i].begin(), pixels[at + i].end());
        at += raw;
    }
}

std::vector<unsigned char> tga_file_bytes(std::uint16_t width, std::uint16_t height,
                                          const std::vector<unsigned char>& rgba, const tga_form& form)
{
    // Masking drops the run-length bit: 1 and 9 are mapped, 3 and 11 grey.
    const bool mapped = (form.image_type & 7) == 1;
    const bool grey = (form.image_type & 7) == 3;
    std::vector<std::vector<unsigned char>> palette;
    std::vector<std::vector<unsigned char>> stored;
    for (std::size_t row = 0; row < height; ++row) {
        // Rows and columns are visited in file order, so palette entries are numbered by first
        // appearance in the file: a bottom-first image starts with its bottom row.
        const std::size_t y = form.descriptor & 0x20 ? row : height - 1u - row;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t x = form.descriptor & 0x10 ? width - 1u - i : i;
            const unsigned char* p = &rgba[4 * (y * width + x)];
            const std::vector<unsigned char> bgra = {p[2], p[1], p[0], p[3]};
            if (mapped) {
                // Compares all four bytes, so colours that differ only in alpha get separate
                // entries even if the map stores no alpha.
                auto entry = std::find(palette.begin(), palette.end(), bgra);
                if (entry == palette.end())
                    entry = palette.insert(palette.end(), bgra);
                // Pixel values count from map_first, which uses up part of the 8-bit range: with
                // 200, only 56 colours fit.
                const std::size_t value = form.map_first + static_cast<std::size_t>(entry - palette.begin());
                if (value > 255)
                    throw std::invalid_argument("more colours than 8-bit indices reach");
                stored.push_back({static_cast<unsigned char>(value)});
            } else if (grey) {
                stored.push_back(form.depth == 8 ? std::vector<unsigned char>{p[0]}
                                                 : std::vector<unsigned char>{p[0], p[3]});
            } else {
                stored.push_back(form.depth == 24   ? std::vector<unsigned char>{p[2], p[1], p[0]}
                                 : form.depth == 32 ? bgra
                                                    : sixteen_bits(bgra));
            }
        }
    }
    tga_header_fields fields;
    fields.image_type = form.image_type;
    fields.depth = form.depth;
    fields.descriptor = form.descriptor;
    fields.width = width;
    fields.height = height;
    fields.id = form.id;
    if (mapped) {
        fields.map_type = 1;
        fields.map_first = form.map_first;
        fields.map_length = static_cast<std::uint16_t>(palette.size());
        fields.map_entry_size = form.map_entry_size;
    }
    std::vector<unsigned char> out = tga_header_bytes(fields);
    for (const auto& entry : palette) {
        const std::vector<unsigned char> stored_entry = form.map_entry_size < 24 ? sixteen_bits(entry) : entry;
        // Bits rounded up to bytes: 15 and 16 take 2, 24 takes the first 3 and so drops alpha, 32
        // takes all 4.
        out.insert(out.end(), stored_entry.begin(), stored_entry.begin() + (form.map_entry_size + 7) / 8);
    }
    if (form.image_type < 9) {
        for (const auto& p : stored)
            out.insert(out.end(), p.begin(), p.end());
    } else if (form.packets_cross_rows) {
        append_packets(stored, out);
    } else {
        // Each row is coded on its own, so a run that continues into the next row is split there.
        for (std::size_t row = 0; row < height; ++row)
            append_packets({stored.begin() + static_cast<long>(row * width),
                            stored.begin() + static_cast<long>((row + 1) * width)},
                           out);
    }
    if (form.footer) {
        const std::vector<unsigned char> footer = tga_footer_bytes();
        out.insert(out.end(), footer.begin(), footer.end());
    }
    return out;
}

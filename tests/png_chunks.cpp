/*
 * Builds PNG chunks and files in memory and cuts them up again. Chunks are made whole, then joined
 * behind the signature; going back, each length field leads to the next chunk. Cutting checks
 * neither signature nor CRC, so damaged chunks pass through unchanged.
 */
#include "png_chunks.h"

const bytes PNG_FILE_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t crc_of(const bytes& data, std::size_t from, std::size_t to)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= data[i];
        // Bits go in lowest first, hence the reversed form of the CRC-32 polynomial.
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

void put_u32be(bytes& out, std::uint32_t v)
{
    out.insert(out.end(), {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                           static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
}

std::uint32_t u32be_at(const bytes& b, std::size_t at)
{
    // Widening before the shift keeps a top byte over 0x7F out of int's sign bit.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bytes chunk(const std::string& type, const bytes& data)
{
    bytes out;
    put_u32be(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, so it starts at 4.
    put_u32be(out, crc_of(out, 4, out.size()));
    return out;
}

bytes ihdr(std::uint32_t width, std::uint32_t height, unsigned char depth, unsigned char colour,
           unsigned char interlace)
{
    bytes data;
    put_u32be(data, width);
    put_u32be(data, height);
    data.insert(data.end(), {depth, colour, 0, 0, interlace});
    return chunk("IHDR", data);
}

bytes joined_bytes(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::map<std::string, std::size_t> chunks_of(const bytes& png)
{
    std::map<std::string, std::size_t> at;
    // Length, type and CRC take 12 bytes: IHDR at 8 with 13 data bytes puts the next chunk at 33.
    // For a repeated type, emplace keeps the first start.
    for (std::size_t i = PNG_FILE_SIGNATURE.size(); i + 8 <= png.size(); i += 12 + u32be_at(png, i))
        at.emplace(std::string(png.begin() + static_cast<long>(i + 4), png.begin() + static_cast<long>(i + 8)), i);
    return at;
}

std::vector<bytes> split_chunks(const bytes& png)
{
    std::vector<bytes> chunks;
    for (std::size_t i = PNG_FILE_SIGNATURE.size(); i + 12 <= png.size();) {
        const std::size_t end = i + 12 + u32be_at(png, i);
        chunks.emplace_back(png.begin() + static_cast<long>(i), png.begin() + static_cast<long>(end));
        i = end;
    }
    return chunks;
}

bytes png_of_chunks(const std::vector<bytes>& chunks)
{
    bytes out = PNG_FILE_SIGNATURE;
    for (const bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

void fix_crc(bytes& whole_chunk)
{
    // Stops short of the old CRC; the length field stays as it is.
    const std::uint32_t crc = crc_of(whole_chunk, 4, whole_chunk.size() - 4);
    whole_chunk.resize(whole_chunk.size() - 4);
    put_u32be(whole_chunk, crc);
}

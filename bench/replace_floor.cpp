// The floor of the way back: the least a program can do to replace image 0
// of a texture from a TGA, with the same bytes as Quorvex's result, for the
// benchmark to set Quorvex beside. No checks beyond what keeps it from
// writing out of bounds, no messages, no signals, no locks:
//   a temporary file beside the texture; the bytes that stay copied into it
//   with copy_file_range; the TGA read through a 128 KiB buffer (larger ones
//   measured slower: they leave the processor's cache), decoded a
//   packet at a time with no test per byte, into 256 KiB blocks written with
//   pwrite; with --mips, each level of the chain built from the two rows
//   above it as they come and written at its place; fsync, rename, fsync of
//   the folder.
// It takes the forms the benchmark writes: types 1, 2, 3, 9, 10 and 11, 8
// bits (grey or indices into a map of 24-bit entries), 24 or 32 bits, rows
// from the top or from the bottom (--mips from the top only). The kernels
// are the program's own (widen_bgr, widen_grey, swap_red_blue, fill_pixels,
// filter_row), which the kernel benchmark sets beside memcpy; 8-bit pixels
// go through a table of 256 words.
//
//   replace_floor TGA TEXTURE [--mips]      exit 0, or 2 on anything else
#include "pixels/mip_filter.h"
#include "pixels/rgba_pixels.h"
#include "tga/tga_pixels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t HEADER_SIZE = 968;
constexpr std::size_t WIDTHS_AT = 4 + 4 * 128, HEIGHTS_AT = WIDTHS_AT + 64, OFFSETS_AT = HEIGHTS_AT + 64;
constexpr std::size_t INPUT_SIZE = 128 * 1024;
constexpr std::size_t BLOCK_BYTES = 256 * 1024;
// The longest packet: a count byte and 128 pixels of 4 bytes.
constexpr std::size_t LONGEST_PACKET = 1 + 128 * 4;

[[noreturn]] void give_up(const char* why)
{
    std::fprintf(stderr, "replace_floor: %s\n", why);
    std::exit(2);
}

std::uint32_t u32le(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct input {
    int fd;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(INPUT_SIZE);
    std::size_t at = 0, end = 0;

    // At least want bytes buffered from at, or as many as the file has left.
    void ensure(std::size_t want)
    {
        if (end - at >= want)
            return;
        std::memmove(bytes.data(), bytes.data() + at, end - at);
        end -= at;
        at = 0;
        while (end < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + end, bytes.size() - end);
            if (got <= 0)
                break;
            end += static_cast<std::size_t>(got);
        }
    }
};

struct tga_decoder {
    input in;
    unsigned type = 0, depth = 0;
    std::size_t packet_left = 0;
    bool in_run = false;
    std::uint32_t run_pixel = 0;

    // RGBA of each 8-bit value: the map's entry, or grey.
    std::uint32_t words[256] = {};

    std::uint32_t pixel_at(const unsigned char* p) const
    {
        if (depth == 32)
            return rgba_word(p[2], p[1], p[0], p[3]);
        if (depth == 24)
            return rgba_word(p[2], p[1], p[0], 255);
        return words[p[0]];
    }

    void widen(const unsigned char* from, std::size_t count, unsigned char* to) const
    {
        if (depth == 32) {
            std::memcpy(to, from, 4 * count);
            swap_red_blue(to, count);
        } else if (depth == 24) {
            widen_bgr(from, count, to);
        } else if ((type & 3) == 3) {
            widen_grey(from, count, to);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(to + 4 * i, &words[from[i]], 4);
        }
    }

    // The next count pixels, as RGBA.
    void decode(unsigned char* to, std::size_t count)
    {
        const std::size_t size = depth / 8;
        if (type < 9) {
            while (count > 0) {
                in.ensure(size);
                const std::size_t n = std::min(count, (in.end - in.at) / size);
                if (n == 0)
                    give_up("the TGA ends early");
                widen(in.bytes.data() + in.at, n, to);
                in.at += n * size;
                to += 4 * n;
                count -= n;
            }
            return;
        }
        while (count > 0) {
            if (packet_left == 0) {
                in.ensure(LONGEST_PACKET);
                if (in.at == in.end)
                    give_up("the TGA ends early");
                const unsigned char head = in.bytes[in.at++];
                packet_left = (head & 0x7F) + 1u;
                in_run = head & 0x80;
                if (in_run) {
                    run_pixel = pixel_at(in.bytes.data() + in.at);
                    in.at += size;
                }
            }
            const std::size_t n = std::min(count, packet_left);
            if (in_run) {
                if (n < 4)
                    fill_pixels_plain(to, run_pixel, n);
                else
                    fill_pixels(to, run_pixel, n);
            } else {
                widen(in.bytes.data() + in.at, n, to);
                in.at += n * size;
            }
            to += 4 * n;
            count -= n;
            packet_left -= n;
        }
    }
};

void write_at(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t at)
{
    while (size > 0) {
        const ssize_t put = pwrite(fd, bytes, size, static_cast<off_t>(at));
        if (put <= 0)
            give_up("cannot write the new texture");
        bytes += put;
        size -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
}

struct level {
    std::uint32_t width, height;
    std::uint64_t offset;
    // The row above, held for its pair, and the row being built from the
    // level above.
    std::vector<unsigned char> upper, built;
    std::uint32_t rows_in = 0;
};

// A row of level i, as it comes: written at its place, and kept or
// filtered with the one above it into the next level's row.
void take_row(std::vector<level>& levels, std::size_t i, const unsigned char* row, int out)
{
    level& l = levels[i];
    const std::uint32_t y = l.rows_in++;
    if (i > 0)
        write_at(out, row, std::size_t{l.width} * 4, l.offset + std::uint64_t{y} * l.width * 4);
    if (i + 1 == levels.size())
        return;
    level& below = levels[i + 1];
    if (l.height == 1) {
        filter_row(row, row, l.width, below.width, below.built.data());
        take_row(levels, i + 1, below.built.data(), out);
    } else if (y % 2 == 0) {
        std::memcpy(l.upper.data(), row, std::size_t{l.width} * 4);
    } else if (y / 2 < below.height) {
        filter_row(l.upper.data(), row, l.width, below.width, below.built.data());
        take_row(levels, i + 1, below.built.data(), out);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--mips") != 0))
        give_up("usage: replace_floor TGA TEXTURE [--mips]");
    const bool mips = argc == 4;
    const std::string texture = argv[2];
    const int source = open(texture.c_str(), O_RDONLY);
    struct stat st;
    unsigned char header[HEADER_SIZE];
    if (source < 0 || fstat(source, &st) != 0 || pread(source, header, HEADER_SIZE, 0) != HEADER_SIZE)
        give_up("cannot read the texture");

    std::vector<level> levels;
    for (int slot = 0; slot < 16; ++slot) {
        const std::uint32_t w = u32le(header + WIDTHS_AT + 4 * slot), h = u32le(header + HEIGHTS_AT + 4 * slot);
        const std::uint64_t offset = u32le(header + OFFSETS_AT + 4 * slot);
        if (slot > 0 && (!mips || w != std::max(1u, levels.back().width / 2) ||
                         h != std::max(1u, levels.back().height / 2)))
            break;
        if (offset < HEADER_SIZE || offset + std::uint64_t{w} * h * 4 > static_cast<std::uint64_t>(st.st_size))
            give_up("an image lies outside the texture");
        levels.push_back({w, h, offset, std::vector<unsigned char>(std::size_t{w} * 4),
                          std::vector<unsigned char>(std::size_t{w} * 4)});
    }

    tga_decoder tga{{open(argv[1], O_RDONLY)}};
    if (tga.in.fd < 0)
        give_up("cannot open the TGA");
    tga.in.ensure(18);
    const unsigned char* t = tga.in.bytes.data();
    const unsigned id = t[0], map_type = t[1], map_entries = t[5] | t[6] << 8, map_bits = t[7];
    const unsigned width = t[12] | t[13] << 8, height = t[14] | t[15] << 8;
    tga.type = t[2];
    tga.depth = t[16];
    const bool top_first = t[17] & 0x20;
    if (width != levels[0].width || height != levels[0].height || (mips && !top_first))
        give_up("a TGA this program does not take");
    tga.in.at = 18 + id;
    for (unsigned i = 0; i < 256; ++i)
        tga.words[i] = rgba_word(i, i, i, 255);
    if (map_type == 1) {
        const std::size_t entry = (map_bits + 7) / 8;
        tga.in.ensure(map_entries * entry);
        for (unsigned i = 0; i < map_entries && i < 256; ++i) {
            const unsigned char* e = tga.in.bytes.data() + tga.in.at + i * entry;
            tga.words[i] = rgba_word(e[2], e[1], e[0], 255);
        }
        tga.in.at += map_entries * entry;
    }

    const std::string temporary = texture + ".floor-tmp";
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
    if (out < 0)
        give_up("cannot make the temporary file");
    // The bytes that stay: everything outside the images written.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> written;
    for (const level& l : levels)
        written.push_back({l.offset, l.offset + std::uint64_t{l.width} * l.height * 4});
    std::sort(written.begin(), written.end());
    std::uint64_t kept = 0;
    written.push_back({static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_size)});
    for (const auto& [from, to] : written) {
        while (kept < from) {
            loff_t in_at = static_cast<loff_t>(kept), out_at = in_at;
            const ssize_t copied = copy_file_range(source, &in_at, out, &out_at, from - kept, 0);
            if (copied <= 0)
                give_up("cannot copy the texture");
            kept += static_cast<std::uint64_t>(copied);
        }
        kept = std::max(kept, to);
    }

    const std::size_t row_bytes = std::size_t{width} * 4;
    const std::size_t rows_per_block = std::max<std::size_t>(1, BLOCK_BYTES / row_bytes);
    std::vector<unsigned char> block(rows_per_block * row_bytes);
    for (std::uint32_t done = 0; done < height;) {
        const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::size_t>(rows_per_block, height - done));
        // Rows from the bottom go into the block from its end, so that the
        // block is written whole at its place.
        for (std::uint32_t r = 0; r < rows; ++r)
            tga.decode(block.data() + (top_first ? r : rows - 1 - r) * row_bytes, width);
        const std::uint32_t first = top_first ? done : height - done - rows;
        write_at(out, block.data(), rows * row_bytes, levels[0].offset + std::uint64_t{first} * row_bytes);
        for (std::uint32_t r = 0; mips && r < rows; ++r)
            take_row(levels, 0, block.data() + r * row_bytes, out);
        done += rows;
    }

    const int folder = open(texture.find('/') == std::string::npos ? "." : texture.substr(0, texture.rfind('/')).c_str(),
                            O_RDONLY | O_DIRECTORY);
    if (fsync(out) != 0 || close(out) != 0 || rename(temporary.c_str(), texture.c_str()) != 0 || folder < 0 ||
        fsync(folder) != 0)
        give_up("cannot put the new texture in place");
    return 0;
}

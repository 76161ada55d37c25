// Writes a test-pattern texture: make_m32 <output> <width>x<height> [mips]
//
// The file is the one pattern_texture describes, but its pixels are made and
// written a block at a time, so that any size takes the same little memory.
#include "m32_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t HEADER_SIZE = 968;
constexpr std::size_t BLOCK_PIXELS = 64 * 1024;
// Offsets up to 4 GiB fit the format, but the converter seeks to signed
// 32-bit positions only: a texture it cannot convert is of no use here.
constexpr std::uint64_t MAX_OFFSET = 0x7FFFFFFF;

bool write_pixels(std::FILE* out, const std::vector<pattern_level>& levels)
{
    std::vector<unsigned char> block(BLOCK_PIXELS * 4);
    for (std::size_t slot = 0; slot < levels.size(); ++slot) {
        const auto [width, height] = levels[slot];
        std::size_t filled = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                pattern_pixel(x, y, width, height, static_cast<std::uint32_t>(slot), &block[filled]);
                filled += 4;
                if (filled == block.size()) {
                    if (std::fwrite(block.data(), 1, filled, out) != filled)
                        return false;
                    filled = 0;
                }
            }
        }
        if (std::fwrite(block.data(), 1, filled, out) != filled)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned width = 0, height = 0;
    char tail = 0;
    const bool mips = argc == 4 && std::string(argv[3]) == "mips";
    if ((argc != 3 && !mips) || std::sscanf(argv[2], "%ux%u%c", &width, &height, &tail) != 2 || width == 0 ||
        height == 0) {
        std::fputs("usage: make_m32 <output> <width>x<height> [mips]\n", stderr);
        return 1;
    }

    m32_texture t = pattern_header();
    const std::vector<pattern_level> levels = pattern_levels(width, height, mips);
    std::uint64_t position = HEADER_SIZE;
    for (std::size_t slot = 0; slot < levels.size(); ++slot) {
        if (position > MAX_OFFSET) {
            std::fprintf(stderr, "make_m32: image %zu of a %ux%u texture would start past 2 GiB, "
                                 "where Quorvex cannot seek to it\n", slot, width, height);
            return 1;
        }
        t.width[slot] = levels[slot].width;
        t.height[slot] = levels[slot].height;
        t.offset[slot] = static_cast<std::uint32_t>(position);
        position += std::uint64_t{levels[slot].width} * levels[slot].height * 4;
    }

    std::FILE* out = std::fopen(argv[1], "wb");
    const std::vector<unsigned char> header = m32_file_bytes(t);
    const bool written = out && std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                         write_pixels(out, levels);
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "make_m32: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

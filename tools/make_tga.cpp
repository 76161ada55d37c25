// Writes a large TGA image in one of the forms that --replace reads, for
// the benchmark: make_tga <output> <width>x<height> <form>
//
//   rgba, rgba-bottom      32-bit true-colour, top or bottom row first
//   rgba-rle-bottom        the same, run-length encoded, bottom row first
//   rgb, rgb-rle           24-bit true-colour, raw or run-length encoded
//   grey                   8-bit greyscale
//   mapped, mapped-rle     8-bit indices into a 256-entry map, raw or
//                          run-length encoded
//   rgb-rle-photo, mapped-rle-photo
//                          run-length encoded noise, as a photo gives: a
//                          pair of equal pixels one time in 16, so long raw
//                          packets broken by runs of two
//   rgb-rle-speckle        the same with a pair one time in 3: mostly runs
//                          of two and raw packets of a few pixels, the
//                          hardest case for a decoder
//   rgba-painted           32-bit, as a painted texture gives: smooth
//                          shapes at four scales with a little grain, and
//                          alpha cut out where it is low
//
// The other forms hold a smooth pattern with long flat stretches.
// Each row is made and written on its own, so that any size takes the same
// little memory.
#include "m32_writer.h"
#include "tga_file_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct bench_form {
    const char* name;
    unsigned char type;
    unsigned char depth;
    bool top_first;
    // Noise, with a pair of equal pixels one time in this many; 0 for the
    // smooth pattern.
    std::uint32_t pairs_one_in;
    bool painted = false;
};

constexpr bench_form FORMS[] = {
    {"rgba", 2, 32, true, 0},
    {"rgba-bottom", 2, 32, false, 0},
    {"rgba-rle-bottom", 10, 32, false, 0},
    {"rgb", 2, 24, true, 0},
    {"rgb-rle", 10, 24, true, 0},
    {"rgb-rle-photo", 10, 24, true, 16},
    {"rgb-rle-speckle", 10, 24, true, 3},
    {"grey", 3, 8, true, 0},
    {"mapped", 1, 8, true, 0},
    {"mapped-rle", 9, 8, true, 0},
    {"mapped-rle-photo", 9, 8, true, 16},
    {"rgba-painted", 2, 32, true, 0, true},
};

std::uint32_t mixed(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ h >> 13;
}

// Value noise: a random level at each corner of cells of the given side,
// blended across each cell.
double smooth_noise(std::uint32_t x, std::uint32_t y, std::uint32_t side, std::uint32_t channel)
{
    const std::uint32_t cx = x / side, cy = y / side;
    const double fx = double(x % side) / side, fy = double(y % side) / side;
    const auto corner = [&](std::uint32_t dx, std::uint32_t dy) {
        return (mixed(cx + dx + channel * 0x10000, cy + dy + side * 0x100) & 255) / 255.0;
    };
    const double top = corner(0, 0) * (1 - fx) + corner(1, 0) * fx;
    const double bottom = corner(0, 1) * (1 - fx) + corner(1, 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

void painted_pixel(std::uint32_t x, std::uint32_t y, unsigned char* rgba)
{
    constexpr struct {
        std::uint32_t side;
        double weight;
    } SCALES[] = {{256, 90}, {64, 40}, {16, 20}, {4, 8}};
    for (std::uint32_t c = 0; c < 4; ++c) {
        double v = 0;
        for (const auto& scale : SCALES)
            v += scale.weight * smooth_noise(x, y, scale.side, c);
        const std::uint32_t grain = mixed(x + c * 0x1000000, y + 0x30000);
        v += (double(grain & 0xFF) + double(grain >> 8 & 0xFF) - 255) / 32;
        if (c == 3)
            v = v > 70 ? 255 : v * 2;
        rgba[c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Pixel (x, y) as the file stores it: B G R A, B G R, or one byte.
std::vector<unsigned char> stored_pixel(const bench_form& f, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                        std::uint32_t height)
{
    unsigned char rgba[4];
    pattern_pixel(x, y, width, height, 0, rgba);
    if (f.painted)
        painted_pixel(x, y, rgba);
    if (f.pairs_one_in > 0) {
        const std::uint32_t noise =
            mixed(x / 2, y) % f.pairs_one_in == 0 ? mixed(x / 2, y + 0x10000) : mixed(x, y + 0x20000);
        std::memcpy(rgba, &noise, sizeof noise);
        rgba[3] = 255;
    }
    if (f.depth == 8)
        return {static_cast<unsigned char>(rgba[0] ^ rgba[1])};
    if (f.depth == 24)
        return {rgba[2], rgba[1], rgba[0]};
    return {rgba[2], rgba[1], rgba[0], rgba[3]};
}

} // namespace

int main(int argc, char** argv)
{
    unsigned width = 0, height = 0;
    char tail = 0;
    const bench_form* form = nullptr;
    for (const bench_form& f : FORMS) {
        if (argc == 4 && std::strcmp(argv[3], f.name) == 0)
            form = &f;
    }
    if (!form || std::sscanf(argv[2], "%ux%u%c", &width, &height, &tail) != 2 || width == 0 || width > 0xFFFF ||
        height == 0 || height > 0xFFFF) {
        std::fputs("usage: make_tga <output> <width>x<height> rgba|rgba-bottom|rgba-rle-bottom|rgb|rgb-rle|"
                   "rgb-rle-photo|rgb-rle-speckle|grey|mapped|mapped-rle|mapped-rle-photo|rgba-painted\n",
                   stderr);
        return 1;
    }
    const bool mapped = form->type == 1 || form->type == 9;
    tga_header_fields fields;
    fields.image_type = form->type;
    fields.depth = form->depth;
    fields.descriptor = form->top_first ? 0x20 : 0;
    fields.width = static_cast<std::uint16_t>(width);
    fields.height = static_cast<std::uint16_t>(height);
    if (mapped) {
        fields.map_type = 1;
        fields.map_length = 256;
        fields.map_entry_size = 24;
    }
    std::vector<unsigned char> header = tga_header_bytes(fields);
    if (mapped) {
        for (unsigned i = 0; i < 256; ++i)
            header.insert(header.end(), {static_cast<unsigned char>(i * 3), static_cast<unsigned char>(255 - i),
                                         static_cast<unsigned char>(i)});
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    bool written = out && std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<std::vector<unsigned char>> row(width);
    std::vector<unsigned char> bytes;
    for (std::uint32_t r = 0; written && r < height; ++r) {
        const std::uint32_t y = form->top_first ? r : height - 1 - r;
        for (std::uint32_t x = 0; x < width; ++x)
            row[x] = stored_pixel(*form, x, y, width, height);
        bytes.clear();
        if (form->type >= 9) {
            append_packets(row, bytes);
        } else {
            for (const auto& p : row)
                bytes.insert(bytes.end(), p.begin(), p.end());
        }
        written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "make_tga: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

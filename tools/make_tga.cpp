// Writes a large TGA image in one of the forms that --replace reads, for
// the benchmark: make_tga <output> <width>x<height> <form>
//
//   rgba, rgba-bottom      32-bit true-colour, top or bottom row first
//   rgba-rle-bottom        the same, run-length encoded, bottom row first
//   rgb-rle                24-bit true-colour, run-length encoded
//   grey, mapped-rle       8-bit greyscale; 8-bit indices into a 256-entry map
//
// Each row is made and written on its own, so that any size takes the same
// little memory.
#include "m32_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct tga_form {
    const char* name;
    unsigned char type;
    unsigned char depth;
    bool top_first;
};

constexpr tga_form FORMS[] = {
    {"rgba", 2, 32, true},   {"rgba-bottom", 2, 32, false}, {"rgba-rle-bottom", 10, 32, false},
    {"rgb-rle", 10, 24, true}, {"grey", 3, 8, true},         {"mapped-rle", 9, 8, true},
};

// Pixel (x, y) as the file stores it: B G R A, B G R, or one byte.
std::vector<unsigned char> stored_pixel(const tga_form& f, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                        std::uint32_t height)
{
    unsigned char rgba[4];
    pattern_pixel(x, y, width, height, 0, rgba);
    if (f.depth == 8)
        return {static_cast<unsigned char>(rgba[0] ^ rgba[1])};
    if (f.depth == 24)
        return {rgba[2], rgba[1], rgba[0]};
    return {rgba[2], rgba[1], rgba[0], rgba[3]};
}

// One row, in packets that end with it: runs of equal pixels, and the
// pixels between them as they stand.
void encode_row(const std::vector<std::vector<unsigned char>>& row, std::vector<unsigned char>& out)
{
    for (std::size_t at = 0; at < row.size();) {
        std::size_t run = 1;
        while (at + run < row.size() && run < 128 && row[at + run] == row[at])
            ++run;
        if (run > 1) {
            out.push_back(static_cast<unsigned char>(0x80 | (run - 1)));
            out.insert(out.end(), row[at].begin(), row[at].end());
            at += run;
            continue;
        }
        std::size_t raw = 1;
        while (at + raw < row.size() && raw < 128 && row[at + raw] != row[at + raw - 1])
            ++raw;
        out.push_back(static_cast<unsigned char>(raw - 1));
        for (std::size_t i = 0; i < raw; ++i)
            out.insert(out.end(), row[at + i].begin(), row[at + i].end());
        at += raw;
    }
}

} // namespace

int main(int argc, char** argv)
{
    unsigned width = 0, height = 0;
    char tail = 0;
    const tga_form* form = nullptr;
    for (const tga_form& f : FORMS) {
        if (argc == 4 && std::strcmp(argv[3], f.name) == 0)
            form = &f;
    }
    if (!form || std::sscanf(argv[2], "%ux%u%c", &width, &height, &tail) != 2 || width == 0 || width > 0xFFFF ||
        height == 0 || height > 0xFFFF) {
        std::fputs("usage: make_tga <output> <width>x<height> rgba|rgba-bottom|rgba-rle-bottom|rgb-rle|grey|mapped-rle\n",
                   stderr);
        return 1;
    }
    const bool mapped = form->type == 9;
    std::vector<unsigned char> header = {0, static_cast<unsigned char>(mapped ? 1 : 0), form->type, 0, 0,
                                         0, static_cast<unsigned char>(mapped ? 1 : 0),
                                         static_cast<unsigned char>(mapped ? 24 : 0), 0, 0, 0, 0,
                                         static_cast<unsigned char>(width), static_cast<unsigned char>(width >> 8),
                                         static_cast<unsigned char>(height), static_cast<unsigned char>(height >> 8),
                                         form->depth, static_cast<unsigned char>(form->top_first ? 0x20 : 0)};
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
            encode_row(row, bytes);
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

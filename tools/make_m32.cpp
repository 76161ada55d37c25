// Writes a test-pattern texture: make_m32 <output> <width>x<height> [mips]
#include "m32_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
    if (!write_file(argv[1], m32_file_bytes(pattern_texture(width, height, mips)))) {
        std::fprintf(stderr, "make_m32: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

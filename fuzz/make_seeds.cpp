// Writes the fuzzer's seed corpus into the given folder. Each seed is one
// byte that picks the index (16 = none given) followed by an M32 file.
#include "m32_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool seed(const std::string& dir, const std::string& name, unsigned char index, const m32_texture& t,
          std::size_t keep = SIZE_MAX)
{
    std::vector<unsigned char> data = {index};
    const std::vector<unsigned char> file = m32_file_bytes(t);
    data.insert(data.end(), file.begin(), file.begin() + static_cast<long>(std::min(keep, file.size())));
    return write_file(dir + "/" + name, data);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_seeds <folder>\n", stderr);
        return 1;
    }
    const std::string dir = argv[1];
    const unsigned char automatic = 16;
    const m32_texture mips = pattern_texture(8, 4, true);

    m32_texture inside_header;
    inside_header.name = "RGBARGBA";
    inside_header.width[0] = 2;
    inside_header.height[0] = 1;
    inside_header.offset[0] = 4;

    m32_texture past_end = pattern_texture(2, 2, false);
    past_end.offset[0] = 5000;

    m32_texture long_texts = pattern_texture(1, 1, false);
    long_texts.name = std::string(128, 'n');
    long_texts.dt_name = std::string(128, 'd');
    long_texts.extra.fill('x');

    bool ok = seed(dir, "empty", automatic, m32_texture{}, 0);
    ok &= seed(dir, "header-only", automatic, m32_texture{});
    ok &= seed(dir, "truncated-header", automatic, mips, 500);
    ok &= seed(dir, "mips", automatic, mips);
    ok &= seed(dir, "mips-index-2", 2, mips);
    ok &= seed(dir, "truncated-pixels", automatic, mips, 968 + 50);
    ok &= seed(dir, "offset-inside-header", automatic, inside_header);
    ok &= seed(dir, "offset-past-end", automatic, past_end);
    ok &= seed(dir, "texts-without-nul", 0, long_texts);
    if (!ok) {
        std::fputs("make_seeds: cannot write the corpus\n", stderr);
        return 1;
    }
    return 0;
}

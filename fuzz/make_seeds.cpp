// Writes the fuzzer's seed corpus into the given folder, in the fuzzer's
// input layout (see conversion_fuzzer.cpp): a command-line byte, a byte for
// what stands at the output path, the index text with its length, then the
// M32 file. Together they reach every message and every kind of output path.
#include "m32_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Command-line bytes.
constexpr unsigned char FILE_ONLY = 0;
constexpr unsigned char WITH_INDEX = 1;
constexpr unsigned char NO_ARGUMENTS = 0x83;
constexpr unsigned char THREE_ARGUMENTS = 3;
constexpr unsigned char UPPER_CASE = 4;
constexpr unsigned char OPTION = 0x10;
constexpr unsigned char BAD_NAME = 0x18;
constexpr unsigned char MERGED = 0x20;

// What stands at the output path.
enum : unsigned char { NOTHING, LONGER_FILE, FOLDER, FULL_DEVICE, SYMLINK_TO_INPUT, HARD_LINK_TO_INPUT,
                       INPUT_MISSING, INPUT_IS_FOLDER };

struct seed_writer {
    std::string dir;
    bool ok = true;

    void operator()(const std::string& name, unsigned char command_line, unsigned char around,
                    const std::string& index, const m32_texture& t, std::size_t keep = SIZE_MAX)
    {
        std::vector<unsigned char> data = {command_line, around, static_cast<unsigned char>(index.size())};
        data.insert(data.end(), index.begin(), index.end());
        const std::vector<unsigned char> file = m32_file_bytes(t);
        data.insert(data.end(), file.begin(), file.begin() + static_cast<long>(std::min(keep, file.size())));
        ok &= write_file(dir + "/" + name, data);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_seeds <folder>\n", stderr);
        return 1;
    }
    seed_writer seed{argv[1]};
    const m32_texture mips = pattern_texture(8, 4, true);
    // With the fuzz build's blocks of 4 pixels, 64 pixels cross 16 blocks.
    const m32_texture blocks = pattern_texture(8, 8, false);

    m32_texture all_slots;
    for (int i = 0; i < 16; ++i)
        all_slots.add_image(i, 2 + static_cast<std::uint32_t>(i % 3), 2, test_pattern(2 + i % 3, 2, i));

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

    m32_texture too_large = pattern_texture(2, 2, false);
    too_large.width[0] = 65536;

    m32_texture unreachable = pattern_texture(2, 2, false);
    unreachable.offset[0] = 0x80000000;

    seed("empty", FILE_ONLY, NOTHING, "", m32_texture{}, 0);
    seed("header-only", FILE_ONLY, NOTHING, "", m32_texture{});
    seed("truncated-header", FILE_ONLY, NOTHING, "", mips, 500);
    seed("mips", FILE_ONLY, NOTHING, "", mips);
    seed("mips-upper-case", FILE_ONLY | UPPER_CASE, NOTHING, "", mips);
    seed("mips-index-2", WITH_INDEX, NOTHING, "2", mips);
    seed("mips-index-signed", WITH_INDEX, NOTHING, "+02", mips);
    seed("mips-index-minus-zero", WITH_INDEX, NOTHING, "-0", mips);
    seed("all-slots-index-15", WITH_INDEX, NOTHING, "15", all_slots);
    seed("all-slots-index-9", WITH_INDEX, NOTHING, "09", all_slots);
    seed("blocks", FILE_ONLY, NOTHING, "", blocks);
    seed("blocks-truncated", FILE_ONLY, NOTHING, "", blocks, 968 + 4 * 37 + 2);
    seed("truncated-pixels", FILE_ONLY, NOTHING, "", mips, 968 + 50);
    seed("offset-inside-header", FILE_ONLY, NOTHING, "", inside_header);
    seed("offset-past-end", FILE_ONLY, NOTHING, "", past_end);
    seed("texts-without-nul", WITH_INDEX, NOTHING, "0", long_texts);
    seed("too-large", FILE_ONLY | MERGED, NOTHING, "", too_large);
    seed("seek-error", FILE_ONLY, NOTHING, "", unreachable);
    seed("usage-none", NO_ARGUMENTS, NOTHING, "", mips);
    seed("usage-three", THREE_ARGUMENTS, NOTHING, "1", mips);
    seed("index-16", WITH_INDEX, NOTHING, "16", mips);
    seed("index-junk", WITH_INDEX, NOTHING, " 3x", mips);
    seed("index-long", WITH_INDEX, NOTHING, "00000000000000000000000000000015", mips);
    seed("index-before-name", WITH_INDEX | BAD_NAME, NOTHING, "-1", mips);
    seed("bad-name", WITH_INDEX | BAD_NAME, NOTHING, "1", mips);
    seed("help", FILE_ONLY | OPTION, NOTHING, "", m32_texture{}, 0);
    seed("version", FILE_ONLY | OPTION | UPPER_CASE, NOTHING, "", m32_texture{}, 0);
    seed("help-with-index", WITH_INDEX | OPTION, NOTHING, "3", m32_texture{}, 0);
    seed("sign-only", WITH_INDEX, NOTHING, "+", mips);
    seed("input-missing", FILE_ONLY, INPUT_MISSING, "", mips);
    seed("input-folder", FILE_ONLY, INPUT_IS_FOLDER, "", mips);
    seed("longer-output", FILE_ONLY, LONGER_FILE, "", blocks);
    seed("output-folder", FILE_ONLY | MERGED, FOLDER, "", mips);
    seed("full-device", FILE_ONLY, FULL_DEVICE, "", blocks);
    seed("full-device-merged", FILE_ONLY | MERGED, FULL_DEVICE, "", mips);
    seed("symlink-to-input", FILE_ONLY, SYMLINK_TO_INPUT, "", mips);
    seed("hard-link-to-input", WITH_INDEX, HARD_LINK_TO_INPUT, "1", mips);
    if (!seed.ok) {
        std::fputs("make_seeds: cannot write the corpus\n", stderr);
        return 1;
    }
    return 0;
}

// Writes the fuzzer's seed corpus into the given folder, in the fuzzer's
// input layout (input_layout.h). Together they reach every
// message, every kind of output path and standard output, every option,
// the name rules, pipes and file-size limits, so that each is met in the
// first pass.
#include "input_layout.h"
#include "m32_writer.h"
#include "png_file_writer.h"
#include "tga_file_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct run {
    unsigned char line = NAME_ONLY;
    surroundings around = surroundings::nothing;
    // Which of the run's outputs the surroundings stand at.
    unsigned char at_output = 0;
    unsigned char flags = 0;
    std::uint16_t limit = 0;
    std::string stem = "ab";
    unsigned char extension = 0;
    std::string index;
    // A replacement's TGA file, where it runs and what fails.
    std::vector<unsigned char> tga;
    unsigned char place = 0;
    unsigned char failure = 0;
    unsigned char occurrence = 0;
    // With WORDS, the command line's words, encoded, and how many.
    std::vector<unsigned char> words;
    unsigned char word_count = 0;
};

struct seed_writer {
    std::string dir;
    bool ok = true;

    void operator()(const std::string& name, const run& r, const m32_texture& t, std::size_t keep = SIZE_MAX)
    {
        std::vector<unsigned char> data = {r.line,
                                           static_cast<unsigned char>(static_cast<unsigned>(r.around) +
                                                                      r.at_output * static_cast<unsigned>(surroundings::count)),
                                           r.flags,
                                           static_cast<unsigned char>(r.limit),
                                           static_cast<unsigned char>(r.limit >> 8),
                                           static_cast<unsigned char>(r.stem.size() | r.extension),
                                           static_cast<unsigned char>(r.index.size())};
        data.insert(data.end(), r.index.begin(), r.index.end());
        for (const char c : r.stem)
            data.push_back(static_cast<unsigned char>(std::string(STEM_CHARACTERS).find(c)));
        if (r.flags & WORDS) {
            data.push_back(r.word_count);
            data.insert(data.end(), r.words.begin(), r.words.end());
        }
        if (r.flags & REPLACE) {
            data.insert(data.end(), {r.place, r.failure, r.occurrence});
            data.push_back(static_cast<unsigned char>(r.tga.size()));
            data.push_back(static_cast<unsigned char>(r.tga.size() >> 8));
            data.insert(data.end(), r.tga.begin(), r.tga.end());
        }
        const std::vector<unsigned char> file = m32_file_bytes(t);
        data.insert(data.end(), file.begin(), file.begin() + static_cast<long>(std::min(keep, file.size())));
        ok &= write_file(dir + "/" + name, data);
    }
};

run with_line(unsigned char line, const std::string& index = "")
{
    run r;
    r.line = line;
    r.index = index;
    return r;
}

run with_around(surroundings around, unsigned char line = NAME_ONLY)
{
    run r = with_line(line);
    r.around = around;
    return r;
}

run with_flags(unsigned char flags, std::uint16_t limit = 0, unsigned char line = NAME_ONLY)
{
    run r = with_line(line);
    r.flags = flags;
    r.limit = limit;
    return r;
}

// A command line of the given words, 8 bytes each, each a listed one or
// spelt out (up to 7 characters); the texture is named by stem.
struct word {
    unsigned char listed;
    std::string spelt;
    word(unsigned char which) : listed(which) {}
    word(const char* text) : listed(SPELT_WORD), spelt(text) {}
};

run with_words(std::initializer_list<word> words, const std::string& stem = "ab", const std::string& index = "")
{
    run r = with_line(NAME_ONLY, index);
    r.flags = WORDS;
    r.stem = stem;
    r.word_count = static_cast<unsigned char>(words.size());
    for (const word& w : words) {
        const std::size_t at = r.words.size();
        r.words.resize(at + 8);
        if (w.listed < SPELT_WORD) {
            r.words[at] = w.listed;
            continue;
        }
        r.words[at] = static_cast<unsigned char>(SPELT_WORD | w.spelt.size());
        std::copy(w.spelt.begin(), w.spelt.end(), r.words.begin() + static_cast<long>(at + 1));
    }
    return r;
}

run merged(run r)
{
    r.flags |= MERGED;
    return r;
}

// A replacement from the TGA file; with --all, images names those whose
// file is in the folder.
run replacing(unsigned char line, const std::vector<unsigned char>& tga, std::uint16_t images = 0,
              unsigned char flags = 0)
{
    run r = with_line(line, line & WITH_INDEX ? "1" : "");
    r.flags = REPLACE | flags;
    r.limit = images;
    r.tga = tga;
    return r;
}

// RGBA pixels in runs of three that cross the rows' ends, from five colours.
std::vector<unsigned char> runs_of_three(std::uint32_t width, std::uint32_t height)
{
    std::vector<unsigned char> rgba;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        const unsigned char k = static_cast<unsigned char>(i / 3 % 5);
        rgba.insert(rgba.end(), {static_cast<unsigned char>(40 * k), static_cast<unsigned char>(200 - 30 * k),
                                 static_cast<unsigned char>(k * 7 + 1), static_cast<unsigned char>(255 - k)});
    }
    return rgba;
}

struct tga_layout {
    unsigned char type;       // 1, 2, 3, or 9, 10, 11 run-length
    unsigned char depth;      // 8 (grey or mapped), 15, 16 (or grey and alpha), 24, 32
    unsigned char descriptor; // bit 4 right to left, bit 5 top first
    unsigned char entry_size = 24;
    unsigned char map_first = 0;
};

// The RGBA image (top row first) as a TGA file of that layout. Grey takes the
// red channel; a map holds the colours in the order they first appear.
std::vector<unsigned char> tga_file(std::uint16_t width, std::uint16_t height, const std::vector<unsigned char>& rgba,
                                    const tga_layout& l)
{
    tga_form form;
    form.image_type = l.type;
    form.depth = l.depth;
    form.descriptor = l.descriptor;
    form.map_entry_size = l.entry_size;
    form.map_first = l.map_first;
    return tga_file_bytes(width, height, rgba, form);
}

run with_name(const std::string& stem, unsigned char extension)
{
    run r;
    r.stem = stem;
    r.extension = extension;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_seeds <folder>\n", stderr);
        return 1;
    }
    seed_writer seed{argv[1]};
    const m32_texture mips = pattern_texture(8, 4, true);
    // With the fuzz build's blocks of 16 pixels, 64 pixels cross 4 blocks.
    const m32_texture blocks = pattern_texture(8, 8, false);
    const std::size_t blocks_tga = 18 + 4 * 64 + 26;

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

    m32_texture too_tall = pattern_texture(2, 2, false);
    too_tall.height[0] = 65536;

    m32_texture unreachable = pattern_texture(2, 2, false);
    unreachable.offset[0] = 0x80000000;

    m32_texture gaps;
    gaps.add_image(1, 2, 2, test_pattern(2, 2, 1));
    gaps.add_image(3, 0, 4, {});
    gaps.add_image(12, 3, 1, test_pattern(3, 1, 12));
    gaps.width[0] = 9;
    gaps.height[0] = 9;

    m32_texture middle_fails = pattern_texture(4, 4, true);
    middle_fails.offset[1] = 0x80000000;

    m32_texture nothing_to_save;
    nothing_to_save.add_image(2, 5, 0, {});

    seed("empty", run{}, m32_texture{}, 0);
    seed("header-only", run{}, m32_texture{});
    seed("truncated-header", run{}, mips, 500);
    seed("mips", run{}, mips);
    seed("mips-index-2", with_line(WITH_INDEX, "2"), mips);
    seed("mips-index-signed", with_line(WITH_INDEX, "+02"), mips);
    seed("mips-index-minus-zero", with_line(WITH_INDEX, "-0"), mips);
    seed("all-slots-index-15", with_line(WITH_INDEX, "15"), all_slots);
    seed("all-slots-index-9", with_line(WITH_INDEX, "09"), all_slots);
    seed("blocks", run{}, blocks);
    seed("blocks-truncated", run{}, blocks, 968 + 4 * 37 + 2);
    seed("truncated-pixels", run{}, mips, 968 + 50);
    seed("offset-inside-header", run{}, inside_header);
    seed("offset-past-end", run{}, past_end);
    seed("texts-without-nul", with_line(WITH_INDEX, "0"), long_texts);
    seed("too-large", merged(run{}), too_large);
    seed("too-tall", run{}, too_tall);
    seed("seek-error", run{}, unreachable);
    seed("usage-none", with_line(NO_ARGUMENTS), mips);
    seed("usage-three", with_line(THREE_ARGUMENTS, "1"), mips);
    seed("index-16", with_line(WITH_INDEX, "16"), mips);
    seed("index-junk", with_line(WITH_INDEX, " 3x"), mips);
    seed("index-long", with_line(WITH_INDEX, "00000000000000000000000000000015"), mips);
    seed("sign-only", with_line(WITH_INDEX, "+"), mips);
    seed("index-letter", with_line(WITH_INDEX, "1a"), mips);
    seed("index-many-digits", with_line(WITH_INDEX, "999"), mips);
    seed("empty-index", with_line(WITH_INDEX, ""), mips);
    // -q among the other arguments: a quiet run.
    seed("quiet", with_line(WITH_INDEX, "-q"), mips);
    seed("quiet-all", with_line(ALL | WITH_INDEX, "--quiet"), mips);

    // Names: the shortest that are and are not accepted, the extension's
    // case and each of its characters wrong, a folder part.
    seed("name-extension-only", with_name("", 0), mips);
    seed("name-one-character", with_name("a", 0), mips);
    seed("name-dot-stem", with_name(".", UPPER_M), mips);
    seed("name-upper-case", with_name("AB", UPPER_M), mips);
    seed("name-wrong-letter", with_name("ab", LETTER_N), mips);
    seed("name-wrong-dot", with_name("ab", COMMA), mips);
    seed("name-wrong-three", with_name("ab", FOUR), mips);
    seed("name-wrong-two", with_name("ab", THREE), mips);
    seed("name-long-stem", with_name("a.b-_3A", 0), mips);
    run index_before_name = with_name("", LETTER_N);
    index_before_name.line = WITH_INDEX;
    index_before_name.index = "-1";
    seed("index-before-name", index_before_name, mips);
    seed("in-subfolder", with_flags(IN_SUBFOLDER), mips);

    // Options, in every place.
    seed("help", with_line(HELP), m32_texture{}, 0);
    seed("help-short", with_line(SHORT_HELP), m32_texture{}, 0);
    seed("version", with_line(VERSION), m32_texture{}, 0);
    seed("all-alone", with_line(ALL_ALONE), m32_texture{}, 0);
    seed("all-twice", with_flags(OPTIONS_TWICE, 0, ALL), mips);
    seed("o-twice", with_flags(OPTIONS_TWICE, 0, TO_FILE), mips);
    seed("o-alone", with_line(O_ALONE), m32_texture{}, 0);
    seed("dashes-alone", with_line(DASHES_ALONE), m32_texture{}, 0);
    seed("output-alone", with_line(OUTPUT_ALONE), m32_texture{}, 0);
    seed("capital-o", with_line(CAPITAL_O), m32_texture{}, 0);
    seed("to-folder", with_line(TO_FOLDER), mips);
    seed("to-folder-slash-index", with_line(TO_FOLDER_SLASH | WITH_INDEX, "3"), mips);
    seed("to-file", with_line(TO_FILE | OPTIONS_LAST), mips);
    seed("to-input", with_line(TO_INPUT), mips);
    seed("to-file-after-dashes", with_line(TO_FILE | OPTIONS_LAST | END_OF_OPTIONS), mips);
    seed("dashes-then-name", with_line(TO_FOLDER | END_OF_OPTIONS | WITH_INDEX, "1"), mips);
    seed("to-folder-subfolder", with_flags(IN_SUBFOLDER, 0, TO_FOLDER), mips);
    seed("all", with_line(ALL), mips);
    seed("all-slots", with_line(ALL | OPTIONS_LAST), all_slots);
    seed("all-gaps", with_line(ALL), gaps);
    seed("all-to-folder", with_line(ALL_TO_FOLDER), mips);
    seed("all-to-file", with_line(ALL_TO_FILE), mips);
    seed("all-with-index", with_line(ALL | WITH_INDEX, "1"), mips);
    seed("all-fails-in-the-middle", with_line(ALL), middle_fails);
    seed("all-truncated", with_line(ALL), mips, 968 + 4 * 32 + 4 * 8 + 6);
    seed("all-nothing-to-save", with_line(ALL), nothing_to_save);
    seed("all-in-subfolder", with_flags(IN_SUBFOLDER, 0, ALL), mips);

    // What stands around the run.
    seed("input-missing", with_around(surroundings::input_missing), mips);
    seed("input-folder", with_around(surroundings::input_is_folder), mips);
    seed("input-pipe", with_around(surroundings::input_is_pipe), mips);
    seed("input-pipe-short", with_around(surroundings::input_is_pipe), mips, 900);
    seed("input-pipe-nothing-to-save", with_around(surroundings::input_is_pipe), nothing_to_save);
    seed("longer-output", with_around(surroundings::longer_file), blocks);
    seed("same-length-output", with_around(surroundings::same_length_file), blocks);
    seed("output-folder", merged(with_around(surroundings::folder)), mips);
    // The folder made at -o's file name turns it into a folder to write into.
    seed("folder-at-output-file", with_around(surroundings::folder, TO_FILE), mips);
    seed("full-device", with_around(surroundings::link_to_full_device), blocks);
    seed("full-device-merged", merged(with_around(surroundings::link_to_full_device)), mips);
    seed("symlink-to-input", with_around(surroundings::symlink_to_input), mips);
    seed("hard-link-to-input", with_around(surroundings::hard_link_to_input, TO_FILE), mips);
    seed("copy-of-input", with_around(surroundings::copy_of_input), mips);
    seed("copy-of-input-all", with_around(surroundings::copy_of_input, ALL), mips);
    seed("stdout-onto-output", with_around(surroundings::stdout_onto_output), blocks);
    seed("stdout-onto-output-file", with_around(surroundings::stdout_onto_output, TO_FILE), mips);
    seed("stdout-onto-output-fails", with_around(surroundings::stdout_onto_output), mips, 968 + 20);
    seed("stdout-abandoned", with_around(surroundings::stdout_abandoned), blocks);
    seed("help-abandoned", with_around(surroundings::stdout_abandoned, HELP), m32_texture{}, 0);
    seed("version-abandoned", with_around(surroundings::stdout_abandoned, VERSION), m32_texture{}, 0);

    // File-size limits in the header, in a pixel block, in the footer, at
    // the end exactly, and before pixels that run out.
    seed("limit-zero", with_flags(LIMITED, 0), blocks);
    seed("limit-in-header", with_flags(LIMITED, 10), blocks);
    seed("limit-in-pixels", with_flags(LIMITED, 18 + 4 * 21 + 3), blocks);
    seed("limit-in-footer", with_flags(LIMITED, blocks_tga - 9), blocks);
    seed("limit-at-the-end", with_flags(LIMITED, blocks_tga), blocks);
    seed("limit-before-short-pixels", with_flags(LIMITED, 18 + 4 * 5), blocks, 968 + 4 * 40);
    seed("limit-all", with_flags(LIMITED, 100, ALL), mips);
    // The surroundings at a later output of --all (the third, of four), and
    // the near copies, links and folders of links.
    run at_third = with_around(surroundings::hard_link_to_input, ALL);
    at_third.at_output = 2;
    seed("hard-link-at-a-later-output", at_third, mips);
    run copy_at_second = with_around(surroundings::copy_of_input, ALL_TO_FOLDER);
    copy_at_second.at_output = 1;
    seed("copy-at-a-later-output", copy_at_second, mips);
    seed("header-then-more", with_around(surroundings::header_then_more), mips);
    seed("header-then-less", with_around(surroundings::header_then_less, TO_FILE), mips);
    seed("near-copy-in-header", with_around(surroundings::near_copy), mips);
    run near_after = with_around(surroundings::near_copy);
    near_after.limit = 0x80;
    seed("near-copy-after-header", near_after, mips);
    run near_blocks = with_around(surroundings::near_copy, TO_FILE);
    near_blocks.limit = 0x80 | 100;
    seed("near-copy-in-pixels", near_blocks, blocks);
    seed("link-to-folder-as-o", with_around(surroundings::link_to_folder, TO_FILE), mips);
    seed("link-to-folder-at-output", with_around(surroundings::link_to_folder), mips);
    seed("link-to-folder-in-out", with_around(surroundings::link_to_folder, TO_FOLDER), mips);
    seed("parent-link-to-folder", with_around(surroundings::parent_link_to_folder, TO_FOLDER), mips);
    seed("parent-link-all-subfolder", with_flags(IN_SUBFOLDER, 0, ALL), mips);
    run parent_sub = with_flags(IN_SUBFOLDER, 0, ALL);
    parent_sub.around = surroundings::parent_link_to_folder;
    seed("parent-link-texture-in-subfolder", parent_sub, mips);

    // Command lines of words from the input: values that differ when given
    // twice, values that look like options, the current folder, a folder
    // that is not there, and the input named another way.
    seed("words-o-twice", with_words({"-o", "out", "-o", "sub", TEXTURE_WORD}), mips);
    seed("words-o-dot", with_words({TEXTURE_WORD, "-o", "."}), mips);
    seed("words-o-option-value", with_words({"-o", "-q", TEXTURE_WORD}), mips);
    seed("words-o-missing-folder", with_words({"-o", "x/", TEXTURE_WORD}), mips);
    seed("words-o-the-input", with_words({"-o", "./a.m32", "a.m32"}, "a"), mips);
    seed("words-all-o-file", with_words({"--all", "-o", "x", TEXTURE_WORD}), mips);
    seed("words-index-after-dashes", with_words({"--", TEXTURE_WORD, INDEX_WORD}, "ab", "-o"), mips);
    seed("words-texture-missing", with_words({"b.m32"}), mips);
    // --json: every kind of text and float the header can hold.
    m32_texture fields = pattern_texture(8, 4, true);
    fields.name = "\xc3\xa9t\xc3\xa9 \"q\\\x01";
    fields.altname = std::string("a\0b", 3);
    fields.damagename = "\xed\xa0\x80";
    fields.dt_name = std::string(128, 'x');
    fields.flags = INT32_MIN;
    const auto bits = [](std::uint32_t b) {
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    };
    fields.scale_x = bits(0x80000000);
    fields.scale_y = 0.1f;
    fields.dt_u = bits(0x7fc00001);
    fields.dt_v = bits(0xff800000);
    fields.dt_scale_y = bits(1);
    fields.extra[71] = 0xAB;
    seed("words-json", with_words({"--json", TEXTURE_WORD}), fields);
    seed("words-json-with-an-option", with_words({"--json", "-q", TEXTURE_WORD}), fields);
    seed("words-json-texture-missing", with_words({"--json", "b.m32"}), fields);
    // --set: fields changed in place and into -o's file, and refused.
    seed("words-set-name", with_words({"--set", "name=ab", TEXTURE_WORD}), fields);
    seed("words-set-twice-into-a-file", with_words({"--set", "flags=9", "--set", "dt_u=-0", "-o", "new.m32", TEXTURE_WORD}),
         fields);
    seed("words-set-unknown-field", with_words({"--set", "flag=1", TEXTURE_WORD}), fields);
    seed("words-set-wrong-value", with_words({"--set", "dt_v=x", TEXTURE_WORD}), fields);
    seed("words-set-with-an-index", with_words({"--set", "value=3", TEXTURE_WORD, INDEX_WORD}, "ab", "1"), fields);
    // Surroundings meant for an output that names no file: -o's empty
    // value once made them go at the run folder itself.
    run empty_output = with_words({1, "", TEXTURE_WORD}, "");
    empty_output.flags |= IN_SUBFOLDER | MERGED | LIMITED;
    empty_output.around = surroundings::link_to_full_device;
    seed("words-empty-output-with-surroundings", empty_output, mips);

    // Replacements: every form of TGA into the 8 x 4 image, its refusals,
    // where the result goes, the mip chain and --all.
    const std::vector<unsigned char> base = runs_of_three(8, 4);
    const struct {
        const char* name;
        tga_layout layout;
    } forms[] = {
        {"replace-top", {2, 32, 0x28}},           {"replace-bottom", {2, 32, 0x08}},
        {"replace-right-to-left", {2, 32, 0x18}}, {"replace-top-right", {2, 32, 0x30}},
        {"replace-24", {2, 24, 0x00}},            {"replace-rle-24", {10, 24, 0x00}},
        {"replace-rle-32-top", {10, 32, 0x28}},   {"replace-grey", {3, 8, 0x20}},
        {"replace-grey-alpha-rle", {11, 16, 0x00}}, {"replace-mapped", {1, 8, 0x20, 24, 3}},
        {"replace-mapped-32-rle", {9, 8, 0x00, 32, 0}},
        {"replace-16", {2, 16, 0x20}},            {"replace-16-alpha-bit-rle", {10, 16, 0x01}},
        {"replace-15-right-to-left", {2, 15, 0x10}}, {"replace-mapped-16-alpha-bit", {1, 8, 0x21, 16, 2}},
        {"replace-mapped-15-rle", {9, 8, 0x00, 15, 0}}, {"replace-grey-alpha-16", {3, 16, 0x20}},
    };
    for (const auto& f : forms)
        seed(f.name, replacing(NAME_ONLY, tga_file(8, 4, base, f.layout)), mips);
    // Rows two pixels wide, so that a block of the fuzz build's 16 pixels
    // holds eight of them, and 20 wide, so that each is read in two
    // parts: in each order a TGA may give them.
    const m32_texture narrow = pattern_texture(2, 6, false);
    const m32_texture wide = pattern_texture(20, 3, false);
    for (const auto& [name, descriptor] : {std::pair{"right-to-left", 0x18}, std::pair{"bottom-up", 0x08},
                                           std::pair{"top-right", 0x30}, std::pair{"top", 0x28}}) {
        struct sides {
            const char* shape;
            unsigned width, height;
            const m32_texture* texture;
        };
        for (const auto& [shape, width, height, texture] : {sides{"narrow", 2, 6, &narrow}, sides{"wide", 20, 3, &wide}}) {
            const std::string stem = std::string("replace-") + shape + "-" + name;
            const auto pixels = runs_of_three(width, height);
            const auto side = [](unsigned v) { return static_cast<std::uint16_t>(v); };
            seed(stem, replacing(NAME_ONLY, tga_file(side(width), side(height), pixels, {2, 32, static_cast<unsigned char>(descriptor)})),
                 *texture);
            seed(stem + "-rle-24",
                 replacing(NAME_ONLY, tga_file(side(width), side(height), pixels,
                                               {10, 24, static_cast<unsigned char>(descriptor & 0x30)})),
                 *texture);
        }
    }
    seed("replace-wide-grey", replacing(NAME_ONLY, tga_file(20, 3, runs_of_three(20, 3), {3, 8, 0x20})), wide);
    seed("wide-to-png", with_words({"-f", "png", TEXTURE_WORD}), wide);
    seed("wide", with_line(NAME_ONLY), wide);
    const std::vector<unsigned char> top = tga_file(8, 4, base, {2, 32, 0x28});
    std::vector<unsigned char> truncated = top;
    truncated.resize(truncated.size() - 5);
    std::vector<unsigned char> too_deep = top;
    too_deep[16] = 16;
    std::vector<unsigned char> long_run = tga_file(8, 4, base, {10, 32, 0x28});
    long_run[18] = 0xFF;
    std::vector<unsigned char> past_map = tga_file(8, 4, base, {1, 8, 0x20, 24, 3});
    past_map.back() = 0;
    // Colour maps beside true-colour and grey pixels, which no pixel uses:
    // entries of each size, to be skipped whole.
    const auto with_unused_map = [](std::vector<unsigned char> tga, unsigned entries, unsigned char entry_bits) {
        tga[1] = 1;
        tga[3] = 1;
        tga[5] = static_cast<unsigned char>(entries);
        tga[7] = entry_bits;
        tga.insert(tga.begin() + 18 + tga[0], entries * ((entry_bits + 7u) / 8u), 0x5A);
        return tga;
    };
    seed("replace-true-colour-unused-map-24", replacing(NAME_ONLY, with_unused_map(top, 5, 24)), mips);
    seed("replace-true-colour-unused-map-15-rle",
         replacing(NAME_ONLY, with_unused_map(tga_file(8, 4, base, {10, 24, 0x00}), 3, 15)), mips);
    seed("replace-grey-unused-map-32",
         replacing(NAME_ONLY, with_unused_map(tga_file(8, 4, base, {3, 8, 0x20}), 2, 32)), mips);
    m32_texture overlapping = mips;
    overlapping.offset[0] = 900;
    m32_texture short_texture = mips;
    short_texture.offset[0] = 968 + 4 * 44 - 8;
    // PNG edits, which the program tells by their signature: a form of each
    // colour type, Adam7, several IDAT chunks, and one cut short.
    const std::vector<unsigned char> rgba = runs_of_three(8, 4);
    std::vector<std::uint16_t> samples(rgba.begin(), rgba.end()), grey, indices;
    std::vector<std::array<unsigned char, 4>> palette;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        grey.push_back(rgba[i]);
        indices.push_back(static_cast<std::uint16_t>(i / 12 % 5));
    }
    for (unsigned char k = 0; k < 5; ++k)
        palette.push_back({static_cast<unsigned char>(40 * k), 9, 7, static_cast<unsigned char>(255 - k)});
    png_form rgba_png;
    png_form interlaced = rgba_png;
    interlaced.interlaced = true;
    interlaced.filter = 5;
    interlaced.idat_size = 9;
    png_form grey_png;
    grey_png.colour_type = 0;
    grey_png.transparency = true;
    grey_png.key = {grey[0], 0, 0};
    png_form palette_png;
    palette_png.colour_type = 3;
    palette_png.depth = 4;
    palette_png.transparency = true;
    palette_png.ancillary = true;
    std::vector<unsigned char> cut_png = png_file_bytes(8, 4, samples, rgba_png);
    cut_png.resize(cut_png.size() - 20);
    seed("replace-png", replacing(NAME_ONLY, png_file_bytes(8, 4, samples, rgba_png)), mips);
    const std::vector<unsigned char> wide_rgba = runs_of_three(20, 3);
    const std::vector<std::uint16_t> wide_samples(wide_rgba.begin(), wide_rgba.end());
    seed("replace-png-wide", replacing(NAME_ONLY, png_file_bytes(20, 3, wide_samples, rgba_png)), wide);
    seed("replace-png-wide-adam7", replacing(NAME_ONLY, png_file_bytes(20, 3, wide_samples, interlaced)), wide);
    seed("replace-png-adam7", replacing(NAME_ONLY, png_file_bytes(8, 4, samples, interlaced)), mips);
    seed("replace-png-grey-key", replacing(NAME_ONLY, png_file_bytes(8, 4, grey, grey_png)), mips);
    seed("replace-png-palette", replacing(NAME_ONLY, png_file_bytes(8, 4, indices, palette_png, palette)), mips);
    seed("replace-png-cut", replacing(NAME_ONLY, cut_png), mips);
    // 16-bit samples, rounded to 8; a palette index past the palette; a text
    // chunk whose CRC is wrong.
    png_form wide_png;
    wide_png.depth = 16;
    std::vector<std::uint16_t> wide_samples16;
    for (std::size_t i = 0; i < samples.size(); ++i)
        wide_samples16.push_back(static_cast<std::uint16_t>(samples[i] * 257 + (i % 3 == 0 ? 128 : 0)));
    seed("replace-png-16-bit", replacing(NAME_ONLY, png_file_bytes(8, 4, wide_samples16, wide_png)), mips);
    std::vector<std::uint16_t> past = indices;
    past[5] = 5;
    seed("replace-png-palette-index-past", replacing(NAME_ONLY, png_file_bytes(8, 4, past, palette_png, palette)), mips);
    std::vector<unsigned char> bad_text = png_file_bytes(8, 4, indices, palette_png, palette);
    const auto text = std::search(bad_text.begin(), bad_text.end(), std::begin("tEXt"), std::end("tEXt") - 1);
    const std::size_t text_length = std::size_t{text[-1]} | std::size_t{text[-2]} << 8;
    text[static_cast<long>(4 + text_length)] ^= 1;
    seed("replace-png-text-crc", replacing(NAME_ONLY, bad_text), mips);
    seed("replace-png-wrong-size", replacing(NAME_ONLY, png_file_bytes(4, 8, samples, rgba_png)), mips);
    seed("words-format-png", with_words({"-f", "png", TEXTURE_WORD}), mips);
    seed("words-png-name", with_words({"-o", "x.PNG", TEXTURE_WORD}), mips);
    seed("words-all-format-png", with_words({"--all", "-f", "png", TEXTURE_WORD}), mips);
    seed("words-format-unknown", with_words({"-f", "gif", TEXTURE_WORD}), mips);
    // Ramps and edges, which PNG's average and paeth filters suit, with
    // the ties between paeth's neighbours that its order settles.
    m32_texture ramps;
    std::vector<unsigned char> ramp_pixels;
    for (unsigned y = 0; y < 12; ++y)
        for (unsigned x = 0; x < 10; ++x)
            for (unsigned k = 0; k < 4; ++k)
                ramp_pixels.push_back(static_cast<unsigned char>((x + y) % 6 < 3 ? x * 3 + y * 5 + k : y * 11 + k));
    ramps.add_image(0, 10, 12, ramp_pixels);
    seed("words-format-png-ramps", with_words({"-f", "png", TEXTURE_WORD}), ramps);
    seed("replace-wrong-size", replacing(NAME_ONLY, tga_file(4, 2, runs_of_three(4, 2), {2, 32, 0x28})), mips);
    seed("replace-truncated", replacing(NAME_ONLY, truncated), mips);
    seed("replace-too-deep", replacing(NAME_ONLY, too_deep), mips);
    seed("replace-long-run", replacing(NAME_ONLY, long_run), mips);
    seed("replace-past-map", replacing(NAME_ONLY, past_map), mips);
    seed("replace-overlaps-header", replacing(NAME_ONLY, top), overlapping);
    seed("replace-past-end", replacing(NAME_ONLY, top), short_texture);
    seed("replace-index", replacing(WITH_INDEX, tga_file(4, 2, runs_of_three(4, 2), {10, 24, 0x00})), mips);
    seed("replace-nothing", replacing(WITH_INDEX, top), nothing_to_save);
    seed("replace-to-folder", replacing(REPLACE_TO_FOLDER, top), mips);
    // -o FOLDER keeps the texture's own extension, in its own case.
    run upper_to_folder = replacing(REPLACE_TO_FOLDER, top);
    upper_to_folder.extension = UPPER_M;
    seed("replace-upper-case-to-folder", upper_to_folder, mips);
    seed("replace-to-file", replacing(REPLACE_TO_FILE | OPTIONS_LAST, top), mips);
    seed("replace-mips", replacing(REPLACE_MIPS, tga_file(8, 4, base, {10, 32, 0x08})), mips);
    seed("replace-mips-odd", replacing(REPLACE_MIPS_TO_FOLDER, tga_file(8, 4, base, {2, 24, 0x20})), blocks);
    // A chain of odd sides, whose last column and row each level leaves out.
    m32_texture odd_chain;
    odd_chain.add_image(0, 7, 5, test_pattern(7, 5, 1));
    odd_chain.add_image(1, 3, 2, test_pattern(3, 2, 2));
    odd_chain.add_image(2, 1, 1, test_pattern(1, 1, 3));
    seed("replace-mips-odd-sides", replacing(REPLACE_MIPS, tga_file(7, 5, runs_of_three(7, 5), {2, 32, 0x28})),
         odd_chain);
    seed("replace-all-mips-odd-sides", replacing(REPLACE_ALL_MIPS, tga_file(7, 5, runs_of_three(7, 5), {2, 24, 0x00}), 1),
         odd_chain);
    seed("replace-all", replacing(REPLACE_ALL, top, 1), mips);
    seed("replace-all-wrong-size", replacing(REPLACE_ALL, top, 3), mips);
    seed("replace-all-none", replacing(REPLACE_ALL, top, 0), mips);
    seed("replace-all-to-file", replacing(REPLACE_ALL_TO_FILE, top, 1, IN_SUBFOLDER), mips);
    seed("replace-all-mips", replacing(REPLACE_ALL_MIPS, top, 1), mips);
    // The levels in linear light, alone and keeping an alpha test's
    // coverage (byte 4), for one image and for --all's files.
    seed("replace-mips-srgb", replacing(REPLACE_MIPS, top, 0, LIMITED), mips);
    seed("replace-mips-srgb-coverage", replacing(REPLACE_MIPS, top, 128 << 8, LIMITED), mips);
    seed("replace-all-mips-srgb-coverage", replacing(REPLACE_ALL_MIPS, top, 1 | 200 << 8, LIMITED), mips);
    // Two images on the same bytes, and on bytes one pixel apart: one file
    // agrees with itself there, and then it does not.
    m32_texture shared = mips;
    shared.width[2] = shared.width[0];
    shared.height[2] = shared.height[0];
    shared.offset[2] = shared.offset[0];
    seed("replace-all-shared-bytes", replacing(REPLACE_ALL, top, 5), shared);
    const m32_texture shared_for_read_back = shared;
    shared.offset[2] += 4;
    seed("replace-all-shifted-bytes", replacing(REPLACE_ALL, top, 5), shared);
    run empty_stem = replacing(REPLACE_ALL, top, 1, IN_SUBFOLDER);
    empty_stem.stem = "";
    seed("replace-all-empty-stem", empty_stem, mips);
    seed("replace-twice", replacing(NAME_ONLY, top, 0, OPTIONS_TWICE), mips);
    // --resize comes as the index's text: a TGA of twice the size, alone,
    // with the mip chain, and for --all's files.
    const std::vector<unsigned char> twice = tga_file(16, 8, runs_of_three(16, 8), {2, 32, 0x28});
    for (const auto& [name, line] : {std::pair{"replace-resize", WITH_INDEX}, std::pair{"replace-resize-mips", static_cast<unsigned char>(REPLACE_MIPS | WITH_INDEX)},
                                     std::pair{"replace-resize-all", static_cast<unsigned char>(REPLACE_ALL | WITH_INDEX)}}) {
        run r = replacing(line, twice, 1);
        r.index = "--resize";
        seed(name, r, mips);
    }
    // An odd height, whose chain rounds down at each level.
    run odd_height = replacing(static_cast<unsigned char>(REPLACE_MIPS | WITH_INDEX),
                               tga_file(16, 9, runs_of_three(16, 9), {2, 32, 0x28}), 1);
    odd_height.index = "--resize";
    seed("replace-resize-mips-odd-height", odd_height, mips);
    // An export whose level 1 is unedited while the file for level 0 took
    // another size: the same file stands for both, and holds level 1's
    // pixels, so that level is rebuilt.
    m32_texture unedited_level;
    unedited_level.add_image(0, 32, 16, runs_of_three(32, 16));
    unedited_level.add_image(1, 16, 8, runs_of_three(16, 8));
    unedited_level.add_image(2, 8, 4, runs_of_three(8, 4));
    run unedited = replacing(static_cast<unsigned char>(REPLACE_ALL_MIPS | WITH_INDEX), twice, 3);
    unedited.index = "--resize";
    seed("replace-resize-all-mips-unedited-level", unedited, unedited_level);
    m32_texture shared_resize = mips;
    shared_resize.offset[1] = shared_resize.offset[0] + 16;
    run overlapping_resize = replacing(WITH_INDEX, twice);
    overlapping_resize.index = "--resize";
    seed("replace-resize-overlapping", overlapping_resize, shared_resize);
    seed("replace-merged", replacing(NAME_ONLY, truncated, 0, MERGED), mips);
    // Textures of other modes: one that keeps its set-ID bits, in place and
    // with --mips; one that is write-protected, and refused.
    seed("replace-set-id-texture", replacing(NAME_ONLY, top, 0, 2 << MODE_SHIFT), mips);
    seed("replace-set-id-texture-mips", replacing(REPLACE_MIPS, top, 0, 2 << MODE_SHIFT), mips);
    seed("replace-owner-only-texture-elsewhere", replacing(REPLACE_TO_FILE, top, 0, 1 << MODE_SHIFT), mips);
    seed("replace-write-protected-texture", replacing(NAME_ONLY, top, 0, 3 << MODE_SHIFT), mips);
    // Words that name other files than the set-up's: a TGA called --all,
    // which is not there; a folder as the TGA; the TGA as the destination;
    // --all's folder without the images' files. No spelt word is long
    // enough for "--replace": the index text gives it.
    const auto replacing_words = [&](std::initializer_list<word> words) {
        run r = with_words(words, "aa", "--replace");
        r.flags |= REPLACE;
        r.tga = top;
        r.limit = 1;
        return r;
    };
    seed("words-replace-missing-tga", replacing_words({TEXTURE_WORD, INDEX_WORD, 2}), mips);
    seed("words-replace-folder-tga", replacing_words({TEXTURE_WORD, INDEX_WORD, "out"}), mips);
    seed("words-replace-onto-tga", replacing_words({TEXTURE_WORD, INDEX_WORD, "e.tga", "-o", "e.tga"}), mips);
    seed("words-replace-all-other-folder", replacing_words({"--all", INDEX_WORD, "out", TEXTURE_WORD}), mips);
    seed("words-replace-empty-output", replacing_words({TEXTURE_WORD, INDEX_WORD, "e.tga", "-o", ""}), mips);
    seed("words-replace-missing-destination-folder",
         replacing_words({TEXTURE_WORD, INDEX_WORD, "e.tga", "-o", "x/y.m32"}), mips);
    run missing = replacing(NAME_ONLY, top);
    missing.around = surroundings::input_missing;
    seed("replace-input-missing", missing, mips);
    // What stands at the destination: -o's file, and the texture's own
    // name for the links to a file; run from away/ too, where a relative
    // link resolved from the current folder would go astray.
    const auto placed = [&](unsigned char line, unsigned char place, unsigned char failure = 0,
                            unsigned char occurrence = 0) {
        run r = replacing(line, top);
        r.place = place;
        r.failure = failure;
        r.occurrence = occurrence;
        return r;
    };
    for (unsigned kind = 1; kind < static_cast<unsigned>(destination_kind::count); ++kind) {
        const std::string name = "replace-destination-" + std::to_string(kind);
        seed(name, placed(REPLACE_TO_FILE, static_cast<unsigned char>(kind)), mips);
        seed(name + "-away", placed(REPLACE_TO_FILE, static_cast<unsigned char>(kind | AWAY)), mips);
        seed(name + "-in-subfolder", [&] {
            run r = placed(REPLACE_TO_FOLDER, static_cast<unsigned char>(kind));
            r.flags |= IN_SUBFOLDER;
            return r;
        }(), mips);
    }
    for (const destination_kind kind : {destination_kind::absolute_link, destination_kind::relative_link,
                                        destination_kind::link_chain}) {
        run r = placed(REPLACE_MIPS, static_cast<unsigned char>(kind));
        r.flags |= IN_SUBFOLDER;
        seed("replace-texture-as-link-" + std::to_string(static_cast<unsigned>(kind)), r, mips);
        r.place |= AWAY;
        seed("replace-texture-as-link-away-" + std::to_string(static_cast<unsigned>(kind)), r, mips);
    }
    seed("replace-away", placed(REPLACE_ALL, AWAY), mips);
    seed("replace-onto-texture", placed(NAME_ONLY, STDOUT_ONTO_TEXTURE), mips);
    for (unsigned owner = 1; owner < 4; ++owner)
        seed("replace-owner-" + std::to_string(owner),
             placed(REPLACE_MIPS, static_cast<unsigned char>(owner << OWNER_SHIFT | static_cast<unsigned>(destination_kind::near_copy)), WITH_ATTRIBUTE),
             mips);
    // Each call made to fail, the first and a later one; in place and
    // with --mips to a near-copy; the copy through a buffer.
    for (unsigned call = 1; call < static_cast<unsigned>(failing_call::count); ++call) {
        const std::string name = "replace-failing-" + std::to_string(call);
        seed(name, placed(NAME_ONLY, 2 << OWNER_SHIFT, static_cast<unsigned char>(call | WITH_ATTRIBUTE)), mips);
        seed(name + "-copied-through-a-buffer",
             placed(REPLACE_MIPS_TO_FOLDER, static_cast<unsigned char>(destination_kind::near_copy),
                    static_cast<unsigned char>(call | NO_KERNEL_COPY)),
             mips);
        seed(name + "-later", placed(REPLACE_MIPS, 0, static_cast<unsigned char>(call | NO_KERNEL_COPY), 2), mips);
    }
    seed("replace-all-failing-read", placed(REPLACE_ALL, 0, static_cast<unsigned char>(failing_call::read_stream), 3),
         mips);
    run two_spellings = placed(REPLACE_ALL, 0, SECOND_SPELLING);
    two_spellings.limit = 1;
    seed("replace-all-two-spellings", two_spellings, mips);
    // The new file read back where a second image shares the first's bytes.
    run read_back = placed(REPLACE_ALL, 0, static_cast<unsigned char>(failing_call::read_at));
    read_back.limit = 5;
    seed("replace-all-failing-read-back", read_back, shared_for_read_back);
    // New textures, in words of the second list: from a TGA and a PNG,
    // with the chain and its options, over a file and with -y, from --all's
    // folder, with a field, where each call fails, and at each thing that
    // may stand at the new name.
    const auto more = [](const char* text) {
        const auto* found = std::find_if(std::begin(MORE_WORDS), std::end(MORE_WORDS),
                                         [text](const char* w) { return std::string_view(w) == text; });
        return word(static_cast<unsigned char>(found - std::begin(MORE_WORDS)));
    };
    const auto creating = [&](std::initializer_list<word> words, const std::vector<unsigned char>& image = {}) {
        run r = with_words(words, "aa");
        r.line = MORE_LISTED;
        r.flags |= REPLACE;
        r.tga = image.empty() ? top : image;
        r.limit = 5;
        return r;
    };
    const word create = more("--create"), new_m32 = more("new.m32"), e_tga = more("e.tga");
    seed("create-from-tga", creating({create, new_m32, e_tga}), mips);
    seed("create-from-png", creating({create, new_m32, e_tga}, png_file_bytes(8, 4, samples, rgba_png)), mips);
    seed("create-from-png-palette", creating({create, new_m32, e_tga}, png_file_bytes(8, 4, indices, palette_png, palette)),
         mips);
    seed("create-from-a-cut-png", creating({create, new_m32, e_tga}, cut_png), mips);
    seed("create-mips", creating({create, new_m32, more("--mips"), e_tga}), mips);
    seed("create-mips-from-an-odd-size", creating({create, new_m32, more("--mips"), e_tga}, tga_file(5, 3, runs_of_three(5, 3), {2, 32, 0x28})),
         mips);
    seed("create-mips-srgb-coverage",
         creating({create, new_m32, more("--mips"), more("--srgb"), more("--keep-coverage"), more("128"), e_tga}), mips);
    const word kaiser_filter = more("--mip-filter"), kaiser = more("kaiser");
    seed("create-mips-kaiser", creating({create, new_m32, more("--mips"), kaiser_filter, kaiser, e_tga}), mips);
    seed("create-mips-kaiser-srgb-from-an-odd-size",
         creating({create, new_m32, more("--mips"), more("--srgb"), kaiser_filter, kaiser, e_tga},
                  tga_file(5, 3, runs_of_three(5, 3), {2, 32, 0x28})),
         mips);
    seed("create-mips-kaiser-coverage",
         creating({create, new_m32, more("--mips"), kaiser_filter, kaiser, more("--keep-coverage"), more("128"), e_tga}),
         mips);
    seed("create-mips-box", creating({create, new_m32, more("--mips"), kaiser_filter, "box", e_tga}), mips);
    seed("create-kaiser-without-mips", creating({create, new_m32, kaiser_filter, kaiser, e_tga}), mips);
    seed("create-mips-unknown-filter", creating({create, new_m32, more("--mips"), kaiser_filter, "lanczos", e_tga}), mips);
    run replace_kaiser = creating({MORE_TEXTURE_WORD, MORE_INDEX_WORD, e_tga, more("--mips"), kaiser_filter, kaiser});
    replace_kaiser.index = "--replace";
    seed("replace-mips-kaiser", replace_kaiser, mips);
    seed("create-over-the-texture", creating({create, MORE_TEXTURE_WORD, e_tga}), mips);
    seed("create-over-the-texture-given-y", creating({create, MORE_TEXTURE_WORD, more("-y"), e_tga}), mips);
    seed("create-with-fields", creating({create, new_m32, more("--set"), "value=3", more("--set"), "name=x", e_tga}), mips);
    seed("create-with-a-wrong-field", creating({create, new_m32, more("--set"), "flags=x", e_tga}), mips);
    seed("create-wrong-name", creating({create, "n.tga", e_tga}), mips);
    run from_folder = creating({more("--all"), create, "aa.m32", more("tga")});
    from_folder.flags |= IN_SUBFOLDER;
    seed("create-all", from_folder, mips);
    from_folder.failure = SECOND_SPELLING;
    seed("create-all-two-spellings", from_folder, mips);
    seed("create-all-none", creating({more("--all"), create, new_m32, more("tga/")}), mips);
    seed("create-all-with-mips", creating({more("--all"), create, new_m32, more("--mips"), more("tga")}), mips);
    for (unsigned kind = 1; kind < static_cast<unsigned>(destination_kind::count); ++kind) {
        run r = creating({create, new_m32, more("-y"), e_tga});
        r.place = static_cast<unsigned char>(kind);
        seed("create-destination-" + std::to_string(kind), r, mips);
    }
    for (unsigned call = 1; call < static_cast<unsigned>(failing_call::count); ++call) {
        run r = creating({create, MORE_TEXTURE_WORD, more("-y"), more("--mips"), e_tga});
        r.place = 2 << OWNER_SHIFT;
        r.failure = static_cast<unsigned char>(call | WITH_ATTRIBUTE);
        seed("create-failing-" + std::to_string(call), r, mips);
        run later = creating({more("--mips"), more("--keep-coverage"), more("128"), create, new_m32, e_tga});
        later.failure = static_cast<unsigned char>(call | NO_KERNEL_COPY);
        later.occurrence = 1;
        seed("create-failing-" + std::to_string(call) + "-later", later, mips);
    }
    if (!seed.ok) {
        std::fputs("make_seeds: cannot write the corpus\n", stderr);
        return 1;
    }
    return 0;
}

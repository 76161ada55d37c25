#pragma once

#include "call_failures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The fuzzer's input layout, for the harness, its mutator and the seed
// maker alike:
//   byte 0    the command line
//               bits 0-1  arguments that are not options: 0 the name; 1 the
//                         name and the index; 2 none; 3 the name, the index
//                         and "x"
//               bits 2-4  options: 0 none; 1 -o FOLDER; 2 --output FOLDER/;
//                         3 -o FILE; 4 -o followed by the texture's own name;
//                         5 --all; 6 --all -o FOLDER; 7 --all -o FILE
//               bit 5     the options after the other arguments
//               bit 6     "--" just before the other arguments
//               bit 7     one word alone instead, by bits 0-2: --help, -h,
//                         --version, --all, -o, --, --output, -O
//   byte 1    the surroundings: the kind, byte 1 mod their count; which
//             output of the run they stand at, the rest of byte 1 divided
//             by that count, modulo the outputs' count
//   byte 2    bit 0: standard output and standard error in one file
//             bit 1: a file-size limit of bytes 3-4 during the run; for a
//                    replacement, --srgb, and --keep-coverage with byte 4's
//                    alpha where that is not 0
//             bit 2: the texture in a subfolder
//             bit 3: the options given twice, the second time with other
//                    values
//             bit 4: a replacement (see below) instead of a conversion
//             bit 5: the command line is words from the input (see below)
//                    instead of byte 0's
//             bits 6-7: the texture's mode, from TEXTURE_MODES: an ordinary
//                    one, one for the owner alone, set-user-ID and
//                    set-group-ID, or write-protected
//   bytes 3-4 the limit, little-endian; for a replacement with --all, the
//             images (bit i for image i) whose TGA file is in the folder
//   byte 5    the texture's file name: bits 0-2 the stem's length, its
//             characters following the index text; bits 3-4 the
//             extension's letter: m, M, n, N; bit 5 "," for its dot; bit 6
//             "4" for its 3; bit 7 "3" for its 2
//   byte 6    length n of the index text
//   n bytes   the index text (up to its first NUL, as an argument would be)
//   stem      one byte per character, its low 3 bits picking from "abAB.-_3"
//   for words only:
//   1 byte    the number of words, its low 3 bits
//   8 bytes   each word: a byte that picks one from a list, or begins one
//             spelt by the 7 after it: below 0x80 the byte
//             picks from LISTED_WORDS (from MORE_WORDS where byte 0's bit 0
//             is set, byte 0 having no other use with words), then the
//             texture's name, the index text and "x"; from 0x80 its low 3
//             bits are the length of a word spelt by the bytes after it
//   for a replacement only:
//   1 byte    where it runs: bits 0-3 what stands at the destination, from
//             destination_kind, modulo their count; bit 4 the run started
//             in the folder away/, the command line's names made to reach
//             up out of it (not with words); bit 5 standard output
//             appended onto the texture; bits 6-7 the owner of the texture
//             and of a file at the destination, from OWNERS
//   1 byte    a call made to fail: bits 0-4 which, from failing_call,
//             modulo their count; bit 5 the kernel's copy between files
//             missing, as on an older kernel; bit 6 an extended attribute
//             on the texture and on a file at the destination; bit 7 a
//             second file, spelt .TGA, for the first image --all may find
//   1 byte    which call of that kind fails, counting from 0
//   2 bytes   length n of the TGA file, little-endian
//   n bytes   the TGA file
//   rest      the M32 file
//
// A replacement takes byte 0's bits 2-4 as its options: 0 --replace e.tga;
// 1 the same with -o FOLDER; 2 with -o new.m32; 3 with --mips; 4 --all
// --replace tga/; 5 --all --replace tga -o new.m32; 6 --mips --replace
// e.tga -o FOLDER/; 7 --all --mips --replace tga. Only the surroundings that
// concern the input are kept, and no limit: the new texture is checked
// against this file's own decoding of the TGA.

// The fixed bytes.
constexpr std::size_t COMMAND_LINE_BYTE = 0;
constexpr std::size_t SURROUNDINGS_BYTE = 1;
constexpr std::size_t FLAGS_BYTE = 2;
constexpr std::size_t LIMIT_AT = 3;
constexpr std::size_t NAME_BYTE = 5;
constexpr std::size_t INDEX_LENGTH_BYTE = 6;
constexpr std::size_t FIXED_BYTES = 7;
constexpr std::size_t WORD_BYTES = 8;
// A replacement's bytes of where it runs and what fails.
constexpr std::size_t PLACE_BYTES = 3;

// The command-line byte.
constexpr unsigned char NAME_ONLY = 0;
constexpr unsigned char WITH_INDEX = 1;
constexpr unsigned char NO_ARGUMENTS = 2;
constexpr unsigned char THREE_ARGUMENTS = 3;
constexpr unsigned char ARGUMENT_BITS = 3;
constexpr int OPTIONS_SHIFT = 2;
constexpr unsigned char OPTION_BITS = 7;
constexpr unsigned char TO_FOLDER = 1 << OPTIONS_SHIFT;
constexpr unsigned char TO_FOLDER_SLASH = 2 << OPTIONS_SHIFT;
constexpr unsigned char TO_FILE = 3 << OPTIONS_SHIFT;
constexpr unsigned char TO_INPUT = 4 << OPTIONS_SHIFT;
constexpr unsigned char ALL = 5 << OPTIONS_SHIFT;
constexpr unsigned char ALL_TO_FOLDER = 6 << OPTIONS_SHIFT;
constexpr unsigned char ALL_TO_FILE = 7 << OPTIONS_SHIFT;
// A replacement's options, in place of the conversion's.
constexpr unsigned char REPLACE_TO_FOLDER = 1 << OPTIONS_SHIFT;
constexpr unsigned char REPLACE_TO_FILE = 2 << OPTIONS_SHIFT;
constexpr unsigned char REPLACE_MIPS = 3 << OPTIONS_SHIFT;
constexpr unsigned char REPLACE_ALL = 4 << OPTIONS_SHIFT;
constexpr unsigned char REPLACE_ALL_TO_FILE = 5 << OPTIONS_SHIFT;
constexpr unsigned char REPLACE_MIPS_TO_FOLDER = 6 << OPTIONS_SHIFT;
constexpr unsigned char REPLACE_ALL_MIPS = 7 << OPTIONS_SHIFT;
constexpr unsigned char OPTIONS_LAST = 0x20;
constexpr unsigned char END_OF_OPTIONS = 0x40;
constexpr unsigned char ONE_WORD = 0x80;
constexpr unsigned char ONE_WORD_BITS = 7;
// One word alone.
enum : unsigned char { HELP = ONE_WORD, SHORT_HELP, VERSION, ALL_ALONE, O_ALONE, DASHES_ALONE, OUTPUT_ALONE, CAPITAL_O };

// The flags byte.
constexpr unsigned char MERGED = 1;
constexpr unsigned char LIMITED = 2;
constexpr unsigned char IN_SUBFOLDER = 4;
constexpr unsigned char OPTIONS_TWICE = 8;
constexpr unsigned char REPLACE = 0x10;
constexpr unsigned char WORDS = 0x20;
constexpr int MODE_SHIFT = 6;
constexpr unsigned TEXTURE_MODES[4] = {0644, 0600, 06755, 0444};

// The name byte: the stem's length, and the extension's characters.
constexpr unsigned char STEM_LENGTH_BITS = 7;
constexpr unsigned char UPPER_M = 1 << 3;
constexpr unsigned char LETTER_N = 2 << 3;
constexpr unsigned char COMMA = 0x20;
constexpr unsigned char FOUR = 0x40;
constexpr unsigned char THREE = 0x80;
// The characters a stem's bytes pick from, by their low 3 bits.
constexpr const char* STEM_CHARACTERS = "abAB.-_3";

// The words byte: their number.
constexpr unsigned char WORD_COUNT_BITS = 7;
// A word's first byte from here on spells it.
constexpr unsigned char SPELT_WORD = 0x80;
constexpr unsigned char SPELT_LENGTH_BITS = 7;

// The words a listed word is: options, near misses, and names that the
// set-up makes; then come the texture's name, the index text and "x".
constexpr const char* LISTED_WORDS[] = {
    "-o", "--output", "--all", "--mips", "-q", "--quiet", "--", "--help", "-h", "--version",
    "out", "out/", "sub", "picked.tga", ".", "e.tga", "-O", "-all", "--Output", "-", "--o", "tga/",
};
// The second list: the words of new textures and their levels, most too
// long to spell.
constexpr const char* MORE_WORDS[] = {
    "--create", "-y", "--overwrite", "--mips", "--srgb", "--keep-coverage", "128", "new.m32", "e.tga", "tga/", "--set",
    "--all", "-q", "tga", "--mip-filter", "kaiser",
};
// Byte 0 with words: the second list.
constexpr unsigned char MORE_LISTED = 1;
enum : unsigned char {
    MORE_TEXTURE_WORD = sizeof MORE_WORDS / sizeof MORE_WORDS[0],
    MORE_INDEX_WORD,
    MORE_X_WORD,
};
enum : unsigned char {
    TEXTURE_WORD = sizeof LISTED_WORDS / sizeof LISTED_WORDS[0],
    INDEX_WORD,
    X_WORD,
};

// What stands around the run, byte 1 modulo their count.
enum class surroundings : unsigned char {
    nothing,
    longer_file,
    // As long as the input, but not its bytes.
    same_length_file,
    folder,
    link_to_full_device,
    symlink_to_input,
    hard_link_to_input,
    copy_of_input,
    input_missing,
    input_is_folder,
    // A pipe holding the file, reached through a symbolic link at the name.
    input_is_pipe,
    // Standard output goes to the output file, as `> wall.tga` sends it.
    stdout_onto_output,
    // Standard output is a pipe whose reader has gone.
    stdout_abandoned,
    // The input's bytes and then more, or fewer of them (but the whole
    // header): not the input.
    header_then_more,
    header_then_less,
    // As long as the input and the same but for one byte, which byte 3
    // picks: bit 7 set, byte 968 + the rest, after the header (which the
    // content rule takes for the input); clear, byte 967 - the rest.
    near_copy,
    // A symbolic link to a folder at the output name.
    link_to_folder,
    // The folders out/ and sub/ are symbolic links to folders.
    parent_link_to_folder,
    count
};

// What stands at a replacement's destination, where the set-up can put it
// (nothing stands there yet, and it is not the texture's name); where the
// destination is the texture itself, the link kinds make the texture's name
// that link, to the texture moved into real/.
enum class destination_kind : unsigned char {
    nothing,
    // Links to a file in real/ that holds the texture but for one byte.
    absolute_link,
    relative_link,
    // A relative link to a relative link to the file.
    link_chain,
    // A relative link to a name in real/ that nothing stands at.
    dangling_link,
    link_to_folder,
    folder,
    fifo,
    link_to_device,
    // The texture but for one byte.
    near_copy,
    hard_link_to_texture,
    link_to_texture,
    count
};

// Bits 6-7 of the place byte: the owner and group of the texture.
constexpr unsigned OWNERS[4][2] = {{0, 0}, {1000, 1000}, {0, 1000}, {1000, 0}};
constexpr int OWNER_SHIFT = 6;
constexpr unsigned char DESTINATION_BITS = 15;
constexpr unsigned char AWAY = 0x10;
constexpr unsigned char STDOUT_ONTO_TEXTURE = 0x20;
// The failure bytes.
constexpr unsigned char FAILING_CALL_BITS = 31;
constexpr unsigned char NO_KERNEL_COPY = 0x20;
constexpr unsigned char WITH_ATTRIBUTE = 0x40;
constexpr unsigned char SECOND_SPELLING = 0x80;

// Where each variable-length part of an input lies.
struct input_layout {
    std::size_t index_at, index_length;
    std::size_t stem_at, stem_length;
    std::size_t words_at, word_count; // WORD_BYTES each, the last maybe cut short
    std::size_t place_at; // the three bytes before the TGA file, as far as there
    std::size_t tga_at, tga_length;
    std::size_t file_at;
};

inline input_layout layout_of(const std::uint8_t* data, std::size_t size)
{
    input_layout l{};
    std::size_t at = FIXED_BYTES;
    l.index_at = at;
    l.index_length = std::min<std::size_t>(data[INDEX_LENGTH_BYTE], size - at);
    at += l.index_length;
    l.stem_at = at;
    l.stem_length = std::min<std::size_t>(data[NAME_BYTE] & STEM_LENGTH_BITS, size - at);
    at += l.stem_length;
    if (data[FLAGS_BYTE] & WORDS) {
        const std::size_t count = at < size ? data[at++] & WORD_COUNT_BITS : 0;
        l.words_at = at;
        l.word_count = std::min(count, (size - at + WORD_BYTES - 1) / WORD_BYTES);
        at = std::min(at + count * WORD_BYTES, size);
    }
    if (data[FLAGS_BYTE] & REPLACE) {
        l.place_at = at;
        at = std::min(at + PLACE_BYTES, size);
        const std::size_t length = at + 2 <= size ? static_cast<std::size_t>(data[at] | data[at + 1] << 8) : 0;
        at = std::min(at + 2, size);
        l.tga_at = at;
        l.tga_length = std::min(length, size - at);
        at += l.tga_length;
    }
    l.file_at = at;
    return l;
}


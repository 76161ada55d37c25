// The command line:
//
//   Quorvex [-q] [-o PATH | --output PATH] [-f FORMAT] [--all] [--] <m32 file> [index to save]
//   Quorvex --replace IMAGE [--mips] [--resize] [-o PATH] [--] <m32 file> [index]
//   Quorvex --all --replace FOLDER [--mips] [--resize] [-o PATH] [--] <m32 file>
//
// Options are exact words, anywhere among the arguments until "--"; every
// other argument is the texture's name, then the index. Without options
// this is the original two-argument command line, unchanged.
#pragma once

#include "heap_array.h"

#include <optional>
#include <string_view>

// A whole decimal number, an optional sign then digits and nothing else,
// whose value is 0..IMAGE_SLOT_COUNT-1. Anything else is empty.
std::optional<int> parse_image_index(std::string_view text);

// At least one character before an ".m32" extension, in any case.
bool is_m32_name(std::string_view name);

enum class command_line_status { convert, replace, help, version, syntax_error, wrong_index, wrong_filename };

// The files images are written to: TGA, or PNG with -f png or an -o file
// name ending in ".png" in any case.
enum class image_format { tga, png };

// What one run is asked to do. It points into the argument strings, which
// live as long as the process: taking the command line apart needs no
// memory, so it works in a process that can get none.
struct conversion_request {
    const char* texture;
    // AUTO_INDEX, or the image the user named.
    int index;
    // Every image, each to a file of its own.
    bool all;
    // Outputs named after the texture go into this folder: the texture's own
    // folder part (empty for the current folder), or -o's folder, which may
    // lack its trailing separator.
    std::string_view output_folder;
    // -o naming a file: the one output, under whatever name it has; or null.
    // When replacing without -o, the texture itself.
    const char* output_file;
    // --replace's TGA file, or with --all the folder of TGA files named as
    // --all names its outputs; null for a conversion.
    const char* replacement;
    // --mips: the mip chain below the replaced image is rebuilt from it;
    // with --all, below each image with a file, the levels without one.
    bool mips;
    // -q, --quiet: nothing on standard output, neither the listing nor the
    // progress lines.
    bool quiet;
    // --resize: a TGA may have another width and height than its image,
    // which is spliced in at its new size.
    bool resize;
    image_format format;
};

struct parsed_command_line {
    command_line_status status;
    conversion_request request;
};

// is_folder tells whether a path names an existing folder. The checks come
// in a fixed order: the shape of the arguments, then the index, then the
// file name.
parsed_command_line parse_command_line(int argc, const char* const* argv, bool (*is_folder)(const char*));

// The file that image index is written to: -o's file, or the texture's name
// with ".tga" or ".png" (or, for --all, "_<index>.tga" or "_<index>.png") in
// place of its extension, in
// the output folder. When replacing, the new texture's name: -o's file, or
// the texture's own file name in -o's folder, or the texture itself. Null
// when no memory can be had for it.
heap_array<char> make_output_name(const conversion_request& request, int index);

// With --all --replace: the file that holds image index, named as --all
// names its TGA outputs, in the replacement folder; the run looks for it
// under every case of the extension, and as ".png". Null when no memory can
// be had for it.
heap_array<char> make_replacement_name(const conversion_request& request, int index);

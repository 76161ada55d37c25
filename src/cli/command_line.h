// The command line:
//
//   Quorvex [-q] [-o PATH | --output PATH] [-f FORMAT] [--all] [--] <m32 file> [index to save]
//   Quorvex --replace IMAGE [--mips] [--resize] [-o PATH] [--] <m32 file> [index]
//   Quorvex --all --replace FOLDER [--mips] [--resize] [-o PATH] [--] <m32 file>
//   Quorvex --tree [--all] [-f FORMAT] [-j N] [-q] [-o DEST] [--] SOURCE
//   Quorvex --tree --replace EDITED [--mips] [--resize] [-j N] [-q] [-o DEST] [--] SOURCE
//   Quorvex --json [--] <m32 file>
//   Quorvex --set FIELD=VALUE [--set FIELD=VALUE ...] [-o FILE] [--] <m32 file>
//   Quorvex --header FILE.json [--set FIELD=VALUE ...] [-o FILE] [--] <m32 file>
//   Quorvex --create NEW.m32 [--mips] [--header FILE.json] [--set FIELD=VALUE ...] [-y] [--] IMAGE
//   Quorvex --all --create NEW.m32 [--header FILE.json] [--set FIELD=VALUE ...] [-y] [--] FOLDER
//
// Options may stand anywhere among the arguments until "--", in the forms
// getopt_long takes: --output PATH, --output=PATH, -o PATH, -oPATH, and
// short options run together (-qfpng). A word that begins with "-" and is
// no option is refused by name; "-" alone and negative numbers are not
// options. --help (-h) and --version win wherever they stand. Every other
// argument is the texture's name, then the index. Without options this is
// the original two-argument command line, unchanged.
#pragma once

#include "runs/conversion_request.h"

#include <optional>
#include <string_view>

// A whole decimal number, an optional sign then digits and nothing else,
// whose value is 0..IMAGE_SLOT_COUNT-1. Anything else is empty.
std::optional<int> parse_image_index(std::string_view text);

enum class command_line_status {
    convert,
    replace,
    tree,
    json,
    set,
    create,
    help,
    version,
    syntax_error,
    unknown_option,
    wrong_index,
    wrong_filename
};

struct parsed_command_line {
    command_line_status status;
    conversion_request request;
    // With unknown_option: the first word that gives no option.
    const char* unknown_option;
};

// is_folder tells whether a path names an existing folder. The checks come
// in a fixed order: the shape of the arguments, then the index, then the
// file name.
parsed_command_line parse_command_line(int argc, const char* const* argv, bool (*is_folder)(const char*));

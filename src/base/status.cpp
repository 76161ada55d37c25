/*
 * Turns a status into its one line of text and prints it as the end of a failed run. Both forms of
 * fail meet in the one that takes about: it looks the line up through message_of, then writes it
 * to standard error either as it stands or with about spliced in before the newline. The exit
 * status it returns is the same for every status, so a caller can return the call's result
 * directly.
 */
#include "base/status.h"

#include <cstdio>
#include <string_view>

const char* message_of(status s)
{
    // There is no default label, so a compiler that checks switches over enums can point out a
    // status added without a line here.
    switch (s) {
    case status::ok:
    // The empty string is what tells fail to print nothing, even when it is given something to
    // name.
    case status::interrupted:
        return "";
    case status::open_failure:
        return "File open error\n";
    case status::read_failure:
        return "File read error\n";
    case status::write_failure:
        return "File write error\n";
    case status::seek_failure:
        return "File seek error\n";
    case status::out_of_memory:
        return "Out of memory\n";
    case status::wrong_index:
        return "Wrong index specified\n";
    case status::wrong_filename:
        return "Wrong filename\n";
    case status::too_large_for_tga:
        return "Image too large for TGA\n";
    case status::too_large_for_png:
        return "Image too large for PNG\n";
    case status::wrong_image_size:
        return "Wrong image size\n";
    case status::unsupported_tga:
        return "Unsupported TGA file\n";
    case status::unsupported_png:
        return "Unsupported PNG file\n";
    case status::nothing_to_replace:
        return "Nothing to replace\n";
    case status::overlaps_header:
        return "Image overlaps the header\n";
    case status::images_disagree:
        return "Overlapping images differ\n";
    case status::images_overlap:
        return "Images overlap\n";
    case status::texture_too_large:
        return "Texture too large\n";
    case status::syntax_error:
        return SYNTAX_LINE;
    case status::unknown_field:
        return "Unknown field\n";
    case status::wrong_field_value:
        return "Wrong field value\n";
    case status::wrong_header_file:
        return "Wrong header file\n";
    case status::file_exists:
        return "File exists\n";
    case status::unknown_option:
        return "Unknown option\n";
    }
    // Reached only by a value that is none of the enumerators; it then prints nothing, as ok does.
    return "";
}

int fail(status s)
{
    return fail(s, nullptr);
}

int fail(status s, const char* about)
{
    std::fflush(stdout);
    const std::string_view line = message_of(s);
    // The newline that ends each message is cut off so that about can follow on the same line:
    // "File exists\n" is 12 characters, so 11 are printed, and about "a.m32" gives "File exists:
    // a.m32". An empty line has to be kept out of this branch, as its size less one would wrap
    // round.
    if (about && *about && !line.empty())
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(line.size() - 1), line.data(), about);
    else
        std::fputs(line.data(), stderr);
    return EXIT_FAILED;
}

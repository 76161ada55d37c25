/*
 * Turns the argument strings into a conversion_request, and later turns such a request into output
 * file names. parse_command_line sorts the arguments in one pass, then checks their number, the
 * index and the texture's name in that order, and the first check to fail decides the status.
 * make_output_name relies on the name check having passed, because it cuts the extension off by
 * length alone. Both split the texture's name with leaf_start, so the folder part and the file
 * name meet at the same place.
 */
#include "command_line.h"

#include "image_selection.h"
#include "m32_header.h"

#include <algorithm>
#include <initializer_list>

namespace {

constexpr std::string_view M32_EXTENSION = ".m32";

// Unlike std::isdigit, this takes negative char values too and does not depend on the locale.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Bytes outside A to Z come back unchanged, so the bytes of a non-ASCII UTF-8 name are never
// altered.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

#ifdef _WIN32
constexpr std::string_view SEPARATORS = "/\\";
// A drive letter's colon also ends a folder part: C:wall.m32.
constexpr std::string_view FOLDER_PART_ENDS = "/\\:";
#else
constexpr std::string_view SEPARATORS = "/";
constexpr std::string_view FOLDER_PART_ENDS = "/";
#endif

bool ends_folder_part(char c)
{
    return FOLDER_PART_ENDS.find(c) != std::string_view::npos;
}

// "Z:" names drive Z's current folder, as "Z:." does.
bool is_bare_drive([[maybe_unused]] std::string_view path)
{
#ifdef _WIN32
    // An empty path gives a NUL here, so path[0] is not read from an empty view.
    const char letter = ascii_lower(path.empty() ? '\0' : path[0]);
    return path.size() == 2 && path[1] == ':' && letter >= 'a' && letter <= 'z';
#else
    return false;
#endif
}

// The parts one after another, NUL-terminated; null when no memory can be
// had for them.
heap_array<char> joined(std::initializer_list<std::string_view> parts)
{
    // Starts at one to leave room for the terminating NUL.
    std::size_t size = 1;
    for (const std::string_view part : parts)
        size += part.size();
    heap_array<char> text = allocate_array<char>(size);
    if (text) {
        // std::copy returns the position after the last character it wrote, so each part starts
        // where the previous one ended.
        char* at = text.get();
        for (const std::string_view part : parts)
            at = std::copy(part.begin(), part.end(), at);
        *at = '\0';
    }
    return text;
}

// Where the texture's own file name starts, after its folder part.
std::size_t leaf_start(std::string_view name)
{
    // Scans back from the end: "dir/wall.m32" gives 4, and a name without a folder part gives 0.
    std::size_t at = name.size();
    while (at > 0 && !ends_folder_part(name[at - 1]))
        --at;
    return at;
}

} // namespace

std::optional<int> parse_image_index(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign has nothing left at this point and is refused like an empty text.
    if (text.empty())
        return std::nullopt;
    // Stops accumulating once out of range, so any number of digits is safe.
    int value = 0;
    for (const char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        // Later characters are still checked for being digits, even when value no longer grows.
        if (value < IMAGE_SLOT_COUNT)
            value = value * 10 + (c - '0');
    }
    // "-0" passes as 0, while any other negative number is refused.
    if (value >= IMAGE_SLOT_COUNT || (negative && value != 0))
        return std::nullopt;
    return value;
}

bool is_m32_name(std::string_view name)
{
    // With "<=", a bare ".m32" is refused, and the substr below cannot start before the name does.
    if (name.size() <= M32_EXTENSION.size())
        return false;
    const std::string_view extension = name.substr(name.size() - M32_EXTENSION.size());
    for (std::size_t i = 0; i < M32_EXTENSION.size(); ++i) {
        if (ascii_lower(extension[i]) != M32_EXTENSION[i])
            return false;
    }
    return true;
}

parsed_command_line parse_command_line(int argc, const char* const* argv, bool (*is_folder)(const char*))
{
    // The status starts as syntax_error, so the early returns of the shape checks need not set it.
    parsed_command_line parsed{command_line_status::syntax_error, {nullptr, AUTO_INDEX, false, {}, nullptr}};
    conversion_request& request = parsed.request;

    // No texture name can be one of these: none ends in ".m32".
    if (argc == 2) {
        const std::string_view only = argv[1];
        if (only == "--help" || only == "-h") {
            parsed.status = command_line_status::help;
            return parsed;
        }
        if (only == "--version") {
            parsed.status = command_line_status::version;
            return parsed;
        }
    }

    // The texture's name and the index; anything more is counted only.
    const char* positional[2] = {nullptr, nullptr};
    int positional_count = 0;
    const char* output = nullptr;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && (arg == "-o" || arg == "--output")) {
            // A second output option is an error, and so is one with no argument after it.
            // Whatever follows is taken as the path, even "--".
            if (output || i + 1 == argc)
                return parsed;
            output = argv[++i];
        } else if (!options_end && arg == "--all") {
            if (request.all)
                return parsed;
            request.all = true;
        } else {
            // A third argument is not stored, but counting it makes the check after the loop
            // refuse the command line.
            if (positional_count < 2)
                positional[positional_count] = argv[i];
            ++positional_count;
        }
    }
    if (positional_count == 0 || positional_count > 2 || (request.all && positional_count == 2))
        return parsed;

    // A string_view must not be built from a null pointer, hence the empty text.
    const std::string_view output_path = output ? output : "";
    const bool ends_in_separator =
        !output_path.empty() && SEPARATORS.find(output_path.back()) != std::string_view::npos;
    // The file system is asked only when the path's own text does not settle the matter.
    const bool into_folder = output && (ends_in_separator || is_bare_drive(output_path) || is_folder(output));
    // Several images cannot share one file.
    if (request.all && output && !into_folder)
        return parsed;

    if (positional_count == 2) {
        const std::optional<int> index = parse_image_index(positional[1]);
        if (!index) {
            parsed.status = command_line_status::wrong_index;
            return parsed;
        }
        request.index = *index;
    }

    request.texture = positional[0];
    const std::string_view texture = request.texture;
    if (!is_m32_name(texture)) {
        parsed.status = command_line_status::wrong_filename;
        return parsed;
    }

    if (!output) {
        // The folder part keeps its separator ("dir/" from "dir/wall.m32"), so make_output_name
        // adds none.
        request.output_folder = texture.substr(0, leaf_start(texture));
    } else if (into_folder) {
        request.output_folder = output_path;
    } else {
        request.output_file = output;
    }
    parsed.status = command_line_status::convert;
    return parsed;
}

heap_array<char> make_output_name(const conversion_request& request, int index)
{
    // The name is copied so that the caller owns the result in every case.
    if (request.output_file)
        return joined({request.output_file});
    const std::string_view texture = request.texture;
    const std::string_view leaf = texture.substr(leaf_start(texture));
    const std::string_view folder = request.output_folder;
    // -o's folder may be given without its trailing separator.
    const std::string_view separator = !folder.empty() && !ends_folder_part(folder.back()) ? "/" : "";
    // Cutting three characters keeps the dot: "wall.m32" becomes "wall." and then "wall.tga". This
    // returns before index is used, so AUTO_INDEX may be passed here.
    if (!request.all)
        return joined({folder, separator, leaf.substr(0, leaf.size() - 3), "tga"});
    // Two digits suffice for 0 to 99. Index 7 gives "07", of which only the second character is
    // used; index 12 uses both and gives "wall_12.tga".
    const char digits[2] = {static_cast<char>('0' + index / 10), static_cast<char>('0' + index % 10)};
    const std::string_view number = index < 10 ? std::string_view(digits + 1, 1) : std::string_view(digits, 2);
    return joined({folder, separator, leaf.substr(0, leaf.size() - M32_EXTENSION.size()), "_", number, ".tga"});
}

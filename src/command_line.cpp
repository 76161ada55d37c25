#include "command_line.h"

#include "image_selection.h"
#include "m32_header.h"

#include <vector>

namespace {

constexpr std::string_view M32_EXTENSION = ".m32";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

#ifdef _WIN32
// A drive letter's colon also ends a folder part: C:wall.m32.
bool ends_folder_part(char c)
{
    return c == '/' || c == '\\' || c == ':';
}
bool is_separator(char c)
{
    return c == '/' || c == '\\';
}
#else
bool ends_folder_part(char c)
{
    return c == '/';
}
bool is_separator(char c)
{
    return c == '/';
}
#endif

// Where the texture's own file name starts, after its folder part.
std::size_t leaf_start(std::string_view name)
{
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
    if (text.empty())
        return std::nullopt;
    // Stops accumulating once out of range, so any number of digits is safe.
    int value = 0;
    for (const char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        if (value < IMAGE_SLOT_COUNT)
            value = value * 10 + (c - '0');
    }
    if (value >= IMAGE_SLOT_COUNT || (negative && value != 0))
        return std::nullopt;
    return value;
}

bool is_m32_name(std::string_view name)
{
    if (name.size() <= M32_EXTENSION.size())
        return false;
    const std::string_view extension = name.substr(name.size() - M32_EXTENSION.size());
    for (std::size_t i = 0; i < M32_EXTENSION.size(); ++i) {
        if (ascii_lower(extension[i]) != M32_EXTENSION[i])
            return false;
    }
    return true;
}

std::string make_output_name(std::string_view name)
{
    std::string output{name.substr(0, name.size() - 3)};
    output += "tga";
    return output;
}

parsed_command_line parse_command_line(int argc, const char* const* argv, bool (*is_folder)(const char*))
{
    parsed_command_line parsed{command_line_status::syntax_error, {{}, AUTO_INDEX, false, {}, std::nullopt}};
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

    std::vector<std::string_view> positional;
    std::optional<std::string_view> output;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_end) {
            positional.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "-o" || arg == "--output") {
            if (output || i + 1 == argc)
                return parsed;
            output = argv[++i];
        } else if (arg == "--all") {
            if (request.all)
                return parsed;
            request.all = true;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 2 || (request.all && positional.size() == 2))
        return parsed;

    const bool into_folder =
        output && ((!output->empty() && is_separator(output->back())) || is_folder(std::string(*output).c_str()));
    // Several images cannot share one file.
    if (request.all && output && !into_folder)
        return parsed;

    if (positional.size() == 2) {
        const std::optional<int> index = parse_image_index(positional[1]);
        if (!index) {
            parsed.status = command_line_status::wrong_index;
            return parsed;
        }
        request.index = *index;
    }

    request.texture = positional[0];
    if (!is_m32_name(request.texture)) {
        parsed.status = command_line_status::wrong_filename;
        return parsed;
    }

    if (!output) {
        request.output_folder = request.texture.substr(0, leaf_start(request.texture));
    } else if (into_folder) {
        request.output_folder = *output;
        if (!is_separator(output->back()))
            request.output_folder += '/';
    } else {
        request.output_file = *output;
    }
    parsed.status = command_line_status::convert;
    return parsed;
}

std::string output_name_for(const conversion_request& request, int index)
{
    if (request.output_file)
        return *request.output_file;
    const std::string_view leaf = std::string_view(request.texture).substr(leaf_start(request.texture));
    if (!request.all)
        return request.output_folder + make_output_name(leaf);
    std::string name = request.output_folder;
    name += leaf.substr(0, leaf.size() - M32_EXTENSION.size());
    name += '_';
    name += std::to_string(index);
    name += ".tga";
    return name;
}

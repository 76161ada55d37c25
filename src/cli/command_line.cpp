#include "cli/command_line.h"

#include "m32/image_selection.h"
#include "m32/m32_header.h"
#include "platform/path_names.h"
#include "runs/output_names.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// "Z:" names drive Z's current folder, as "Z:." does.
bool is_bare_drive([[maybe_unused]] std::string_view path)
{
#ifdef _WIN32
    const char letter = ascii_lower(path.empty() ? '\0' : path[0]);
    return path.size() == 2 && path[1] == ':' && letter >= 'a' && letter <= 'z';
#else
    return false;
#endif
}

// An existing folder, or a path that ends in a separator or is a bare drive.
bool names_folder(const char* path, bool (*is_folder)(const char*))
{
    const std::string_view text = path;
    return (!text.empty() && PATH_SEPARATORS.find(text.back()) != std::string_view::npos) || is_bare_drive(text) ||
           is_folder(path);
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

parsed_command_line parse_command_line(int argc, const char* const* argv, bool (*is_folder)(const char*))
{
    parsed_command_line parsed{command_line_status::syntax_error,
                               {nullptr, AUTO_INDEX, false, {}, nullptr, nullptr, false, false, false,
                                image_format::tga}};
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
    const char* format = nullptr;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && (arg == "-o" || arg == "--output")) {
            if (output || i + 1 == argc)
                return parsed;
            output = argv[++i];
        } else if (!options_end && (arg == "-f" || arg == "--format")) {
            if (format || i + 1 == argc)
                return parsed;
            format = argv[++i];
            if (std::string_view(format) != "png" && std::string_view(format) != "tga")
                return parsed;
        } else if (!options_end && arg == "--all") {
            if (request.all)
                return parsed;
            request.all = true;
        } else if (!options_end && arg == "--replace") {
            if (request.replacement || i + 1 == argc)
                return parsed;
            request.replacement = argv[++i];
        } else if (!options_end && arg == "--mips") {
            if (request.mips)
                return parsed;
            request.mips = true;
        } else if (!options_end && arg == "--resize") {
            if (request.resize)
                return parsed;
            request.resize = true;
        } else if (!options_end && (arg == "-q" || arg == "--quiet")) {
            if (request.quiet)
                return parsed;
            request.quiet = true;
        } else {
            if (positional_count < 2)
                positional[positional_count] = argv[i];
            ++positional_count;
        }
    }
    if (positional_count == 0 || positional_count > 2 || (request.all && positional_count == 2))
        return parsed;

    // The mip chain follows the images that go back in; what is read back is
    // told by its own bytes.
    if (request.mips && !request.replacement)
        return parsed;
    if (format && request.replacement)
        return parsed;
    if (request.resize && !request.replacement)
        return parsed;
    const bool into_folder = output && names_folder(output, is_folder);
    // Several images cannot share one file, nor come from one.
    if (request.all && output && !into_folder && !request.replacement)
        return parsed;
    if (request.all && request.replacement && !names_folder(request.replacement, is_folder))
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

    if (!output && request.replacement) {
        request.output_file = request.texture;
    } else if (!output) {
        request.output_folder = texture.substr(0, leaf_start(texture));
    } else if (into_folder) {
        request.output_folder = output;
    } else {
        request.output_file = output;
    }
    // An explicit format wins over the output's name.
    if (format)
        request.format = std::string_view(format) == "png" ? image_format::png : image_format::tga;
    else if (request.output_file && !request.replacement && has_extension(request.output_file, PNG_EXTENSION))
        request.format = image_format::png;
    parsed.status = request.replacement ? command_line_status::replace : command_line_status::convert;
    return parsed;
}

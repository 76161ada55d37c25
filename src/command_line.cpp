#include "command_line.h"

#include "m32_header.h"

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

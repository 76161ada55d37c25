#include "file_access.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace {

// std::filesystem does the conversion to the platform's own encoding of
// names: UTF-16 on Windows, the bytes unchanged elsewhere.
std::filesystem::path path_from_utf8(const char* text)
{
    const std::string_view view(text);
    return std::filesystem::path(std::u8string(view.begin(), view.end()));
}

} // namespace

std::FILE* open_file(const char* utf8_name, const char* mode)
{
#ifdef _WIN32
    const std::string_view ascii_mode(mode);
    return _wfopen(path_from_utf8(utf8_name).c_str(), std::wstring(ascii_mode.begin(), ascii_mode.end()).c_str());
#else
    return std::fopen(utf8_name, mode);
#endif
}

bool same_file(const char* utf8_a, const char* utf8_b)
{
    std::error_code error;
    const bool same = std::filesystem::equivalent(path_from_utf8(utf8_a), path_from_utf8(utf8_b), error);
    return same && !error;
}

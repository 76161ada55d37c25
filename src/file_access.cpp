#include "file_access.h"

#include <filesystem>
#include <string_view>

namespace {

std::filesystem::path path_from_utf8(const char* text)
{
    const std::string_view view(text);
    return std::filesystem::path(std::u8string(view.begin(), view.end()));
}

} // namespace

bool same_file(const char* utf8_a, const char* utf8_b)
{
    std::error_code error;
    const bool same = std::filesystem::equivalent(path_from_utf8(utf8_a), path_from_utf8(utf8_b), error);
    return same && !error;
}

#ifdef _WIN32

#include <windows.h>

#include <string>

namespace {

std::wstring wide_from_utf8(const char* text)
{
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), size);
    wide.pop_back();
    return wide;
}

} // namespace

std::FILE* open_file(const char* utf8_name, const char* mode)
{
    const std::wstring name = wide_from_utf8(utf8_name);
    const std::wstring wide_mode = wide_from_utf8(mode);
    if (name.empty())
        return nullptr;
    return _wfopen(name.c_str(), wide_mode.c_str());
}

#else

std::FILE* open_file(const char* utf8_name, const char* mode)
{
    return std::fopen(utf8_name, mode);
}

#endif

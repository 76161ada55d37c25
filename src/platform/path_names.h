// The parts of a path: its folder part and its file name.
#pragma once

#include <cstddef>
#include <string_view>

#ifdef _WIN32
constexpr std::string_view PATH_SEPARATORS = "/\\";
// A drive letter's colon also ends a folder part: C:wall.m32.
constexpr std::string_view FOLDER_PART_ENDS = "/\\:";
#else
constexpr std::string_view PATH_SEPARATORS = "/";
constexpr std::string_view FOLDER_PART_ENDS = "/";
#endif

inline bool ends_folder_part(char c)
{
    return FOLDER_PART_ENDS.find(c) != std::string_view::npos;
}

// ASCII letters in the other case; names are compared and spelt without
// regard to case only in their ASCII letters.
inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The longest file name that every file system here takes, in bytes.
constexpr std::size_t NAME_MAX_BYTES = 255;

// Where the file name starts, after the folder part and its separator.
inline std::size_t leaf_start(std::string_view path)
{
    std::size_t at = path.size();
    while (at > 0 && !ends_folder_part(path[at - 1]))
        --at;
    return at;
}

#include "file_access.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace {

// std::filesystem does the conversion to UTF-16.
std::filesystem::path path_from_utf8(const char* text)
{
    const std::string_view view(text);
    return std::filesystem::path(std::u8string(view.begin(), view.end()));
}

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

} // namespace

// _wfopen already refuses a folder.
std::FILE* open_input(const char* utf8_name)
{
    return _wfopen(path_from_utf8(utf8_name).c_str(), L"rb");
}

bool is_folder(const char* utf8_name)
{
    std::error_code ignored;
    return std::filesystem::is_directory(path_from_utf8(utf8_name), ignored);
}

std::FILE* open_output_apart_from(std::FILE* input, const char* utf8_name)
{
    int fd = -1;
    if (_wsopen_s(&fd, path_from_utf8(utf8_name).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const bool refused = same_file(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input))), handle) ||
                         (GetFileType(handle) == FILE_TYPE_DISK && _chsize_s(fd, 0) != 0);
    std::FILE* out = refused ? nullptr : _fdopen(fd, "wb");
    if (!out)
        _close(fd);
    return out;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;

} // namespace

// fopen opens a folder for reading on POSIX systems; only the first read
// would fail.
std::FILE* open_input(const char* utf8_name)
{
    std::FILE* in = std::fopen(utf8_name, "rb");
    struct stat st;
    if (in && (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(in);
        return nullptr;
    }
    return in;
}

bool is_folder(const char* utf8_name)
{
    struct stat st;
    return stat(utf8_name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Devices and pipes are written as they are: truncating them means nothing,
// as with fopen's "wb".
std::FILE* open_output_apart_from(std::FILE* input, const char* utf8_name)
{
    const int fd = open(utf8_name, O_WRONLY | O_CREAT, NEW_FILE_MODE);
    if (fd < 0)
        return nullptr;
    struct stat in_st, out_st;
    const bool refused = fstat(fileno(input), &in_st) != 0 || fstat(fd, &out_st) != 0 ||
                         (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) ||
                         (S_ISREG(out_st.st_mode) && ftruncate(fd, 0) != 0);
    std::FILE* out = refused ? nullptr : fdopen(fd, "wb");
    if (!out)
        close(fd);
    return out;
}

#endif

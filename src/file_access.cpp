#include "file_access.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Reads size bytes at offset of the file open as fd into buffer; false when
// the file ends or fails first.
bool read_at(int fd, long long offset, unsigned char* buffer, std::size_t size);

// Whether fd holds exactly as many bytes as the input and begins with the
// input's first bytes: a copy of the input, or the input itself reached
// under another identity.
bool holds_input(int fd, long long size, long long input_size, std::span<const unsigned char> input_start)
{
    if (size != input_size)
        return false;
    unsigned char chunk[1024];
    for (std::size_t done = 0; done < input_start.size();) {
        const std::size_t wanted = std::min(sizeof chunk, input_start.size() - done);
        if (!read_at(fd, static_cast<long long>(done), chunk, wanted) ||
            std::memcmp(chunk, input_start.data() + done, wanted) != 0)
            return false;
        done += wanted;
    }
    return true;
}

} // namespace

#ifdef _WIN32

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

bool read_at(int fd, long long offset, unsigned char* buffer, std::size_t size)
{
    if (_lseeki64(fd, offset, SEEK_SET) != offset)
        return false;
    while (size > 0) {
        const int got = _read(fd, buffer, static_cast<unsigned>(size));
        if (got <= 0)
            return false;
        buffer += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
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

std::FILE* open_output_apart_from(std::FILE* input, std::span<const unsigned char> input_start,
                                  const char* utf8_name)
{
    const std::filesystem::path name = path_from_utf8(utf8_name);
    int fd = -1;
    const bool readable =
        _wsopen_s(&fd, name.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0;
    if (!readable &&
        _wsopen_s(&fd, name.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    const int input_fd = _fileno(input);
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const bool disk_file = GetFileType(handle) == FILE_TYPE_DISK;
    // The content check reads, so the writing must start at the start again.
    const bool refused =
        same_file(reinterpret_cast<HANDLE>(_get_osfhandle(input_fd)), handle) ||
        (disk_file && ((readable && holds_input(fd, _filelengthi64(fd), _filelengthi64(input_fd), input_start)) ||
                       _chsize_s(fd, 0) != 0 || _lseeki64(fd, 0, SEEK_SET) != 0));
    std::FILE* out = refused ? nullptr : _fdopen(fd, "wb");
    if (!out)
        _close(fd);
    return out;
}

#else

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;

bool read_at(int fd, long long offset, unsigned char* buffer, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        buffer += got;
        offset += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// A regular file is opened for reading too where that is allowed, so that
// what it holds can be compared. Anything else is opened for writing only,
// as any writer opens it, so that a FIFO waits for its reader. st describes
// the file opened; -1 when none could be.
int open_for_output(const char* name, struct stat& st, bool& readable)
{
    const int fd = open(name, O_RDWR | O_CREAT, NEW_FILE_MODE);
    readable = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (readable)
        return fd;
    if (fd >= 0)
        close(fd);
    const int write_only = open(name, O_WRONLY | O_CREAT, NEW_FILE_MODE);
    if (write_only >= 0 && fstat(write_only, &st) != 0) {
        close(write_only);
        return -1;
    }
    return write_only;
}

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
std::FILE* open_output_apart_from(std::FILE* input, std::span<const unsigned char> input_start,
                                  const char* utf8_name)
{
    struct stat in_st, out_st;
    bool readable = false;
    const int fd = open_for_output(utf8_name, out_st, readable);
    if (fd < 0)
        return nullptr;
    const bool refused = fstat(fileno(input), &in_st) != 0 ||
                         (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) ||
                         (S_ISREG(out_st.st_mode) &&
                          ((readable && holds_input(fd, out_st.st_size, in_st.st_size, input_start)) ||
                           ftruncate(fd, 0) != 0));
    std::FILE* out = refused ? nullptr : fdopen(fd, "wb");
    if (!out)
        close(fd);
    return out;
}

#endif

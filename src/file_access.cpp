/*
 * Opens files by UTF-8 name, reads and writes them at given offsets, and keeps an output from
 * replacing the input or an output written earlier. open_output_apart_from opens the file without
 * emptying it, compares it with the input and with the guard's written files, and truncates it
 * only once those checks have passed. It hands back the identity of a regular file, which the
 * caller must add to the written list for later calls to recognise it. The Windows and POSIX
 * halves define the same functions over the two shared checks at the top.
 */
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

// Whether fd holds exactly as many bytes as the input and begins with the
// input's first bytes: a copy of the input, or the input itself reached
// under another identity.
bool holds_input(int fd, long long size, long long input_size, std::span<const unsigned char> input_start)
{
    // Different lengths settle the question without reading anything.
    if (size != input_size)
        return false;
    // The comparison goes through a small stack buffer, so it needs no heap. An input_start of
    // 2500 bytes is read as 1024, 1024 and 452.
    unsigned char chunk[1024];
    for (std::size_t done = 0; done < input_start.size();) {
        const std::size_t wanted = std::min(sizeof chunk, input_start.size() - done);
        if (!read_at(fd, done, chunk, wanted) ||
            std::memcmp(chunk, input_start.data() + done, wanted) != 0)
            return false;
        done += wanted;
    }
    // With an empty input_start the loop does not run, and equal length alone counts as a match.
    return true;
}

// A file whose identity could not be had matches nothing in the list.
bool already_written(const output_guard& guard, const std::optional<file_identity>& identity)
{
    return identity && std::find(guard.written.begin(), guard.written.end(), *identity) != guard.written.end();
}

} // namespace

#ifdef _WIN32

// std::filesystem does the conversion to UTF-16.
std::filesystem::path path_from_utf8(const char* text)
{
    // The bytes are copied into a u8string because a path built from plain char text would be read
    // in the ANSI code page instead of as UTF-8.
    const std::string_view view(text);
    return std::filesystem::path(std::u8string(view.begin(), view.end()));
}

namespace {

std::optional<file_identity> identity_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // The file index arrives as two 32-bit halves. The high one is widened before the shift, as
    // shifting a 32-bit value by 32 would be undefined.
    return file_identity{info.dwVolumeSerialNumber,
                         std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

std::optional<file_identity> identity_of(int fd)
{
    return identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

} // namespace

// This moves the descriptor's own position, which the pread version for POSIX does not, so a
// caller that goes on to write sequentially must seek back first.
bool read_at(int fd, std::uint64_t offset, unsigned char* bytes, std::size_t size)
{
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) != static_cast<long long>(offset))
        return false;
    while (size > 0) {
        // _read takes an unsigned count but returns an int, so one call asks for at most 2^30
        // bytes. A result of 0 means the file ended early, which fails the whole read.
        const int got = _read(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_at(int fd, std::uint64_t offset, const unsigned char* bytes, std::size_t size)
{
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) != static_cast<long long>(offset))
        return false;
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop continues with the rest.
        const int put = _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::optional<file_identity> identity_of_file(std::FILE* f)
{
    return identity_of(_fileno(f));
}

// _wfopen already refuses a folder.
std::FILE* open_input(const char* utf8_name)
{
    return _wfopen(path_from_utf8(utf8_name).c_str(), L"rb");
}

bool file_exists(const char* utf8_name)
{
    // The overload with an error_code returns false on failure instead of throwing.
    std::error_code ignored;
    return std::filesystem::exists(path_from_utf8(utf8_name), ignored);
}

bool is_folder(const char* utf8_name)
{
    std::error_code ignored;
    return std::filesystem::is_directory(path_from_utf8(utf8_name), ignored);
}

bool is_standard_output(std::FILE* input)
{
    const std::optional<file_identity> out = identity_of(GetStdHandle(STD_OUTPUT_HANDLE));
    // Two empty optionals compare equal, so without testing out first, two failed lookups would
    // pass for the same file.
    return out && out == identity_of(_fileno(input));
}

std::FILE* open_output_apart_from(const output_guard& guard, const char* utf8_name,
                                  std::optional<file_identity>& regular_file)
{
    // Cleared first, so that a failed call does not leave the identity of an earlier file behind.
    regular_file.reset();
    const std::filesystem::path name = path_from_utf8(utf8_name);
    int fd = -1;
    // There is no _O_TRUNC, so an existing file keeps its contents until the checks are done. Read
    // access is wanted for the content check; the second attempt below makes do without it.
    const bool readable =
        _wsopen_s(&fd, name.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0;
    if (!readable &&
        _wsopen_s(&fd, name.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    const int input_fd = _fileno(guard.input);
    // Pipes and character devices are neither compared by content nor truncated.
    const bool disk_file = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
    // The order of the conditions matters: _chsize_s empties the file, and short-circuiting lets
    // it run only when each check before it has found no match.
    const std::optional<file_identity> identity = identity_of(fd);
    // The content check reads, so the writing must start at the start again.
    const bool refused =
        (identity && identity == identity_of(input_fd)) || (disk_file && already_written(guard, identity)) ||
        (disk_file &&
         ((readable && holds_input(fd, _filelengthi64(fd), _filelengthi64(input_fd), guard.input_start)) ||
          _chsize_s(fd, 0) != 0 || _lseeki64(fd, 0, SEEK_SET) != 0));
    // On success the stream takes over fd and closes it in fclose, so fd is closed by hand only
    // when there is no stream.
    std::FILE* out = refused ? nullptr : _fdopen(fd, "wb");
    if (!out) {
        _close(fd);
        return nullptr;
    }
    if (disk_file)
        regular_file = identity;
    return out;
}

#else

namespace {

// The process's umask takes bits away from this: with 022 a new file gets 0644, as with fopen.
constexpr mode_t NEW_FILE_MODE = 0666;

file_identity identity_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A second opening of a regular file, for reading what it holds: -1 when it
// cannot be had, and also when the name now leads to another file, which
// the caller must refuse (reported through changed). Never waits: should a
// FIFO have taken the name meanwhile, the opening is refused, not blocked.
int open_reader(const char* name, const struct stat& written, bool& changed)
{
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    // A failed opening leaves changed false, so a file that may be written but not read skips the
    // content check and is not refused for it.
    changed = fd >= 0 && (fstat(fd, &st) != 0 || !(identity_of(st) == identity_of(written)));
    if (changed) {
        close(fd);
        return -1;
    }
    return fd;
}

// True means the output must not be used. For a regular file, false also means that it has already
// been emptied.
bool refused_output(const output_guard& guard, const char* name, int fd, const struct stat& st)
{
    struct stat in_st;
    // An input that cannot be examined also leads to refusal, since nothing could then be compared
    // with it.
    if (S_ISBLK(st.st_mode) || fstat(fileno(guard.input), &in_st) != 0 || identity_of(in_st) == identity_of(st))
        return true;
    if (!S_ISREG(st.st_mode))
        return false;
    if (already_written(guard, identity_of(st)))
        return true;
    bool changed = false;
    // fd is open for writing only, so the contents have to be read through a second descriptor.
    const int reader = open_reader(name, st, changed);
    const bool copy_of_input =
        reader >= 0 && holds_input(reader, st.st_size, in_st.st_size, guard.input_start);
    if (reader >= 0)
        close(reader);
    // ftruncate stands last so that it runs only when neither earlier condition holds.
    return changed || copy_of_input || ftruncate(fd, 0) != 0;
}

} // namespace

// pread leaves the descriptor's position alone, so offset is advanced by hand. The result is true
// only when all size bytes were read.
bool read_at(int fd, std::uint64_t offset, unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_at(int fd, std::uint64_t offset, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        // If 1000 of 4096 bytes are taken, the next turn writes the other 3096 at offset + 1000.
        const ssize_t put = pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (put <= 0)
            return false;
        bytes += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// fopen opens a folder for reading on POSIX systems; only the first read
// would fail.
std::FILE* open_input(const char* utf8_name)
{
    std::FILE* in = std::fopen(utf8_name, "rb");
    struct stat st;
    // The type is checked on the opened file, not on the name, so the answer holds for the very
    // stream that is returned. Block devices are turned away along with folders.
    if (in && (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode))) {
        std::fclose(in);
        return nullptr;
    }
    return in;
}

std::optional<file_identity> identity_of_file(std::FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return std::nullopt;
    return identity_of(st);
}

bool file_exists(const char* utf8_name)
{
    struct stat st;
    // stat follows links, so a link whose target is gone counts as missing.
    return stat(utf8_name, &st) == 0;
}

bool is_folder(const char* utf8_name)
{
    struct stat st;
    return stat(utf8_name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_standard_output(std::FILE* input)
{
    struct stat in_st, out_st;
    // If either fstat fails the answer is false, and the structure it left unfilled is not
    // compared.
    return fstat(STDOUT_FILENO, &out_st) == 0 && fstat(fileno(input), &in_st) == 0 &&
           identity_of(in_st) == identity_of(out_st);
}

// Character devices and pipes are written as they are: truncating them
// means nothing, as with fopen's "wb".
std::FILE* open_output_apart_from(const output_guard& guard, const char* utf8_name,
                                  std::optional<file_identity>& regular_file)
{
    regular_file.reset();
    // O_TRUNC is left out on purpose of the checks: the file must still hold its contents when
    // refused_output compares them.
    const int fd = open(utf8_name, O_WRONLY | O_CREAT | O_NOCTTY, NEW_FILE_MODE);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // fdopen does not truncate, even with "wb"; refused_output has already done that where it
    // applies.
    std::FILE* out = fstat(fd, &st) != 0 || refused_output(guard, utf8_name, fd, st) ? nullptr : fdopen(fd, "wb");
    if (!out) {
        close(fd);
        return nullptr;
    }
    // Truncation does not change device or inode, so the st taken before it still identifies the
    // file.
    if (S_ISREG(st.st_mode))
        regular_file = identity_of(st);
    return out;
}

#endif

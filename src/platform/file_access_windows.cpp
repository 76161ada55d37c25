/*
 * Reads, writes, copies, locks and identifies files with Win32 calls and the C runtime's
 * descriptor functions. UTF-8 names pass through path_from_utf8 before a wide-character call sees
 * them. Open streams and descriptors are traced to the HANDLE beneath them, from which identity_of
 * and state_of take volume, file index, length and write time; state_of_path opens a handle of its
 * own for that. open_output_apart_from brings these together: it opens without truncating,
 * compares what it opened with the guard, and only then empties the file.
 */
#include "platform/file_access_common.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// The most one _read or _write call is asked for.
constexpr std::size_t CALL_STEP = 1u << 30;

std::optional<file_identity> identity_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // The halves join into one 64-bit index: high 1 and low 5 give 4294967301. The high half is
    // widened first, since shifting a 32-bit value by 32 is undefined.
    return file_identity{info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

std::optional<file_identity> identity_of(int fd)
{
    return identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

std::optional<file_state> state_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // The write time stays a count of 100-nanosecond steps, where the POSIX half counts
    // nanoseconds; it is for comparing with other states taken here.
    return file_state{{info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
                      std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                      static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                                info.ftLastWriteTime.dwLowDateTime)};
}

// Far past the end of any file: locking it keeps out the other
// replacements, which lock it too, and no reader, since Windows' locks are
// mandatory for the bytes they cover.
constexpr DWORD LOCKED_BYTE_LOW = 0xFFFFFFFE;
// With the low half this is offset 0x7FFFFFFFFFFFFFFE, one below the largest signed 64-bit value.
constexpr DWORD LOCKED_BYTE_HIGH = 0x7FFFFFFF;

} // namespace

// std::filesystem does the conversion to UTF-16.
std::filesystem::path path_from_utf8(const char* text)
{
    // Copied into a u8string because a path built from plain char would be read in the ANSI code
    // page.
    const std::string_view view(text);
    return std::filesystem::path(std::u8string(view.begin(), view.end()));
}

// Seeks and then reads, so unlike pread it moves the descriptor's position; a caller that goes on
// from a position must set it again.
bool read_at(int fd, std::uint64_t offset, unsigned char* bytes, std::size_t size)
{
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) != static_cast<long long>(offset))
        return false;
    while (size > 0) {
        // The cap keeps each count within the int that _read returns: 3 GiB takes at least three
        // calls.
        const int got = _read(fd, bytes, static_cast<unsigned>(std::min(size, CALL_STEP)));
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
        const int put = _write(fd, bytes, static_cast<unsigned>(std::min(size, CALL_STEP)));
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Each step of copy_between seeks anew, so from and to may be the same descriptor.
status copy_range(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t size)
{
    return copy_between(from, from_offset, to, to_offset, size);
}

bool truncate_file(int fd, std::uint64_t length)
{
    return _chsize_s(fd, static_cast<long long>(length)) == 0;
}

bool sync_and_close(int fd)
{
    const bool synced = _commit(fd) == 0;
    // _close stands first in the condition so that it runs even after a failed _commit.
    return _close(fd) == 0 && synced;
}

std::optional<file_identity> identity_of_file(std::FILE* f)
{
    return identity_of(_fileno(f));
}

std::optional<file_state> state_of_file(std::FILE* f)
{
    return state_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))));
}

// Opened for no access at all, which sharing never refuses; through links.
std::optional<file_state> state_of_path(const char* utf8_name)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened here.
    const HANDLE handle =
        CreateFileW(path_from_utf8(utf8_name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<file_state> state = state_of(handle);
    CloseHandle(handle);
    return state;
}

bool lock_exclusively(std::FILE* f)
{
    // The lock's offset travels in the OVERLAPPED; without LOCKFILE_FAIL_IMMEDIATELY the call
    // waits for its turn.
    OVERLAPPED at = {};
    at.Offset = LOCKED_BYTE_LOW;
    at.OffsetHigh = LOCKED_BYTE_HIGH;
    return LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

// _wfopen already refuses a folder, though with EACCES.
std::FILE* open_input(const char* utf8_name)
{
    std::FILE* const in = _wfopen(path_from_utf8(utf8_name).c_str(), L"rb");
    if (!in && errno == EACCES && is_folder(utf8_name))
        errno = EISDIR;
    return in;
}

bool is_terminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

heap_array<char> reason_of(int error)
{
    if (error == 0)
        return joined({});
    char text[256];
    if (strerror_s(text, sizeof text, error) != 0)
        text[0] = '\0';
    return joined({text});
}

name_entry look_up(const char* utf8_name)
{
    // The attributes are those of the name itself, so a link that leads nowhere is still present,
    // while state_of_path below follows it and finds no file.
    if (GetFileAttributesW(path_from_utf8(utf8_name).c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        // A missing file gives present false and unknown false; a denied one gives true for both.
        return {!absent, std::nullopt, !absent};
    }
    const std::optional<file_state> state = state_of_path(utf8_name);
    std::error_code ignored;
    return {true, state ? std::optional<file_identity>(state->identity) : std::nullopt, false,
            std::filesystem::is_regular_file(path_from_utf8(utf8_name), ignored)};
}

bool is_folder(const char* utf8_name)
{
    std::error_code ignored;
    return std::filesystem::is_directory(path_from_utf8(utf8_name), ignored);
}

bool is_standard_output(std::FILE* input)
{
    const std::optional<file_identity> out = identity_of(GetStdHandle(STD_OUTPUT_HANDLE));
    // Testing out first matters: two identities that could not be had would compare equal.
    return out && out == identity_of(_fileno(input));
}

std::FILE* open_output_apart_from(const output_guard& guard, const char* utf8_name,
                                  std::optional<file_identity>& regular_file)
{
    regular_file.reset();
    const std::filesystem::path name = path_from_utf8(utf8_name);
    int fd = -1;
    // Reading is asked for too, so that holds_input can use this same descriptor. A file that
    // grants only writing gets the second try, and no content check. Neither asks for _O_TRUNC,
    // which would empty the file before the guard is consulted.
    const bool readable =
        _wsopen_s(&fd, name.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0;
    if (!readable &&
        _wsopen_s(&fd, name.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    const bool disk_file = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
    const std::optional<file_identity> identity = identity_of(fd);
    // The tests below run left to right and stop at the first refusal, so _chsize_s comes only
    // after identity and content have passed. What is not a disk file is neither read nor cut.
    const std::optional<file_state>& input = guard.input_state;
    // The content check reads, so the writing must start at the start again.
    const bool refused =
        !input || (identity && identity == input->identity) || (disk_file && already_written(guard, identity)) ||
        (disk_file &&
         ((readable && holds_input(fd, _filelengthi64(fd), static_cast<long long>(input->size), guard.input_start)) ||
          _chsize_s(fd, 0) != 0 || _lseeki64(fd, 0, SEEK_SET) != 0));
    // On success the stream owns fd and closes it; otherwise fd is still held here and is closed
    // below.
    std::FILE* out = refused ? nullptr : _fdopen(fd, "wb");
    if (!out) {
        _close(fd);
        return nullptr;
    }
    if (disk_file)
        regular_file = identity;
    return out;
}

int descriptor_of(std::FILE* f)
{
    return _fileno(f);
}

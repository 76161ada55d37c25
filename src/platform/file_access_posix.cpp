#include "platform/file_access_common.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;
// The most one copy_file_range call is asked for.
constexpr std::uint64_t KERNEL_COPY_STEP = std::uint64_t{1} << 30;

file_identity identity_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

file_state state_of(const struct stat& st)
{
    constexpr std::int64_t NANOSECONDS = 1000000000;
    return {identity_of(st), static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * NANOSECONDS + st.st_mtim.tv_nsec};
}

// A second opening of a regular file, for reading what it holds: -1 when it
// cannot be had, and also when the name now leads to another file, which
// the caller must refuse (reported through changed). Never waits: should a
// FIFO have taken the name meanwhile, the opening is refused, not blocked.
int open_reader(const char* name, const struct stat& written, bool& changed)
{
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    changed = fd >= 0 && (fstat(fd, &st) != 0 || !(identity_of(st) == identity_of(written)));
    if (changed) {
        close(fd);
        return -1;
    }
    return fd;
}

bool refused_output(const output_guard& guard, const char* name, int fd, const struct stat& st)
{
    if (S_ISBLK(st.st_mode) || !guard.input_state || guard.input_state->identity == identity_of(st))
        return true;
    if (!S_ISREG(st.st_mode))
        return false;
    if (already_written(guard, identity_of(st)))
        return true;
    // Only a file of the input's length can be a copy of it, and an empty
    // one needs no cutting: a new output costs no more calls than that.
    bool changed = false;
    const auto input_size = static_cast<off_t>(guard.input_state->size);
    const int reader = st.st_size == input_size ? open_reader(name, st, changed) : -1;
    const bool copy_of_input = reader >= 0 && holds_input(reader, st.st_size, input_size, guard.input_start);
    if (reader >= 0)
        close(reader);
    return changed || copy_of_input || (st.st_size != 0 && ftruncate(fd, 0) != 0);
}

} // namespace

bool read_at(int fd, std::uint64_t offset, unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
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
        const ssize_t put = pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Where the kernel cannot copy between these two files, the rest goes
// through a buffer, which also tells a failed read from a failed write.
status copy_range(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t size)
{
    off_t in_at = static_cast<off_t>(from_offset);
    off_t out_at = static_cast<off_t>(to_offset);
    while (size > 0) {
        const ssize_t copied =
            copy_file_range(from, &in_at, to, &out_at, static_cast<std::size_t>(std::min(size, KERNEL_COPY_STEP)), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            break;
        size -= static_cast<std::uint64_t>(copied);
    }
    return copy_between(from, static_cast<std::uint64_t>(in_at), to, static_cast<std::uint64_t>(out_at), size);
}

bool truncate_file(int fd, std::uint64_t length)
{
    return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool sync_and_close(int fd)
{
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

// fopen opens a folder for reading on POSIX systems; only the first read
// would fail.
std::FILE* open_input(const char* utf8_name)
{
    std::FILE* in = std::fopen(utf8_name, "rb");
    struct stat st;
    if (in && (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode))) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : S_ISBLK(st.st_mode) ? 0 : errno;
        std::fclose(in);
        errno = error;
        return nullptr;
    }
    return in;
}

bool is_terminal(std::FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

heap_array<char> reason_of(int error)
{
    if (error == 0)
        return joined({});
    // strerror_r, not strerror: runs on other threads may ask at once.
    char text[256];
    return joined({strerror_r(error, text, sizeof text)});
}

std::optional<file_identity> identity_of_file(std::FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return std::nullopt;
    return identity_of(st);
}

std::optional<file_state> state_of_file(std::FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return std::nullopt;
    return state_of(st);
}

std::optional<file_state> state_of_path(const char* utf8_name)
{
    struct stat st;
    if (stat(utf8_name, &st) != 0)
        return std::nullopt;
    return state_of(st);
}

bool lock_exclusively(std::FILE* f)
{
    return flock(fileno(f), LOCK_EX) == 0;
}

// A link that leads nowhere, or into a loop, is known: it stands there and
// leads to no file.
name_entry look_up(const char* utf8_name)
{
    struct stat st;
    if (lstat(utf8_name, &st) != 0)
        return {errno != ENOENT, std::nullopt, errno != ENOENT};
    if (stat(utf8_name, &st) != 0)
        return {true, std::nullopt, errno != ENOENT && errno != ELOOP};
    return {true, identity_of(st), false, S_ISREG(st.st_mode)};
}

bool is_folder(const char* utf8_name)
{
    struct stat st;
    if (stat(utf8_name, &st) == 0)
        return S_ISDIR(st.st_mode);
    return errno != ENOENT && errno != ENOTDIR;
}

bool is_standard_output(std::FILE* input)
{
    struct stat in_st, out_st;
    return fstat(STDOUT_FILENO, &out_st) == 0 && fstat(fileno(input), &in_st) == 0 &&
           identity_of(in_st) == identity_of(out_st);
}

// Character devices and pipes are written as they are: truncating them
// means nothing, as with fopen's "wb".
std::FILE* open_output_apart_from(const output_guard& guard, const char* utf8_name,
                                  std::optional<file_identity>& regular_file)
{
    regular_file.reset();
    const int fd = open(utf8_name, O_WRONLY | O_CREAT | O_NOCTTY, NEW_FILE_MODE);
    if (fd < 0)
        return nullptr;
    struct stat st;
    std::FILE* out = fstat(fd, &st) != 0 || refused_output(guard, utf8_name, fd, st) ? nullptr : fdopen(fd, "wb");
    if (!out) {
        close(fd);
        return nullptr;
    }
    if (S_ISREG(st.st_mode))
        regular_file = identity_of(st);
    return out;
}

int descriptor_of(std::FILE* f)
{
    return fileno(f);
}

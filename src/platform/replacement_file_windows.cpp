#include "platform/replacement_file.h"

#include "platform/path_names.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// Names tried for the new file before the run gives up.
constexpr unsigned NAME_ATTEMPTS = 100;
// The attributes a replaced file keeps; read-only ones are not replaced.
constexpr DWORD KEPT_FLAGS = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The name of the file that destination, which exists, leads to through any
// symbolic links, so that the file a link leads to is replaced and the link
// stays; empty when it cannot be told.
heap_array<char> final_name(const char* destination)
{
    const HANDLE handle =
        CreateFileW(path_from_utf8(destination).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    constexpr DWORD FORM = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FORM);
    // Too long for the buffer: the length given counts the closing null.
    if (length >= name.size()) {
        name.resize(length);
        length = GetFinalPathNameByHandleW(handle, name.data(), length, FORM);
    }
    CloseHandle(handle);
    if (length == 0 || length >= name.size())
        return {};
    name.resize(length);
    const std::u8string utf8 = std::filesystem::path(name).u8string();
    return joined({std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size())});
}

} // namespace

replacement_file::~replacement_file()
{
    if (fd >= 0)
        _close(fd);
    if (name)
        _wunlink(path_from_utf8(name.get()).c_str());
}

std::optional<std::uint64_t> length_of(std::FILE* texture)
{
    const long long length = _filelengthi64(_fileno(texture));
    if (length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

status create_replacement(const char* destination, replacement_file& file)
{
    // An empty name names no file, not the current folder.
    if (*destination == '\0') {
        errno = ENOENT;
        return status::open_failure;
    }
    struct _stat64 st;
    if (_wstat64(path_from_utf8(destination).c_str(), &st) == 0) {
        // Nor is a read-only file written by replacing it.
        if (!(st.st_mode & _S_IFREG) || !(st.st_mode & _S_IWRITE)) {
            errno = st.st_mode & _S_IFDIR ? EISDIR : st.st_mode & _S_IFREG ? EACCES : 0;
            return status::open_failure;
        }
        // What the system calls below leave in errno is no reason to give.
        errno = 0;
        file.destination = final_name(destination);
        if (!file.destination)
            return status::open_failure;
        file.existing = state_of_path(file.destination.get());
        if (!file.existing)
            return status::open_failure;
        const DWORD flags = GetFileAttributesW(path_from_utf8(file.destination.get()).c_str());
        if (flags != INVALID_FILE_ATTRIBUTES)
            file.attributes.flags = flags & KEPT_FLAGS;
    } else {
        file.destination = joined({destination});
        if (!file.destination)
            return status::out_of_memory;
    }
    const std::string_view whole = file.destination.get();
    const std::string_view folder = whole.substr(0, leaf_start(whole));
    for (unsigned attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        char tag[32];
        const int tag_length = std::snprintf(tag, sizeof tag, ".%lx-%u.tmp", GetCurrentProcessId(), attempt);
        // Cut short where the whole would not fit in a file name.
        const std::string_view leaf =
            whole.substr(folder.size()).substr(0, NAME_MAX_BYTES - 1 - static_cast<std::size_t>(tag_length));
        heap_array<char> name = joined({folder, ".", leaf, tag});
        if (!name)
            return status::out_of_memory;
        if (_wsopen_s(&file.fd, path_from_utf8(name.get()).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                      _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0) {
            file.name = std::move(name);
            return status::ok;
        }
        file.fd = -1;
        if (errno != EEXIST)
            break;
    }
    return status::open_failure;
}

status commit_replacement(replacement_file& file, const deferred_interrupts& interrupts, input_file& texture)
{
    const bool written = sync_and_close(file.fd);
    file.fd = -1;
    const bool kept = file.attributes.flags == 0 ||
                      SetFileAttributesW(path_from_utf8(file.name.get()).c_str(), file.attributes.flags);
    if (!written || !kept || !destination_unchanged(file))
        return status::write_failure;
    if (interrupts.arrived())
        return status::interrupted;
    texture.reset();
    if (!MoveFileExW(path_from_utf8(file.name.get()).c_str(), path_from_utf8(file.destination.get()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return status::write_failure;
    file.name.reset();
    return status::ok;
}

namespace {

// Ctrl-C or Ctrl-Break while a deferred_interrupts lives; the handler runs
// on a thread of its own.
std::atomic<bool> noted_interrupt{false};

BOOL WINAPI note_interrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    noted_interrupt = true;
    return TRUE;
}

} // namespace

// The run then ends with status 1 before the move, and as it is after it.
deferred_interrupts::deferred_interrupts()
{
    noted_interrupt = false;
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

deferred_interrupts::~deferred_interrupts()
{
    SetConsoleCtrlHandler(note_interrupt, FALSE);
}

bool deferred_interrupts::arrived() const
{
    return noted_interrupt;
}

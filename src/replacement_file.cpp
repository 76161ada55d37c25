/*
 * Builds a file's new content in a temporary file beside the destination, which stays untouched
 * until that content is complete. create_replacement opens the temporary file, the copy and write
 * functions fill it by offset, and commit_replacement syncs, closes and renames it. They share the
 * replacement_file: while its name is set, its destructor deletes the temporary file, so an early
 * return cleans up after itself. deferred_interrupts holds signals back meanwhile on POSIX, and
 * does nothing on Windows.
 */
#include "replacement_file.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Bytes moved per step where the kernel cannot copy.
constexpr std::size_t COPY_BLOCK_SIZE = 256 * 1024;
// Size of the stack buffer, which also serves larger copies when the heap gives no block: short
// memory makes a copy slower, not a failure.
constexpr std::size_t SMALL_COPY_BLOCK_SIZE = 1024;

// The name's folder part, with its separator, and its file name.
std::size_t leaf_start(std::string_view name)
{
#ifdef _WIN32
    // The colon counts too: "c:a.m32" splits into "c:" and "a.m32", which keeps the temporary file
    // in the same folder of that drive.
    const std::size_t end = name.find_last_of("/\\:");
#else
    const std::size_t end = name.rfind('/');
#endif
    // "maps/a.m32" gives 5; a name without a separator gives 0, an empty folder part.
    return end == std::string_view::npos ? 0 : end + 1;
}

// From one file to another (or within one), through a buffer of the heap's
// where it can spare one and the copy needs more than the stack's.
replacement_status copy_through_buffer(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset,
                                       std::uint64_t size)
{
    // The minimum is taken in 64 bits before the cast, so that a size beyond size_t is not cut
    // short.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, COPY_BLOCK_SIZE));
    const page_aligned_bytes heap = wanted > SMALL_COPY_BLOCK_SIZE ? allocate_page_aligned(wanted) : nullptr;
    unsigned char small[SMALL_COPY_BLOCK_SIZE];
    unsigned char* const buffer = heap ? heap.get() : small;
    const std::size_t capacity = heap ? wanted : sizeof small;
    // Goes from low offsets to high. Within one file, a target below the source is fine even if
    // they overlap, but one that starts inside the source could overwrite bytes not yet read. 600
    // KiB with the full heap buffer goes in steps of 256, 256 and 88 KiB.
    while (size > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, capacity));
        if (!read_at(from, from_offset, buffer, step))
            return replacement_status::read_failure;
        if (!write_at(to, to_offset, buffer, step))
            return replacement_status::write_failure;
        from_offset += step;
        to_offset += step;
        size -= step;
    }
    return replacement_status::ok;
}

} // namespace

replacement_status write_into(replacement_file& file, std::uint64_t offset, const unsigned char* bytes,
                              std::size_t size)
{
    return write_at(file.fd, offset, bytes, size) ? replacement_status::ok : replacement_status::write_failure;
}

replacement_status read_back(replacement_file& file, std::uint64_t offset, unsigned char* bytes, std::size_t size)
{
    return read_at(file.fd, offset, bytes, size) ? replacement_status::ok : replacement_status::read_failure;
}

#ifdef _WIN32

// Closes before deleting, since Windows does not delete a file that is open this way. A null name
// means that nothing was created or that the commit took the file over.
replacement_file::~replacement_file()
{
    if (fd >= 0)
        _close(fd);
    if (name)
        _wunlink(path_from_utf8(name.get()).c_str());
}

// No mode or owner is carried over on Windows: the value is always present, and commit_replacement
// ignores it.
std::optional<texture_attributes> attributes_of(std::FILE*)
{
    return texture_attributes{};
}

std::optional<std::uint64_t> length_of(std::FILE* texture)
{
    const long long length = _filelengthi64(_fileno(texture));
    if (length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

// Windows follows no links here: the destination is the name as given.
replacement_status create_replacement(const char* destination, replacement_file& file)
{
    file.destination = joined({destination});
    if (!file.destination)
        return replacement_status::out_of_memory;
    struct _stat64 st;
    if (_wstat64(path_from_utf8(destination).c_str(), &st) == 0) {
        // Only a regular file may be replaced; a folder is refused here. A name that _wstat64
        // cannot find is taken as a new file.
        if (!(st.st_mode & _S_IFREG))
            return replacement_status::open_failure;
        int probe = -1;
        // Opened only to learn the file's identity, against which the caller checks its inputs. If
        // the open fails, existing is left alone and the work goes on.
        if (_wsopen_s(&probe, path_from_utf8(destination).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) == 0) {
            std::FILE* f = _fdopen(probe, "rb");
            file.existing = f ? identity_of_file(f) : std::nullopt;
            // Once _fdopen succeeds the stream owns the descriptor, so exactly one of the two is
            // closed.
            f ? std::fclose(f) : _close(probe);
        }
    }
    const std::string_view whole = destination;
    const std::string_view folder = whole.substr(0, leaf_start(whole));
    const std::string_view leaf = whole.substr(folder.size());
    // For "maps/a.m32" in process 0x1a2c the first try is "maps/.a.m32.1a2c-0.tmp". _O_EXCL
    // refuses a name already taken, and only that error moves on to the next number; any other
    // ends the loop.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char tag[32];
        std::snprintf(tag, sizeof tag, ".%lx-%u.tmp", GetCurrentProcessId(), attempt);
        heap_array<char> name = joined({folder, ".", leaf, tag});
        if (!name)
            return replacement_status::out_of_memory;
        if (_wsopen_s(&file.fd, path_from_utf8(name.get()).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                      _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0) {
            // Stored only after the open succeeds, or the destructor would delete a file that this
            // run did not create.
            file.name = std::move(name);
            return replacement_status::ok;
        }
        file.fd = -1;
        if (errno != EEXIST)
            break;
    }
    return replacement_status::open_failure;
}

// One offset serves both files: unchanged bytes keep their place.
replacement_status copy_into(replacement_file& file, std::FILE* from, std::uint64_t offset, std::uint64_t size)
{
    return copy_through_buffer(_fileno(from), offset, file.fd, offset, size);
}

// length is the file's final size, and cutting to it drops the working copy past the end. With a
// length of 5000, a 400-byte level built at 5000 moves to, say, 4200, and the file shrinks from
// 5400 back to 5000.
replacement_status move_within(replacement_file& file, std::uint64_t from, std::uint64_t to, std::uint64_t size,
                               std::uint64_t length)
{
    const replacement_status status = copy_through_buffer(file.fd, from, file.fd, to, size);
    if (status != replacement_status::ok)
        return status;
    return _chsize_s(file.fd, static_cast<long long>(length)) == 0 ? replacement_status::ok
                                                                  : replacement_status::write_failure;
}

replacement_status commit_replacement(replacement_file& file, const texture_attributes&)
{
    // The content is flushed before the rename, so that the destination's name is not given to
    // data still waiting to be written.
    const bool synced = _commit(file.fd) == 0;
    const bool closed = _close(file.fd) == 0;
    // Cleared even if the close failed, so that the destructor does not close the descriptor
    // again.
    file.fd = -1;
    if (!synced || !closed ||
        !MoveFileExW(path_from_utf8(file.name.get()).c_str(), path_from_utf8(file.destination.get()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return replacement_status::write_failure;
    // The temporary name no longer exists; letting go of it keeps the destructor from trying to
    // delete it.
    file.name.reset();
    return replacement_status::ok;
}

deferred_interrupts::deferred_interrupts() = default;
deferred_interrupts::~deferred_interrupts() = default;

bool deferred_interrupts::arrived() const
{
    return false;
}

#else

namespace {

// A link's target, read whole; null when it cannot be.
heap_array<char> link_target(const char* link, std::size_t size_hint)
{
    // readlink adds no terminator and cuts a long target without an error, so a result that fills
    // the buffer may be incomplete and is read again at twice the size. A hint of 9 gives 10
    // bytes, enough for a 9-byte target and its terminator; a hint of 0 still works, through 1, 2,
    // 4 and so on.
    for (std::size_t size = size_hint + 1; size < (std::size_t{1} << 20); size *= 2) {
        heap_array<char> target = allocate_array<char>(size);
        if (!target)
            return nullptr;
        const ssize_t got = readlink(link, target.get(), size);
        if (got < 0)
            return nullptr;
        if (static_cast<std::size_t>(got) < size) {
            target[static_cast<std::size_t>(got)] = '\0';
            return target;
        }
    }
    return nullptr;
}

// The name a chain of symbolic links at name ends in, which need not exist
// yet; null when memory runs out or the chain does not end.
heap_array<char> through_links(const char* name)
{
    // Bounds the walk, so that links pointing at each other end in null rather than an endless
    // loop.
    constexpr int MAX_LINKS = 40;
    heap_array<char> at = joined({name});
    for (int hop = 0; at && hop < MAX_LINKS; ++hop) {
        struct stat st;
        // A name that lstat cannot find ends the chain as well: the destination may be a file yet
        // to be made.
        if (lstat(at.get(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        const heap_array<char> target = link_target(at.get(), static_cast<std::size_t>(st.st_size));
        if (!target)
            return nullptr;
        const std::string_view current = at.get();
        // A relative target counts from the link's own folder: "a/b.m32" pointing to "../c.m32"
        // gives "a/../c.m32". The new name is built before the assignment frees the old one, which
        // current still views.
        at = target[0] == '/' ? joined({target.get()}) : joined({current.substr(0, leaf_start(current)), target.get()});
    }
    return nullptr;
}

} // namespace

replacement_file::~replacement_file()
{
    if (fd >= 0)
        close(fd);
    if (name)
        unlink(name.get());
}

std::optional<texture_attributes> attributes_of(std::FILE* texture)
{
    struct stat st;
    if (fstat(fileno(texture), &st) != 0)
        return std::nullopt;
    // The mask keeps the permission, set-ID and sticky bits and drops the file type, which fchmod
    // does not take.
    return texture_attributes{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

std::optional<std::uint64_t> length_of(std::FILE* texture)
{
    struct stat st;
    // Only for a regular file is st_size taken as the length; a pipe, for one, gives no value.
    if (fstat(fileno(texture), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

replacement_status create_replacement(const char* destination, replacement_file& file)
{
    // Links are resolved first because rename would replace the link itself, not the file it leads
    // to.
    file.destination = through_links(destination);
    if (!file.destination)
        return errno == ENOMEM ? replacement_status::out_of_memory : replacement_status::open_failure;
    struct stat st;
    if (stat(file.destination.get(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return replacement_status::open_failure;
        // Device and inode together identify the file under whatever name it is opened, so a
        // caller can tell when an input is the destination itself.
        file.existing = file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
    const std::string_view whole = file.destination.get();
    const std::string_view folder = whole.substr(0, leaf_start(whole));
    // mkstemp fills in the six X's in place, so name holds the real name afterwards. The same
    // folder normally means the same file system, which rename requires.
    heap_array<char> name = joined({folder, ".", whole.substr(folder.size()), ".XXXXXX"});
    if (!name)
        return replacement_status::out_of_memory;
    file.fd = mkstemp(name.get());
    if (file.fd < 0)
        return replacement_status::open_failure;
    file.name = std::move(name);
    return replacement_status::ok;
}

replacement_status copy_into(replacement_file& file, std::FILE* from, std::uint64_t offset, std::uint64_t size)
{
    const int in = fileno(from);
    off_t in_at = static_cast<off_t>(offset);
    off_t out_at = in_at;
    // Where the kernel cannot copy between these two files, the rest goes
    // through a buffer, which also tells a failed read from a failed write.
    while (size > 0) {
        // At most 1 GiB a call, which fits size_t and ssize_t even where they have 32 bits.
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 30));
        // The call advances both offsets by what it copied, so the buffered copy below resumes
        // exactly where the kernel stopped, or has nothing to do when size has reached 0.
        const ssize_t copied = copy_file_range(in, &in_at, file.fd, &out_at, step, 0);
        if (copied <= 0)
            break;
        size -= static_cast<std::uint64_t>(copied);
    }
    return copy_through_buffer(in, static_cast<std::uint64_t>(in_at), file.fd, static_cast<std::uint64_t>(out_at),
                               size);
}

replacement_status move_within(replacement_file& file, std::uint64_t from, std::uint64_t to, std::uint64_t size,
                               std::uint64_t length)
{
    const replacement_status status = copy_through_buffer(file.fd, from, file.fd, to, size);
    if (status != replacement_status::ok)
        return status;
    return ftruncate(file.fd, static_cast<off_t>(length)) == 0 ? replacement_status::ok
                                                               : replacement_status::write_failure;
}

// Attributes, sync and close come before the rename, so that the destination's name only ever goes
// to a finished file. If one of the checked steps fails, name stays set and the destructor removes
// the temporary file.
replacement_status commit_replacement(replacement_file& file, const texture_attributes& attributes)
{
    // The owner first: a change of owner may clear the set-user-ID bits.
    [[maybe_unused]] const int owned = fchown(file.fd, attributes.owner, attributes.group);
    // mkstemp creates the file for its owner alone, so the texture's mode has to be set
    // explicitly.
    const bool kept = fchmod(file.fd, attributes.mode) == 0;
    const bool synced = fsync(file.fd) == 0;
    const bool closed = close(file.fd) == 0;
    file.fd = -1;
    if (!kept || !synced || !closed || rename(file.name.get(), file.destination.get()) != 0)
        return replacement_status::write_failure;
    file.name.reset();
    // The new name itself reaches the disk with its folder.
    const std::string_view whole = file.destination.get();
    // The added "." turns an empty folder part into the current folder, and "maps/" into "maps/.".
    const heap_array<char> folder = joined({whole.substr(0, leaf_start(whole)), "."});
    // The rename is already done here, so a folder that cannot be opened or synced does not change
    // the result.
    const int folder_fd = folder ? open(folder.get(), O_RDONLY | O_DIRECTORY) : -1;
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    return replacement_status::ok;
}

namespace {

// The signals held back; arrived() tests the same three, so a change here needs one there.
sigset_t interrupting_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

deferred_interrupts::deferred_interrupts()
{
    const sigset_t set = interrupting_signals();
    // before_ keeps the earlier mask, so that a signal the process had already blocked stays
    // blocked afterwards.
    sigprocmask(SIG_BLOCK, &set, &before_);
}

deferred_interrupts::~deferred_interrupts()
{
    // A held signal is delivered as the old mask returns and may end the process at once, with no
    // further destructors run. Whatever must be cleaned up has to be destroyed before this object.
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

// Looks without consuming: the signal stays pending until the destructor restores the mask. A
// failed query counts as no signal.
bool deferred_interrupts::arrived() const
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

#endif

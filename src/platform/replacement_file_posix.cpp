#include "platform/replacement_file.h"

#include "platform/path_names.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;

// A link's target, read whole; null when it cannot be.
heap_array<char> link_target(const char* link, std::size_t size_hint)
{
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
// yet; null when memory runs out, the chain does not end, or a name on it
// cannot be looked at: what stands there is not known, and a link there
// must not be taken for a file.
heap_array<char> through_links(const char* name)
{
    constexpr int MAX_LINKS = 40;
    heap_array<char> at = joined({name});
    for (int hop = 0; at && hop < MAX_LINKS; ++hop) {
        struct stat st;
        if (lstat(at.get(), &st) != 0)
            return errno == ENOENT ? std::move(at) : nullptr;
        if (!S_ISLNK(st.st_mode))
            return at;
        const heap_array<char> target = link_target(at.get(), static_cast<std::size_t>(st.st_size));
        if (!target)
            return nullptr;
        const std::string_view current = at.get();
        at = target[0] == '/' ? joined({target.get()}) : joined({current.substr(0, leaf_start(current)), target.get()});
    }
    errno = at ? ELOOP : ENOMEM;
    return nullptr;
}

// Every signal whose default action ends the process and that a process
// can catch: the run notes each, and acts on it once its new file is gone.
// The last two the program ignores (signal_settings.h): raised by its own
// writes, to a reader that has gone or past the file-size limit, they stay
// ignored and the write fails as it would anyway; sent by another process,
// they stop the run as the others do.
constexpr int INTERRUPTING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                        SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE, SIGXFSZ};
constexpr std::size_t OWN_WRITE_SIGNALS_AT = 10;

// The extended attributes of the file at from, onto the file open as to:
// those of the user namespace and the access ACL, which are the file's
// owner's to set. True where the file system has none.
bool copy_extended_attributes(const char* from, int to)
{
    ssize_t size = listxattr(from, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    const heap_array<char> names = allocate_array<char>(static_cast<std::size_t>(size) + 1);
    if (!names || (size = listxattr(from, names.get(), static_cast<std::size_t>(size))) < 0)
        return false;
    for (const char* name = names.get(); name < names.get() + size; name += std::strlen(name) + 1) {
        const std::string_view n = name;
        if (n.substr(0, 5) != "user." && n != "system.posix_acl_access")
            continue;
        ssize_t length = getxattr(from, name, nullptr, 0);
        const heap_array<char> value = length < 0 ? nullptr : allocate_array<char>(static_cast<std::size_t>(length) + 1);
        if (!value || (length = getxattr(from, name, value.get(), static_cast<std::size_t>(length))) < 0 ||
            fsetxattr(to, name, value.get(), static_cast<std::size_t>(length), 0) != 0)
            return false;
    }
    return true;
}

bool keep_attributes(const replacement_file& file)
{
    if (!file.existing) {
        const mode_t mask = umask(0);
        umask(mask);
        return fchmod(file.fd, NEW_FILE_MODE & ~mask) == 0;
    }
    const kept_attributes& a = file.attributes;
    mode_t mode = a.mode;
    // The owner first: a change of owner may clear the set-user-ID bits.
    if (fchown(file.fd, a.owner, a.group) != 0) {
        mode &= ~S_ISUID;
        if (fchown(file.fd, static_cast<uid_t>(-1), a.group) != 0)
            mode &= ~(S_ISGID | S_IRWXG | S_IRWXO);
    }
    // The ACL after the mode, which would otherwise change its mask.
    return fchmod(file.fd, mode) == 0 && copy_extended_attributes(file.destination.get(), file.fd);
}

static_assert(std::size(INTERRUPTING_SIGNALS) == deferred_interrupts::SIGNAL_COUNT);

// The first signal that came while a deferred_interrupts lived: a handler
// can leave nothing but this behind.
volatile std::sig_atomic_t noted_signal = 0;

extern "C" void note_signal(int signal)
{
    if (noted_signal == 0)
        noted_signal = signal;
}

// The kernel raises them for the process's own write as if the process had
// sent them itself.
extern "C" void note_sent_signal(int signal, siginfo_t* info, void*)
{
    if (info->si_pid != getpid())
        note_signal(signal);
}

} // namespace

replacement_file::~replacement_file()
{
    if (fd >= 0)
        close(fd);
    if (name)
        unlink(name.get());
}

std::optional<std::uint64_t> length_of(std::FILE* texture)
{
    struct stat st;
    if (fstat(fileno(texture), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

status create_replacement(const char* destination, replacement_file& file)
{
    // An empty name names no file, not the current folder.
    if (*destination == '\0') {
        errno = ENOENT;
        return status::open_failure;
    }
    file.destination = through_links(destination);
    if (!file.destination)
        return errno == ENOMEM ? status::out_of_memory : status::open_failure;
    struct stat st;
    const bool exists = stat(file.destination.get(), &st) == 0;
    if (!exists && errno != ENOENT)
        return status::open_failure;
    if (exists) {
        // A write-protected file is not written by replacing it either: not
        // by a user whom its permissions stop, and not by root when no one
        // may write it.
        if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EACCES : 0;
            return status::open_failure;
        }
        if (faccessat(AT_FDCWD, file.destination.get(), W_OK, AT_EACCESS) != 0)
            return status::open_failure;
        file.existing = state_of_path(file.destination.get());
        if (!file.existing)
            return status::open_failure;
        file.attributes = {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
    }
    const std::string_view whole = file.destination.get();
    const std::string_view folder = whole.substr(0, leaf_start(whole));
    // Cut short where the whole would not fit in a file name.
    constexpr std::string_view TAG = ".XXXXXX";
    const std::string_view leaf = whole.substr(folder.size()).substr(0, NAME_MAX_BYTES - 1 - TAG.size());
    heap_array<char> name = joined({folder, ".", leaf, TAG});
    if (!name)
        return status::out_of_memory;
    file.fd = mkstemp(name.get());
    if (file.fd < 0)
        return status::open_failure;
    file.name = std::move(name);
    return status::ok;
}

status commit_replacement(replacement_file& file, const deferred_interrupts& interrupts, input_file&)
{
    const bool kept = keep_attributes(file);
    const bool written = sync_and_close(file.fd);
    file.fd = -1;
    if (!kept || !written || !destination_unchanged(file))
        return status::write_failure;
    if (interrupts.arrived())
        return status::interrupted;
    if (rename(file.name.get(), file.destination.get()) != 0)
        return status::write_failure;
    file.name.reset();
    // The new name itself reaches the disk with its folder.
    const std::string_view whole = file.destination.get();
    const heap_array<char> folder = joined({whole.substr(0, leaf_start(whole)), "."});
    const int folder_fd = folder ? open(folder.get(), O_RDONLY | O_DIRECTORY) : -1;
    if (folder_fd >= 0)
        sync_and_close(folder_fd);
    return status::ok;
}

// Without SA_RESTART, so that a call that waits returns with EINTR.
deferred_interrupts::deferred_interrupts()
{
    noted_signal = 0;
    struct sigaction noting {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    for (const int signal : INTERRUPTING_SIGNALS)
        sigaddset(&noting.sa_mask, signal);
    struct sigaction noting_sent = noting;
    noting_sent.sa_sigaction = note_sent_signal;
    noting_sent.sa_flags = SA_SIGINFO;
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(INTERRUPTING_SIGNALS[i], nullptr, &before_[i]);
        if (i >= OWN_WRITE_SIGNALS_AT)
            sigaction(INTERRUPTING_SIGNALS[i], &noting_sent, nullptr);
        else if (before_[i].sa_handler != SIG_IGN)
            sigaction(INTERRUPTING_SIGNALS[i], &noting, nullptr);
    }
}

deferred_interrupts::~deferred_interrupts()
{
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i)
        sigaction(INTERRUPTING_SIGNALS[i], &before_[i], nullptr);
    if (noted_signal != 0)
        raise(noted_signal);
}

bool deferred_interrupts::arrived() const
{
    return noted_signal != 0;
}

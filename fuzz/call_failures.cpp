/*
 * Stands between the program and the C library, and makes one chosen call fail. The linker's
 * --wrap sends a call of a wrapped name to its __wrap_ function, and __real_ leads to the
 * library's own. Each wrapper asks fails() whether its turn has come, and either returns the error
 * value or passes the call on. arm_failure() starts a trial with fresh counts; disarm_failure()
 * ends it and hands back what was recorded. All of them share one state without a lock, so armed
 * calls must come from one thread.
 */
#include "call_failures.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
// The linker binds these by name alone, so no header checks the signatures: each must match the
// library's function. The names ending in 64 take 64-bit offsets, and off_t must be that wide
// here.
std::FILE* __real_fopen64(const char* path, const char* mode);
int __real_flock(int fd, int operation);
std::size_t __real_fread(void* to, std::size_t size, std::size_t count, std::FILE* f);
ssize_t __real_pread64(int fd, void* to, std::size_t size, off_t at);
ssize_t __real_pwrite64(int fd, const void* from, std::size_t size, off_t at);
ssize_t __real_copy_file_range(int from, off_t* from_at, int to, off_t* to_at, std::size_t size, unsigned flags);
int __real_ftruncate64(int fd, off_t length);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t owner, gid_t group);
ssize_t __real_listxattr(const char* path, char* list, std::size_t size);
ssize_t __real_getxattr(const char* path, const char* name, void* value, std::size_t size);
int __real_fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);
int __real_open64(const char* path, int flags, ...);
int __real_mkstemp64(char* name_template);
}

namespace {

struct failure_state {
    armed_failure armed;
    bool active = false;
    // Calls met so far, by kind. Only the armed kind is counted, since fails() returns before the
    // count for the others.
    unsigned seen[static_cast<int>(failing_call::count)] = {};
    failed_call failed;
};

failure_state& state()
{
    static failure_state s;
    return s;
}

// Whether this call is the one to fail; if so, what it was made on is kept.
bool fails(failing_call call, int fd, const char* path, int error = EIO)
{
    failure_state& s = state();
    // Once a failure has fired nothing more fails through here, so an arming gives one failure at
    // most.
    if (!s.active || s.failed.fired || s.armed.call != call)
        return false;
    // Compares the count before adding to it: with occurrence 2, the calls see 0, 1 and 2, and the
    // third fails.
    if (s.seen[static_cast<int>(call)]++ != s.armed.occurrence)
        return false;
    s.failed.fired = true;
    s.failed.call = call;
    struct stat st;
    // With neither a path nor an open descriptor, as for mkstemp, fstat fails too and the inode
    // stays 0.
    const bool known = path ? stat(path, &st) == 0 : fstat(fd, &st) == 0;
    s.failed.inode = known ? st.st_ino : 0;
    s.failed.folder = known && S_ISDIR(st.st_mode);
    // Set last, because the stat above may change errno.
    errno = error;
    return true;
}

} // namespace

void arm_failure(const armed_failure& failure)
{
    failure_state& s = state();
    s = failure_state{};
    s.armed = failure;
    s.active = true;
}

failed_call disarm_failure()
{
    failure_state& s = state();
    // Copied before the reset below wipes it.
    const failed_call failed = s.failed;
    s = failure_state{};
    return failed;
}

extern "C" {

std::FILE* __wrap_fopen64(const char* path, const char* mode)
{
    return fails(failing_call::open_stream, -1, path) ? nullptr : __real_fopen64(path, mode);
}

int __wrap_flock(int fd, int operation)
{
    // EAGAIN is what flock gives without waiting when another holds the lock.
    return fails(failing_call::lock, fd, nullptr, EAGAIN) ? -1 : __real_flock(fd, operation);
}

// As a failed read does: nothing read, and the stream's error flag set,
// so that every later read fails too.
std::size_t __wrap_fread(void* to, std::size_t size, std::size_t count, std::FILE* f)
{
    if (!fails(failing_call::read_stream, fileno(f), nullptr))
        return __real_fread(to, size, count, f);
    // The C library has no call that sets a stream's error flag, so glibc's own field is written;
    // ferror() then reports it.
    f->_flags |= _IO_ERR_SEEN;
    return 0;
}

ssize_t __wrap_pread64(int fd, void* to, std::size_t size, off_t at)
{
    return fails(failing_call::read_at, fd, nullptr) ? -1 : __real_pread64(fd, to, size, at);
}

ssize_t __wrap_pwrite64(int fd, const void* from, std::size_t size, off_t at)
{
    return fails(failing_call::write_at, fd, nullptr) ? -1 : __real_pwrite64(fd, from, size, at);
}

ssize_t __wrap_copy_file_range(int from, off_t* from_at, int to, off_t* to_at, std::size_t size, unsigned flags)
{
    // Comes before fails(), so these refusals are neither counted nor recorded, and an armed
    // kernel_copy does not fire while the flag is set.
    if (state().active && state().armed.no_kernel_copy) {
        errno = ENOSYS;
        return -1;
    }
    return fails(failing_call::kernel_copy, from, nullptr) ? -1
                                                           : __real_copy_file_range(from, from_at, to, to_at, size, flags);
}

int __wrap_ftruncate64(int fd, off_t length)
{
    return fails(failing_call::truncate, fd, nullptr) ? -1 : __real_ftruncate64(fd, length);
}

int __wrap_fchmod(int fd, mode_t mode)
{
    return fails(failing_call::set_mode, fd, nullptr) ? -1 : __real_fchmod(fd, mode);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group)
{
    return fails(failing_call::set_owner, fd, nullptr, EPERM) ? -1 : __real_fchown(fd, owner, group);
}

ssize_t __wrap_listxattr(const char* path, char* list, std::size_t size)
{
    return fails(failing_call::list_attributes, -1, path) ? -1 : __real_listxattr(path, list, size);
}

ssize_t __wrap_getxattr(const char* path, const char* name, void* value, std::size_t size)
{
    return fails(failing_call::read_attribute, -1, path) ? -1 : __real_getxattr(path, name, value, size);
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags)
{
    return fails(failing_call::write_attribute, fd, nullptr) ? -1 : __real_fsetxattr(fd, name, value, size, flags);
}

int __wrap_fsync(int fd)
{
    return fails(failing_call::sync, fd, nullptr) ? -1 : __real_fsync(fd);
}

// The descriptor is closed all the same, as Linux does when close fails.
int __wrap_close(int fd)
{
    // Asked before the real close, while fstat can still find the file behind the descriptor.
    if (!fails(failing_call::close_file, fd, nullptr))
        return __real_close(fd);
    __real_close(fd);
    // Set again, since the real close may have changed it.
    errno = EIO;
    return -1;
}

int __wrap_rename(const char* from, const char* to)
{
    // The destination is recorded, not the source: the inode is that of the file about to be
    // replaced, or 0 where none stands.
    return fails(failing_call::rename_file, -1, to) ? -1 : __real_rename(from, to);
}

int __wrap_open64(const char* path, int flags, ...)
{
    // Stays 0 for an open that creates nothing, where the system ignores the mode.
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        std::va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, unsigned));
        va_end(rest);
    }
    return fails(failing_call::open_folder, -1, path) ? -1 : __real_open64(path, flags, mode);
}

int __wrap_mkstemp64(char* name_template)
{
    // No file exists yet, so there is no path to record, and the template is left as it was.
    return fails(failing_call::make_temporary, -1, nullptr) ? -1 : __real_mkstemp64(name_template);
}

} // extern "C"

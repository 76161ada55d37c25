// Preloaded into the converter by end-to-end tests of the moments around a
// replacement's commit, as COMMIT_SHIM in its environment asks:
//   fsync-fails              fsync reports EIO, as a disk that fails when
//                            the new texture is flushed to it does;
//   signal-in-fsync:N        the first fsync, of the new texture, is where
//                            signal N arrives, from another process;
//   signal-after-rename:N    signal N arrives, from another process, just
//                            after the new texture is moved into place;
//   signal-in-write:N        signal N arrives, from another process, just
//                            after the first write of pixels into the new
//                            texture; a run that writes on for more than a
//                            few blocks after it ends at once with status
//                            99, so that one acting on it only at the end of
//                            the image is told from one acting within a
//                            block.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The signal the setting names after its prefix, or 0.
int signal_for(const char* prefix)
{
    const char* setting = std::getenv("COMMIT_SHIM");
    const std::size_t length = std::strlen(prefix);
    if (!setting || std::strncmp(setting, prefix, length) != 0)
        return 0;
    return std::atoi(setting + length);
}

// From a child, so that the run cannot take it for one its own writes
// raised; it is pending by the time the child is reaped.
void signal_from_another_process(int signal)
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        kill(parent, signal);
        _exit(0);
    }
    while (child > 0 && waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool signalled_in_fsync = false;
// Writes since signal-in-write's signal; -1 before it.
int writes_after_signal = -1;
constexpr int WRITES_AFTER_SIGNAL_MAX = 3;

} // namespace

extern "C" int fsync(int fd)
{
    const char* setting = std::getenv("COMMIT_SHIM");
    if (setting && std::strcmp(setting, "fsync-fails") == 0) {
        errno = EIO;
        return -1;
    }
    if (const int signal = signal_for("signal-in-fsync:"); signal != 0 && !signalled_in_fsync) {
        signalled_in_fsync = true;
        signal_from_another_process(signal);
    }
    return next<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    const int result = next<int (*)(const char*, const char*)>("rename")(from, to);
    if (const int signal = signal_for("signal-after-rename:"); result == 0 && signal != 0)
        signal_from_another_process(signal);
    return result;
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, std::size_t size, off64_t offset)
{
    const ssize_t written = next<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64")(fd, bytes, size, offset);
    if (const int signal = signal_for("signal-in-write:"); signal != 0) {
        if (writes_after_signal < 0) {
            writes_after_signal = 0;
            signal_from_another_process(signal);
        } else if (++writes_after_signal > WRITES_AFTER_SIGNAL_MAX) {
            _exit(99);
        }
    }
    return written;
}

// Preloaded into the converter by one end-to-end test: closing a .tga file
// closes it, then reports EIO, as a file system that reports a failed write
// only at the close does. Everything else is passed through.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool is_tga(std::FILE* f)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(f));
    const ssize_t n = readlink(link, target, sizeof target);
    return n > 4 && std::memcmp(target + n - 4, ".tga", 4) == 0;
}

} // namespace

extern "C" int fclose(std::FILE* f)
{
    static const auto real = reinterpret_cast<int (*)(std::FILE*)>(dlsym(RTLD_NEXT, "fclose"));
    const bool fail = is_tga(f);
    const int result = real(f);
    if (!fail)
        return result;
    errno = EIO;
    return EOF;
}

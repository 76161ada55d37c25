// Preloaded into the converter by an end-to-end test: a look at a name
// fails with EIO, as on a failing disk, where LOOKUP_FAILURE in its
// environment asks, as CALL:TEXT or CALL:TEXT:N. CALL is lstat, stat or
// readlink; the calls fail whose name holds TEXT, all of them or only the
// Nth (from 1).
#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool fails(const char* call, const char* name)
{
    const char* setting = std::getenv("LOOKUP_FAILURE");
    if (!setting)
        return false;
    const std::string text = setting;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || text.compare(0, colon, call) != 0)
        return false;
    const std::size_t second = text.find(':', colon + 1);
    const std::string part = text.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
    if (!std::strstr(name, part.c_str()))
        return false;
    static int seen = 0;
    ++seen;
    if (second != std::string::npos && std::atoi(text.c_str() + second + 1) != seen)
        return false;
    errno = EIO;
    return true;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Declared here without the system's headers, whose declarations differ in
// their exception specifications; the buffer is only passed on.
extern "C" int lstat64(const char* name, void* st)
{
    return fails("lstat", name) ? -1 : next<int (*)(const char*, void*)>("lstat64")(name, st);
}

extern "C" int stat64(const char* name, void* st)
{
    return fails("stat", name) ? -1 : next<int (*)(const char*, void*)>("stat64")(name, st);
}

extern "C" ssize_t readlink(const char* name, char* target, std::size_t size)
{
    return fails("readlink", name) ? -1 : next<ssize_t (*)(const char*, char*, std::size_t)>("readlink")(name, target, size);
}

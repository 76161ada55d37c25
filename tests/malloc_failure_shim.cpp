// Preloaded into the converter by one end-to-end test: the nth request of
// malloc for exactly size bytes fails, as when memory runs out at that very
// moment, where QUORVEX_FAILING_MALLOC is "size:nth". Every other request is
// glibc's own.
#include <cerrno>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

struct failing_request {
    std::size_t size = 0;
    unsigned long nth = 0;
};

failing_request read_setting()
{
    failing_request r;
    const char* text = std::getenv("QUORVEX_FAILING_MALLOC");
    if (!text)
        return r;
    char* end = nullptr;
    r.size = std::strtoul(text, &end, 10);
    if (*end == ':')
        r.nth = std::strtoul(end + 1, nullptr, 10);
    return r;
}

} // namespace

extern "C" void* malloc(std::size_t size)
{
    // getenv allocates nothing, so reading the setting here cannot recurse.
    static const failing_request failing = read_setting();
    static unsigned long seen = 0;
    if (failing.nth != 0 && size == failing.size && ++seen == failing.nth) {
        // As glibc's own malloc does when memory runs out.
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

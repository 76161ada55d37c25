/*
 * Counts the processors open to this process, and asks the C library's allocator to keep freed
 * memory.
 */
#include "platform/processors.h"

#include <malloc.h>
#include <sched.h>
#include <thread>

namespace {

// Larger than any buffer a texture's run allocates, whatever its size.
constexpr int MAPPED_FROM = 64 << 20;
constexpr int TRIMMED_FROM = 256 << 20;

} // namespace

unsigned usable_processors()
{
#ifdef CPU_COUNT
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 where the number is not known, and callers are promised at
    // least 1.
    return cores > 0 ? cores : 1;
}

void keep_freed_memory()
{
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, MAPPED_FROM);
    mallopt(M_TRIM_THRESHOLD, TRIMMED_FROM);
#endif
}

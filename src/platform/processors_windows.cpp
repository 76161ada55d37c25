#include "platform/processors.h"

#include <windows.h>

#include <bit>

unsigned usable_processors()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return 1;
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
}

// Windows' heap is left to its own policy.
void keep_freed_memory() {}

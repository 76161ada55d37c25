// Arrays on the heap that report exhaustion as null. The C++ runtime's
// nothrow new throws and catches inside, and a process that has run out of
// memory cannot even allocate that exception: it would end by a signal.
#pragma once

#include <cstdlib>
#include <memory>

struct heap_free {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using heap_array = std::unique_ptr<T[], heap_free>;

// count elements, uninitialised; null when no memory can be had.
template <typename T>
heap_array<T> allocate_array(std::size_t count)
{
    return heap_array<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

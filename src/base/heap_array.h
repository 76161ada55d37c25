// Heap memory that reports exhaustion as null. The C++ runtime's nothrow
// new throws and catches inside, and a process that has run out of memory
// cannot even allocate that exception: it would end by a signal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string_view>

#ifdef _WIN32
#include <malloc.h>
#endif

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

struct page_free {
    void operator()(void* p) const
    {
#ifdef _WIN32
        _aligned_free(p);
#else
        std::free(p);
#endif
    }
};

using page_aligned_bytes = std::unique_ptr<unsigned char[], page_free>;

// The kernel copies between the page cache and a buffer that starts on a
// page boundary faster: at malloc's usual 16-byte offset an 8192 x 8192
// conversion took a third longer. At least size bytes, in whole pages; null
// when no memory can be had.
inline page_aligned_bytes allocate_page_aligned(std::size_t size)
{
    constexpr std::size_t PAGE_SIZE = 4096;
    size = (size + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
#ifdef _WIN32
    return page_aligned_bytes(static_cast<unsigned char*>(_aligned_malloc(size, PAGE_SIZE)));
#else
    return page_aligned_bytes(static_cast<unsigned char*>(std::aligned_alloc(PAGE_SIZE, size)));
#endif
}

// The parts one after another, NUL-terminated; null when no memory can be
// had for them.
inline heap_array<char> joined(std::initializer_list<std::string_view> parts)
{
    std::size_t size = 1;
    for (const std::string_view part : parts)
        size += part.size();
    heap_array<char> text = allocate_array<char>(size);
    if (text) {
        char* at = text.get();
        for (const std::string_view part : parts)
            at = std::copy(part.begin(), part.end(), at);
        *at = '\0';
    }
    return text;
}

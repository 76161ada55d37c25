// The block that pixels move through, and the buffer it lives in.
#pragma once

#include "base/heap_array.h"

#include <algorithm>
#include <cstddef>

// Red, green, blue, alpha: one byte each.
constexpr std::size_t PIXEL_SIZE = 4;

// Big enough that a block costs one system call each way, small enough to
// stay in the cache while it is converted. The fuzz build makes it tiny, so
// that its small inputs cross many blocks.
#ifdef QUORVEX_PIXELS_PER_BLOCK
constexpr std::size_t PIXELS_PER_BLOCK = QUORVEX_PIXELS_PER_BLOCK;
#else
constexpr std::size_t PIXELS_PER_BLOCK = 64 * 1024;
#endif

// pixels * PIXEL_SIZE bytes; any size of at least one pixel works.
struct pixel_block {
    unsigned char* bytes;
    std::size_t pixels;
};

// A buffer of the size asked for, on the heap, page-aligned; where the heap
// cannot spare it, the SMALL_SIZE bytes it holds itself, on the caller's
// stack: slower, but the work still gets done in a process short of memory.
// A size that fits there is held there, and is the size given, so that a
// tiny block (the fuzz build's) stays tiny. On the heap, not the stack, for
// the large size: a process may run with a stack far smaller than a block,
// and each caller's SMALL_SIZE is what the smallest stack it runs on can
// spare.
template <std::size_t SMALL_SIZE>
class work_buffer {
public:
    explicit work_buffer(std::size_t wanted)
        : heap_(wanted > SMALL_SIZE ? allocate_page_aligned(wanted) : nullptr),
          size_(heap_ ? wanted : std::min(wanted, SMALL_SIZE))
    {
    }
    work_buffer(const work_buffer&) = delete;
    work_buffer& operator=(const work_buffer&) = delete;

    unsigned char* data() { return heap_ ? heap_.get() : small_; }
    std::size_t size() const { return size_; }
    pixel_block block() { return {data(), size_ / PIXEL_SIZE}; }

private:
    page_aligned_bytes heap_;
    std::size_t size_;
    unsigned char small_[SMALL_SIZE];
};

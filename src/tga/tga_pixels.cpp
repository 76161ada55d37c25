#include "tga/tga_pixels.h"

#include "pixels/pixel_block.h"

#include <cstdint>

// SSE2 is part of every x86-64 processor; SSSE3's byte shuffle is chosen at
// run time, where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
#define TGA_PIXEL_VECTORS 1
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#ifdef TGA_PIXEL_VECTORS

namespace {

__m128i load(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void store(unsigned char* at, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
}

// Four pixels a step, 16 bytes loaded from 12: the step stops 6 pixels
// short of the end, so that the load stays within the source and, in place,
// no store reaches a source byte not yet loaded.
__attribute__((target("ssse3"))) void widen_bgr_ssse3(const unsigned char* from, std::size_t count,
                                                      unsigned char* to)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    std::size_t i = 0;
    for (; i + 6 <= count; i += 4)
        store(to + PIXEL_SIZE * i, _mm_or_si128(_mm_shuffle_epi8(load(from + 3 * i), order), alpha));
    widen_bgr_plain(from, count, to, i);
}

} // namespace

void widen_bgr(const unsigned char* from, std::size_t count, unsigned char* to)
{
    if (__builtin_cpu_supports("ssse3"))
        widen_bgr_ssse3(from, count, to);
    else
        widen_bgr_plain(from, count, to);
}

// Sixteen pixels a step, each grey byte paired with itself and with 255,
// then the pairs paired; in place, a step's stores end below the next
// step's source.
void widen_grey(const unsigned char* from, std::size_t count, unsigned char* to)
{
    const __m128i opaque = _mm_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i grey = load(from + i);
        const __m128i twice_low = _mm_unpacklo_epi8(grey, grey), twice_high = _mm_unpackhi_epi8(grey, grey);
        const __m128i alpha_low = _mm_unpacklo_epi8(grey, opaque), alpha_high = _mm_unpackhi_epi8(grey, opaque);
        unsigned char* const at = to + PIXEL_SIZE * i;
        store(at, _mm_unpacklo_epi16(twice_low, alpha_low));
        store(at + 16, _mm_unpackhi_epi16(twice_low, alpha_low));
        store(at + 32, _mm_unpacklo_epi16(twice_high, alpha_high));
        store(at + 48, _mm_unpackhi_epi16(twice_high, alpha_high));
    }
    widen_grey_plain(from, count, to, i);
}

void fill_pixels(unsigned char* to, std::uint32_t pixel, std::size_t count)
{
    const __m128i four = _mm_set1_epi32(static_cast<int>(pixel));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        store(to + PIXEL_SIZE * i, four);
    fill_pixels_plain(to, pixel, count, i);
}

#else

void widen_bgr(const unsigned char* from, std::size_t count, unsigned char* to)
{
    widen_bgr_plain(from, count, to);
}

void widen_grey(const unsigned char* from, std::size_t count, unsigned char* to)
{
    widen_grey_plain(from, count, to);
}

void fill_pixels(unsigned char* to, std::uint32_t pixel, std::size_t count)
{
    fill_pixels_plain(to, pixel, count);
}

#endif

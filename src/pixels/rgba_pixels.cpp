#include "pixels/rgba_pixels.h"

#include "pixels/pixel_block.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Where the loader can pick a function variant by processor (x86-64 ELF),
// GCC gives the swap an AVX2 variant beside the baseline one; it runs twice
// as fast. (Clang 14 does not export such a function to other files.)
// Elsewhere the plain loop is all there is.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define PIXEL_LOOP_VARIANTS __attribute__((target_clones("avx2", "default")))
#else
#define PIXEL_LOOP_VARIANTS
#endif

// Works on whole 32-bit words, which the compiler vectorises; a byte-wise
// swap vectorises poorly and took a third of a conversion's time. The masks
// follow the host's byte order, so that memory bytes 0 and 2 are the ones
// exchanged on any host.
PIXEL_LOOP_VARIANTS void swap_red_blue(unsigned char* pixels, std::size_t count)
{
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr std::uint32_t kept = little ? 0xFF00FF00u : 0x00FF00FFu;
    constexpr std::uint32_t low = little ? 0x000000FFu : 0x0000FF00u;
    for (std::size_t i = 0; i < count * PIXEL_SIZE; i += PIXEL_SIZE) {
        std::uint32_t v;
        std::memcpy(&v, pixels + i, PIXEL_SIZE);
        v = (v & kept) | (v >> 16 & low) | (v & low) << 16;
        std::memcpy(pixels + i, &v, PIXEL_SIZE);
    }
}

void reverse_pixels(unsigned char* pixels, std::size_t count)
{
    for (std::size_t i = 0, j = count; i + 1 < j--; ++i) {
        unsigned char kept[PIXEL_SIZE];
        std::memcpy(kept, pixels + PIXEL_SIZE * i, PIXEL_SIZE);
        std::memcpy(pixels + PIXEL_SIZE * i, pixels + PIXEL_SIZE * j, PIXEL_SIZE);
        std::memcpy(pixels + PIXEL_SIZE * j, kept, PIXEL_SIZE);
    }
}

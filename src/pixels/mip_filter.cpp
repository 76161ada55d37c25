/*
 * Makes a mip level's row from two source rows by averaging 2 x 2 blocks, either on the bytes as
 * stored or in linear light weighted by alpha. filter_pixels() defines the plain average:
 * filter_row_plain() is that loop alone, while filter_row() takes vector steps of four level
 * pixels where it can and leaves the rest to it.
 */
#include "pixels/mip_filter.h"

#include "pixels/pixel_block.h"
#include "pixels/srgb.h"

#include <algorithm>

// SSE2 is part of every x86-64 processor: no choice at run time is needed.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Covers level pixels first_x to end_x - 1, so that it can finish a row the vector loop began.
void filter_pixels(const unsigned char* upper, const unsigned char* lower, std::size_t source_width,
                   std::size_t first_x, std::size_t end_x, unsigned char* to)
{
    for (std::size_t x = first_x; x < end_x; ++x) {
        // In a source 1 pixel wide both columns become 0, and the pixel is averaged with itself.
        const std::size_t x0 = std::min(2 * x, source_width - 1) * PIXEL_SIZE;
        const std::size_t x1 = std::min(2 * x + 1, source_width - 1) * PIXEL_SIZE;
        for (std::size_t c = 0; c < PIXEL_SIZE; ++c) {
            // Adding 2 rounds halves up: 10, 11, 12 and 13 sum to 46, and 48 / 4 gives 12.
            const unsigned sum = upper[x0 + c] + upper[x1 + c] + lower[x0 + c] + lower[x1 + c] + 2u;
            to[x * PIXEL_SIZE + c] = static_cast<unsigned char>(sum / 4);
        }
    }
}

} // namespace

void filter_row_plain(const unsigned char* upper, const unsigned char* lower, std::size_t source_width,
                      std::size_t width, unsigned char* to)
{
    filter_pixels(upper, lower, source_width, 0, width, to);
}

#if defined(__SSE2__)

namespace {

// Two level pixels from four source pixels of each row: the channels are
// summed as 16-bit lanes, upper and lower first, then each pair of
// neighbours, so that the rounding is the plain kernel's.
__m128i filter_two(__m128i upper, __m128i lower)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_add_epi16(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero));
    const __m128i second = _mm_add_epi16(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero));
    // Sets pixels 0 and 2 against 1 and 3, so that one addition joins neighbours. A lane reaches
    // at most 4 x 255 + 2 = 1022, well within 16 bits.
    const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
    return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
}

} // namespace

void filter_row(const unsigned char* upper, const unsigned char* lower, std::size_t source_width, std::size_t width,
                unsigned char* to)
{
    constexpr std::size_t PIXELS_PER_STEP = 4;
    std::size_t x = 0;
    // A source 1 pixel wide is clamped, which the vector kernel does not do.
    for (; source_width > 1 && x + PIXELS_PER_STEP <= width; x += PIXELS_PER_STEP) {
        const auto load = [](const unsigned char* at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        };
        // Each step reads eight source pixels from each row; with width half of source_width, the
        // loop's bound keeps them inside it.
        const std::size_t from = 2 * x * PIXEL_SIZE;
        const __m128i low = filter_two(load(upper + from), load(lower + from));
        const __m128i high = filter_two(load(upper + from + 16), load(lower + from + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x * PIXEL_SIZE), _mm_packus_epi16(low, high));
    }
    filter_pixels(upper, lower, source_width, x, width, to);
}

#else

void filter_row(const unsigned char* upper, const unsigned char* lower, std::size_t source_width, std::size_t width,
                unsigned char* to)
{
    filter_pixels(upper, lower, source_width, 0, width, to);
}

#endif

void filter_row_linear(const unsigned char* upper, const unsigned char* lower, std::size_t source_width,
                       std::size_t width, unsigned char* to)
{
    const srgb_tables& t = srgb_table();
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t x0 = std::min(2 * x, source_width - 1) * PIXEL_SIZE;
        const std::size_t x1 = std::min(2 * x + 1, source_width - 1) * PIXEL_SIZE;
        const unsigned char* const p[4] = {upper + x0, upper + x1, lower + x0, lower + x1};
        const unsigned alpha = p[0][3] + p[1][3] + p[2][3] + p[3][3];
        unsigned char* const out = to + x * PIXEL_SIZE;
        // One division for the three channels.
        const double weights[4] = {alpha == 0 ? 1.0 : p[0][3], alpha == 0 ? 1.0 : p[1][3],
                                   alpha == 0 ? 1.0 : p[2][3], alpha == 0 ? 1.0 : p[3][3]};
        // With no alpha at all, equal weights and a quarter avoid 1 / 0. With one opaque pixel and
        // three transparent ones the scale is 1 / 255, and the opaque pixel's colour is the
        // result.
        const double scale = alpha == 0 ? 0.25 : 1.0 / alpha;
        for (std::size_t c = 0; c < 3; ++c) {
            const double sum = t.linear[p[0][c]] * weights[0] + t.linear[p[1][c]] * weights[1] +
                               t.linear[p[2][c]] * weights[2] + t.linear[p[3][c]] * weights[3];
            out[c] = encode_srgb(t, sum * scale);
        }
        // In that last case alpha becomes (255 + 2) / 4 = 64.
        out[3] = static_cast<unsigned char>((alpha + 2) / 4);
    }
}

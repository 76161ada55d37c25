#include "pixels/mip_filter.h"

#include "pixels/pixel_block.h"

#include <algorithm>
#include <array>
#include <cmath>

// SSE2 is part of every x86-64 processor: no choice at run time is needed.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void filter_pixels(const unsigned char* upper, const unsigned char* lower, std::size_t source_width,
                   std::size_t first_x, std::size_t end_x, unsigned char* to)
{
    for (std::size_t x = first_x; x < end_x; ++x) {
        const std::size_t x0 = std::min(2 * x, source_width - 1) * PIXEL_SIZE;
        const std::size_t x1 = std::min(2 * x + 1, source_width - 1) * PIXEL_SIZE;
        for (std::size_t c = 0; c < PIXEL_SIZE; ++c) {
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

namespace {

double srgb_to_linear(double encoded)
{
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// The cells that linear values in 0..1 fall in, for the encoding: fewer
// steps lie in each than two, so that one or two comparisons finish it.
constexpr std::size_t ENCODING_CELLS = 4096;

struct srgb_tables {
    std::array<double, 256> linear;
    // steps[v - 1]: the least linear value that encodes to v or more, where
    // the encoding, times 255, reaches v - 0.5.
    std::array<double, 255> steps;
    // The value that the least linear value of each cell encodes to.
    std::array<unsigned char, ENCODING_CELLS + 1> cell_start;
};

const srgb_tables& tables()
{
    static const srgb_tables made = [] {
        srgb_tables t{};
        for (std::size_t v = 0; v < t.linear.size(); ++v)
            t.linear[v] = srgb_to_linear(static_cast<double>(v) / 255.0);
        // A value that lies halfway between two encodings rounds up; the
        // sums that make it are a few rounding errors off, so each step is
        // taken as reached a hair early, far below any other difference two
        // 8-bit sources can make.
        constexpr double TIE = 1e-12;
        for (std::size_t v = 1; v <= t.steps.size(); ++v)
            t.steps[v - 1] = srgb_to_linear((static_cast<double>(v) - 0.5) / 255.0) * (1 - TIE);
        for (std::size_t cell = 0; cell < t.cell_start.size(); ++cell) {
            const double least = static_cast<double>(cell) / ENCODING_CELLS;
            t.cell_start[cell] = static_cast<unsigned char>(
                std::upper_bound(t.steps.begin(), t.steps.end(), least) - t.steps.begin());
        }
        return t;
    }();
    return made;
}

// The number of steps at or below linear: the cell's first value, then
// on past the steps that lie in the cell below linear.
unsigned char linear_to_srgb(const srgb_tables& t, double linear)
{
    const auto cell = static_cast<std::size_t>(std::clamp(linear, 0.0, 1.0) * ENCODING_CELLS);
    unsigned v = t.cell_start[cell];
    while (v < t.steps.size() && t.steps[v] <= linear)
        ++v;
    return static_cast<unsigned char>(v);
}

} // namespace

void filter_row_linear(const unsigned char* upper, const unsigned char* lower, std::size_t source_width,
                       std::size_t width, unsigned char* to)
{
    const srgb_tables& t = tables();
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t x0 = std::min(2 * x, source_width - 1) * PIXEL_SIZE;
        const std::size_t x1 = std::min(2 * x + 1, source_width - 1) * PIXEL_SIZE;
        const unsigned char* const p[4] = {upper + x0, upper + x1, lower + x0, lower + x1};
        const unsigned alpha = p[0][3] + p[1][3] + p[2][3] + p[3][3];
        unsigned char* const out = to + x * PIXEL_SIZE;
        // One division for the three channels.
        const double weights[4] = {alpha == 0 ? 1.0 : p[0][3], alpha == 0 ? 1.0 : p[1][3],
                                   alpha == 0 ? 1.0 : p[2][3], alpha == 0 ? 1.0 : p[3][3]};
        const double scale = alpha == 0 ? 0.25 : 1.0 / alpha;
        for (std::size_t c = 0; c < 3; ++c) {
            const double sum = t.linear[p[0][c]] * weights[0] + t.linear[p[1][c]] * weights[1] +
                               t.linear[p[2][c]] * weights[2] + t.linear[p[3][c]] * weights[3];
            out[c] = linear_to_srgb(t, sum * scale);
        }
        out[3] = static_cast<unsigned char>((alpha + 2) / 4);
    }
}

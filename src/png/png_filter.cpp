#include "png/png_filter.h"

#include <cstdint>
#include <cstdlib>

// SSE2 is part of every x86-64 processor: no choice at run time is needed.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t PIXEL_BYTES = 4;

enum filter_type : unsigned char { none, sub, up, average, paeth };

// The byte's distance from zero, read as a signed byte.
inline unsigned magnitude(unsigned value)
{
    value &= 0xFF;
    return value < 0x80 ? value : 0x100 - value;
}

inline unsigned paeth_predictor(unsigned a, unsigned b, unsigned c)
{
    const int p = static_cast<int>(a + b) - static_cast<int>(c);
    const int pa = std::abs(p - static_cast<int>(a));
    const int pb = std::abs(p - static_cast<int>(b));
    const int pc = std::abs(p - static_cast<int>(c));
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The value subtracted from byte i of the row by the filter.
template <filter_type F>
inline unsigned predictor(const unsigned char* row, const unsigned char* above, std::size_t i)
{
    const unsigned a = i >= PIXEL_BYTES ? row[i - PIXEL_BYTES] : 0;
    const unsigned b = above[i];
    const unsigned c = i >= PIXEL_BYTES ? above[i - PIXEL_BYTES] : 0;
    switch (F) {
    case none:
        return 0;
    case sub:
        return a;
    case up:
        return b;
    case average:
        return (a + b) >> 1;
    case paeth:
        return paeth_predictor(a, b, c);
    }
    return 0;
}

// Bytes first to end of the row, filtered.
template <filter_type F>
void apply(const unsigned char* row, const unsigned char* above, std::size_t first, std::size_t end,
           unsigned char* out)
{
    for (std::size_t i = first; i < end; ++i)
        out[i] = static_cast<unsigned char>(row[i] - predictor<F>(row, above, i));
}

// The filter of least sum, by the first where sums tie.
unsigned char least(const std::uint64_t (&sums)[5])
{
    unsigned char best = none;
    for (unsigned char f = sub; f <= paeth; ++f)
        if (sums[f] < sums[best])
            best = f;
    return best;
}

void apply_filter(unsigned char type, const unsigned char* row, const unsigned char* above, std::size_t first,
                  std::size_t end, unsigned char* out)
{
    using filter = void (*)(const unsigned char*, const unsigned char*, std::size_t, std::size_t, unsigned char*);
    constexpr filter FILTERS[] = {apply<none>, apply<sub>, apply<up>, apply<average>, apply<paeth>};
    FILTERS[type](row, above, first, end, out);
}

// Each filter's sum over bytes first to end of the row.
void add_sums(const unsigned char* row, const unsigned char* above, std::size_t first, std::size_t end,
              std::uint64_t (&sums)[5])
{
    for (std::size_t i = first; i < end; ++i) {
        const unsigned x = row[i];
        sums[none] += magnitude(x);
        sums[sub] += magnitude(x - predictor<sub>(row, above, i));
        sums[up] += magnitude(x - predictor<up>(row, above, i));
        sums[average] += magnitude(x - predictor<average>(row, above, i));
        sums[paeth] += magnitude(x - predictor<paeth>(row, above, i));
    }
}

} // namespace

void filter_png_row_plain(const unsigned char* row, const unsigned char* above, std::size_t size, unsigned char* out)
{
    std::uint64_t sums[5] = {};
    add_sums(row, above, 0, size, sums);
    out[0] = least(sums);
    apply_filter(out[0], row, above, 0, size, out + 1);
}

#if defined(__SSE2__)

namespace {

constexpr std::size_t STEP = 16;

// 16 bytes of the row (x), of the pixel before (a), above (b) and above
// before (c), zeros before the row's start.
struct neighbours {
    __m128i x, a, b, c;
};

neighbours load(const unsigned char* row, const unsigned char* above, std::size_t i)
{
    const auto at = [](const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    neighbours n{at(row + i), {}, at(above + i), {}};
    if (i == 0) {
        n.a = _mm_slli_si128(n.x, PIXEL_BYTES);
        n.c = _mm_slli_si128(n.b, PIXEL_BYTES);
    } else {
        n.a = at(row + i - PIXEL_BYTES);
        n.c = at(above + i - PIXEL_BYTES);
    }
    return n;
}

// Average rounded down: the instruction rounds up where a + b is odd.
__m128i average_of(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

__m128i absolute(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// The predictor in 16-bit lanes, with the plain one's order on ties: a,
// then b, then c.
__m128i paeth_half(__m128i a, __m128i b, __m128i c)
{
    const __m128i pa = absolute(_mm_sub_epi16(b, c));
    const __m128i pb = absolute(_mm_sub_epi16(a, c));
    const __m128i pc = absolute(_mm_add_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(b, c)));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
    return _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
}

__m128i paeth_of(const neighbours& n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = paeth_half(_mm_unpacklo_epi8(n.a, zero), _mm_unpacklo_epi8(n.b, zero),
                                   _mm_unpacklo_epi8(n.c, zero));
    const __m128i high = paeth_half(_mm_unpackhi_epi8(n.a, zero), _mm_unpackhi_epi8(n.b, zero),
                                    _mm_unpackhi_epi8(n.c, zero));
    return _mm_packus_epi16(low, high);
}

// Each byte's distance from zero read as signed, summed into two lanes.
__m128i sum_of_magnitudes(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

__m128i filtered(unsigned char type, const neighbours& n)
{
    switch (type) {
    case sub:
        return _mm_sub_epi8(n.x, n.a);
    case up:
        return _mm_sub_epi8(n.x, n.b);
    case average:
        return _mm_sub_epi8(n.x, average_of(n.a, n.b));
    case paeth:
        return _mm_sub_epi8(n.x, paeth_of(n));
    }
    return n.x;
}

std::uint64_t total(__m128i lanes)
{
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), lanes);
    return halves[0] + halves[1];
}

} // namespace

void filter_png_row(const unsigned char* row, const unsigned char* above, std::size_t size, unsigned char* out)
{
    const std::size_t whole = size / STEP * STEP;
    __m128i lanes[5] = {};
    for (std::size_t i = 0; i < whole; i += STEP) {
        const neighbours n = load(row, above, i);
        for (unsigned char f = none; f <= paeth; ++f)
            lanes[f] = _mm_add_epi64(lanes[f], sum_of_magnitudes(filtered(f, n)));
    }
    std::uint64_t sums[5];
    for (unsigned char f = none; f <= paeth; ++f)
        sums[f] = total(lanes[f]);
    add_sums(row, above, whole, size, sums);
    const unsigned char best = least(sums);
    out[0] = best;
    for (std::size_t i = 0; i < whole; i += STEP)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + i), filtered(best, load(row, above, i)));
    apply_filter(best, row, above, whole, size, out + 1);
}

#else

void filter_png_row(const unsigned char* row, const unsigned char* above, std::size_t size, unsigned char* out)
{
    filter_png_row_plain(row, above, size, out);
}

#endif

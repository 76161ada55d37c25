#include "png/png_filter.h"

#include <cstdint>
#include <cstdlib>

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

template <filter_type F>
void apply(const unsigned char* row, const unsigned char* above, std::size_t size, unsigned char* out)
{
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(row[i] - predictor<F>(row, above, i));
}

} // namespace

void filter_png_row(const unsigned char* row, const unsigned char* above, std::size_t size, unsigned char* out)
{
    std::uint64_t sums[5] = {};
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned x = row[i];
        sums[none] += magnitude(x);
        sums[sub] += magnitude(x - predictor<sub>(row, above, i));
        sums[up] += magnitude(x - predictor<up>(row, above, i));
        sums[average] += magnitude(x - predictor<average>(row, above, i));
        sums[paeth] += magnitude(x - predictor<paeth>(row, above, i));
    }
    unsigned char best = none;
    for (unsigned char f = sub; f <= paeth; ++f)
        if (sums[f] < sums[best])
            best = f;
    using filter = void (*)(const unsigned char*, const unsigned char*, std::size_t, unsigned char*);
    constexpr filter FILTERS[] = {apply<none>, apply<sub>, apply<up>, apply<average>, apply<paeth>};
    out[0] = best;
    FILTERS[best](row, above, size, out + 1);
}

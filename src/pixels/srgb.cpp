#include "pixels/srgb.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double srgb_to_linear(double encoded)
{
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

} // namespace

const srgb_tables& srgb_table()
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
        constexpr std::size_t LAST = 255;
        for (std::size_t v = 1; v <= LAST; ++v)
            t.steps[v - 1] = srgb_to_linear((static_cast<double>(v) - 0.5) / 255.0) * (1 - TIE);
        t.steps[LAST] = std::numeric_limits<double>::infinity();
        for (std::size_t cell = 0; cell < t.cell_start.size(); ++cell) {
            const double least = static_cast<double>(cell) / SRGB_ENCODING_CELLS;
            t.cell_start[cell] = static_cast<unsigned char>(
                std::upper_bound(t.steps.begin(), t.steps.begin() + LAST, least) - t.steps.begin());
        }
        return t;
    }();
    return made;
}

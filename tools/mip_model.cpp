/*
 * Computes reference mip levels from RGBA byte buffers held row by row without padding, either by
 * a 2 x 2 average or by a separable windowed sinc. Both go through the same pair of sRGB
 * conversions. The coverage pass edits a level in place towards a wanted share, measured the same
 * way as model_coverage does. The distance check builds the Kaiser level twice, with the alpha
 * edge moved to either side, and compares a given level with both. No state is kept between calls.
 */
#include "mip_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Gives linear light from 0 to 1. The straight segment near black covers bytes up to 10 (10 / 255
// = 0.0392); 11 already takes the power curve.
double decoded(unsigned char v)
{
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Rounded to the nearest, halfway up; a value within 1e-9 of halfway, as
// sums a few rounding errors off an exact tie give, counts as halfway.
unsigned char encoded(double linear)
{
    // Expects 0 to 1: an input of 1 gives 255.5 before the floor and so 255, while a larger one
    // could leave the range of a byte.
    const double s = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<unsigned char>(std::floor(s * 255 + 0.5 + 1e-9));
}

// Needs at least one pixel, since the count is a divisor. A from of 256 is above any byte and
// gives a share of 0.
double share_from(const std::vector<unsigned char>& rgba, unsigned from)
{
    std::size_t passing = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        passing += rgba[i] >= from;
    return static_cast<double>(passing) / static_cast<double>(rgba.size() / 4);
}

} // namespace

std::vector<unsigned char> model_mip_level(const std::vector<unsigned char>& above, std::uint32_t width,
                                           std::uint32_t height, bool srgb)
{
    const std::uint32_t w = std::max<std::uint32_t>(1, width / 2), h = std::max<std::uint32_t>(1, height / 2);
    std::vector<unsigned char> next;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // For an odd side the last column or row is not read: a width of 5 gives w = 2, which
            // reads columns 0 to 3. The clamp matters for a side of 1, where both steps land on
            // the same pixel and it counts twice.
            const unsigned char* p[4];
            int k = 0;
            for (std::uint32_t dy : {0u, 1u})
                for (std::uint32_t dx : {0u, 1u})
                    p[k++] = &above[4 * (std::size_t{std::min(2 * y + dy, height - 1)} * width +
                                         std::min(2 * x + dx, width - 1))];
            const unsigned alpha = p[0][3] + p[1][3] + p[2][3] + p[3][3];
            for (int c = 0; c < 3; ++c) {
                if (!srgb) {
                    next.push_back(static_cast<unsigned char>((p[0][c] + p[1][c] + p[2][c] + p[3][c] + 2) / 4));
                    continue;
                }
                double sum = 0, weights = 0;
                for (const unsigned char* q : p) {
                    // Four fully transparent pixels would leave a weight sum of 0 to divide by, so
                    // they are averaged evenly instead.
                    const double weight = alpha == 0 ? 1.0 : q[3];
                    sum += decoded(q[c]) * weight;
                    weights += weight;
                }
                next.push_back(encoded(sum / weights));
            }
            next.push_back(static_cast<unsigned char>((alpha + 2) / 4));
        }
    }
    return next;
}

double model_coverage(const std::vector<unsigned char>& rgba, unsigned reference)
{
    return share_from(rgba, reference);
}

void model_keep_coverage(std::vector<unsigned char>& level, double wanted, unsigned reference)
{
    unsigned best = reference;
    // Shares differ by at most 1, so starting at 2 lets the first candidate replace the initial
    // guess.
    double best_distance = 2;
    const auto off = [reference](unsigned v) { return std::abs(static_cast<int>(v) - static_cast<int>(reference)); };
    for (unsigned from = 1; from <= 256; ++from) {
        const double distance = std::fabs(share_from(level, from) - wanted);
        if (distance < best_distance - 1e-12 || (std::fabs(distance - best_distance) <= 1e-12 && off(from) < off(best))) {
            best = from;
            best_distance = distance;
        }
    }
    // The factor equals (reference - 0.5) / (best - 0.5), which moves the rounding boundary below
    // best onto the one below reference. With reference 128 and best 100 it is 255 / 199: alpha
    // 100 becomes 128 and passes, 99 becomes 127 and fails.
    for (std::size_t i = 3; i < level.size(); i += 4)
        level[i] = static_cast<unsigned char>(
            std::min(255.0, std::floor(level[i] * (2.0 * reference - 1) / (2.0 * best - 1) + 0.5)));
}

namespace {

double kaiser(double t)
{
    const double radius = 2, beta = 4, pi = 3.14159265358979323846;
    // Also keeps the square root below from seeing a negative argument.
    if (std::fabs(t) >= radius)
        return 0;
    // Power series of the modified Bessel function I0; each term comes from the previous one by a
    // factor of (x / 2k) squared.
    const auto i0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 60; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    };
    const double sinc = t == 0 ? 1 : std::sin(pi * t) / (pi * t);
    return sinc * i0(beta * std::sqrt(1 - (t / radius) * (t / radius))) / i0(beta);
}

// Each output position's source pixels (clamped) and weights, summing to 1.
std::vector<std::vector<std::pair<std::uint32_t, double>>> kaiser_taps(std::uint32_t size, std::uint32_t count)
{
    std::vector<std::vector<std::pair<std::uint32_t, double>>> taps(count);
    const double scale = static_cast<double>(size) / count;
    for (std::uint32_t out = 0; out < count; ++out) {
        // Pixel centres lie at half positions. Halving 8 to 4, output 0 is centred at 1 and takes
        // source pixels -3 to 4, the negative ones clamped to 0.
        const double centre = (out + 0.5) * scale;
        double total = 0;
        // The range is a pixel wider than the kernel on both sides, so rounding cannot lose a tap;
        // those outside give a weight of 0 and are skipped.
        for (long i = static_cast<long>(std::floor(centre - 2 * scale - 1)); i <= static_cast<long>(centre + 2 * scale + 1); ++i) {
            const double w = kaiser((i + 0.5 - centre) / scale);
            if (w == 0)
                continue;
            // Clamped while still signed, as a negative position would wrap. An edge pixel may
            // therefore appear in several taps, and their weights add up.
            taps[out].push_back({static_cast<std::uint32_t>(std::clamp<long>(i, 0, static_cast<long>(size) - 1)), w});
            total += w;
        }
        for (auto& tap : taps[out])
            tap.second /= total;
    }
    return taps;
}

} // namespace

std::vector<unsigned char> model_kaiser_level(const std::vector<unsigned char>& above, std::uint32_t width,
                                              std::uint32_t height, bool srgb, double unweighted_below)
{
    const std::uint32_t w = std::max<std::uint32_t>(1, width / 2), h = std::max<std::uint32_t>(1, height / 2);
    const auto across = kaiser_taps(width, w), down = kaiser_taps(height, h);
    std::vector<unsigned char> next;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Both colour sums are gathered because the choice between them depends on the final
            // alpha.
            double premultiplied[3] = {}, plain[3] = {}, alpha = 0;
            for (const auto& [row, wy] : down[y]) {
                for (const auto& [column, wx] : across[x]) {
                    const unsigned char* p = &above[4 * (std::size_t{row} * width + column)];
                    const double weight = wy * wx, a = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c) {
                        const double v = srgb ? decoded(p[c]) : p[c] / 255.0;
                        premultiplied[c] += weight * v * a;
                        plain[c] += weight * v;
                    }
                    alpha += weight * a;
                }
            }
            // Divided back by alpha as filtered: past 1 where the kernel's
            // lobes ring at an edge, and the colour with it.
            const double filtered = alpha;
            alpha = std::clamp(alpha, 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                // With a positive unweighted_below, the division is reached only when filtered is
                // above 0, so negative lobes cannot cause a division by zero or a flipped sign.
                const double v =
                    std::clamp(alpha * 255 >= unweighted_below ? premultiplied[c] / filtered : plain[c], 0.0, 1.0);
                next.push_back(srgb ? encoded(v) : static_cast<unsigned char>(std::floor(v * 255 + 0.5)));
            }
            next.push_back(static_cast<unsigned char>(std::floor(alpha * 255 + 0.5)));
        }
    }
    return next;
}

int kaiser_level_distance(const std::vector<unsigned char>& level, const std::vector<unsigned char>& above,
                          std::uint32_t width, std::uint32_t height, bool srgb)
{
    // Far wider than single precision's error on a sum of a few dozen
    // products, far narrower than a step.
    constexpr double EDGE = 0.01;
    const std::vector<unsigned char> below = model_kaiser_level(above, width, height, srgb, 0.5 - EDGE);
    const std::vector<unsigned char> over = model_kaiser_level(above, width, height, srgb, 0.5 + EDGE);
    // Equal sizes also keep the indexing below within both models.
    if (level.size() != below.size())
        return 256;
    int worst = 0;
    for (std::size_t at = 0; at < level.size(); at += 4) {
        // One side is chosen for the whole pixel, so channels cannot mix the two models:
        // differences of 3, 0, 0, 0 and 0, 2, 0, 0 count as 2, not 0.
        int either[2] = {0, 0};
        for (std::size_t c = 0; c < 4; ++c)
            for (const auto& [side, model] : {std::pair{0, &below}, std::pair{1, &over}})
                either[side] = std::max(either[side], std::abs(static_cast<int>(level[at + c]) - static_cast<int>((*model)[at + c])));
        worst = std::max(worst, std::min(either[0], either[1]));
    }
    return worst;
}

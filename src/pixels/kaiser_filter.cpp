/*
 * Halves an image with a windowed sinc, across each source row first and then down. begin() makes
 * the buffers and the weights across, shared by all rows, and must succeed before the first row
 * goes in. take_row() filters a row across into a ring and keeps its raw bytes; once ready() finds
 * the newest row far enough on, make_row() weighs the ring's rows into an output row. Pixels whose
 * alpha comes out as nothing get a second pass over colour alone, through plain_row().
 */
#include "pixels/kaiser_filter.h"

#include "pixels/pixel_block.h"
#include "pixels/srgb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

// AVX is chosen at run time; without it, the plain kernels.
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr std::size_t CHANNELS = KAISER_CHANNELS;
// Samples of the kernel for each unit of t, between which it is taken as
// straight.
constexpr std::size_t KERNEL_SAMPLES = 4096;

// Sums the power series of the Bessel function I0, each term made from the last. For x = 4, the
// largest passed here, the terms run 1, 4, 4, 1.78 and then fall so fast that 40 of them are ample
// for a double.
double bessel_i0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Built once, on first use, even if threads race to it. The 8194 values cover t = 0 to 2 in steps
// of 1 / 4096, and one step more, so that an index at the radius still has a right neighbour.
const std::array<double, static_cast<std::size_t>(KAISER_RADIUS * KERNEL_SAMPLES) + 2>& kernel_table()
{
    static const auto made = [] {
        std::array<double, static_cast<std::size_t>(KAISER_RADIUS * KERNEL_SAMPLES) + 2> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = kaiser_kernel(static_cast<double>(i) / KERNEL_SAMPLES);
        return t;
    }();
    return made;
}

// The kernel is even, so |t| is enough; the result lies on the straight line between the two
// samples around it. For t = 1.5 the place is exactly 6144, f is 0 and the sample itself comes
// back.
double kernel_at(double t)
{
    const auto& table = kernel_table();
    const double at = std::fabs(t) * KERNEL_SAMPLES;
    const auto i = static_cast<std::size_t>(at);
    // Keeps table[i + 1] inside the table. At t = 2 the index is 8192 and both samples are 0, so
    // the kernel reaches zero without a jump.
    if (i + 1 >= table.size())
        return 0;
    const double f = at - static_cast<double>(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

// The source pixels that output pixel `out` of `count` from `size` takes:
// its centre, and the first and last index its kernel reaches (unclamped).
struct reach {
    // The centre is in source units, where pixel i spans i to i + 1. The scale is source pixels
    // for each output pixel: 2 for an even size, at most 3, when 3 pixels become 1.
    double centre, scale;
    std::int64_t first, last;
};

// For 8 pixels made 4, output 0 has scale 2 and centre 1, so it reaches from floor(-3.5) = -4 to
// ceil(4.5) = 5. The ends are rounded outwards and may weigh 0; begin() trims those and make_row()
// skips them.
reach reach_of(std::uint64_t out, std::uint32_t size, std::uint32_t count)
{
    const double scale = static_cast<double>(size) / count;
    const double centre = (static_cast<double>(out) + 0.5) * scale;
    return {centre, scale, static_cast<std::int64_t>(std::floor(centre - KAISER_RADIUS * scale - 0.5)),
            static_cast<std::int64_t>(std::ceil(centre + KAISER_RADIUS * scale - 0.5))};
}

// Measures from the middle of pixel i to the centre, in output pixels. In that example pixel 4 is
// (4.5 - 1) / 2 = 1.75 away and still weighs something; pixel 5 is 2.25 away and weighs nothing.
double weight_of(std::int64_t i, const reach& r)
{
    return kernel_at((static_cast<double>(i) + 0.5 - r.centre) / r.scale);
}

// size must be at least 1, as std::clamp needs its lower bound not above its upper. Of 8 pixels,
// index -3 gives 0 and index 9 gives 7.
std::uint64_t clamped(std::int64_t i, std::uint32_t size)
{
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(size) - 1));
}

} // namespace

void weigh_across_plain(const float* source, const std::int64_t* firsts, const float* weights, std::size_t taps,
                        std::size_t count, float* into)
{
    for (std::size_t x = 0; x < count; ++x) {
        // firsts[x] can be negative at the left edge, so the product must stay signed. source
        // points at pixel 0, with the repeated edge pixels before it.
        const float* const pixels = source + firsts[x] * static_cast<std::int64_t>(CHANNELS);
        const float* const w = weights + x * taps;
        float* const sums = into + x * CHANNELS;
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            float sum = 0;
            for (std::size_t k = 0; k < taps; ++k)
                sum += w[k] * pixels[k * CHANNELS + c];
            sums[c] = sum;
        }
    }
}

// One row may be listed several times, as happens at a clamped edge, each time with a weight of
// its own.
void weigh_rows_plain(const float* const* rows, const float* weights, std::size_t count, std::size_t values,
                      float* sums)
{
    for (std::size_t i = 0; i < values; ++i) {
        float sum = 0;
        for (std::size_t k = 0; k < count; ++k)
            sum += weights[k] * rows[k][i];
        sums[i] = sum;
    }
}

namespace {

// Values from 0 to 1 rounded to the nearest step: truncation is floor for
// what is not negative, and needs no call.
unsigned char rounded(double v)
{
    // v must already lie within 0 to 1: 0.5 gives 128, and 1 gives 255.5, cut to 255. Anything
    // larger could run past a byte.
    return static_cast<unsigned char>(v * 255 + 0.5);
}

// A pixel's alpha, clamped, and rounded into place; false, the pixel put in
// unweighted, where it is below half a step and has no colour to divide.
inline bool finish_alpha(const float* pixel, std::size_t x, unsigned char* to, std::uint32_t* unweighted,
                         std::size_t& left)
{
    const double alpha = std::clamp(static_cast<double>(pixel[3]), 0.0, 1.0);
    to[3] = rounded(alpha);
    // The same limit as the rounding above: below it the stored alpha is 0, so the pixels left
    // undivided are exactly those that come out fully transparent.
    if (alpha * 255 >= 0.5)
        return true;
    // unweighted needs room for count entries, since a whole row may end up here.
    unweighted[left++] = static_cast<std::uint32_t>(x);
    return false;
}

} // namespace

std::size_t finish_kaiser_row_plain(const float* sums, std::size_t count, const srgb_tables* srgb,
                                    unsigned char* out, std::uint32_t* unweighted)
{
    std::size_t left = 0;
    for (std::size_t x = 0; x < count; ++x) {
        const float* const pixel = sums + x * CHANNELS;
        unsigned char* const to = out + x * PIXEL_SIZE;
        if (!finish_alpha(pixel, x, to, unweighted, left))
            continue;
        for (std::size_t c = 0; c < 3; ++c) {
            // Divides by the alpha as filtered, not as clamped: with colour 0.55 and alpha 1.1 the
            // result is 0.5, where a clamped alpha would give 0.55.
            const double v = std::clamp(pixel[c] / static_cast<double>(pixel[3]), 0.0, 1.0);
            to[c] = srgb ? encode_srgb(*srgb, v) : rounded(v);
        }
    }
    return left;
}

#if defined(__SSE2__)

namespace {

// A pixel's colour divided and clamped as one vector of four doubles; the
// same divisions, so the same values as the plain kernel's.
__attribute__((target("avx"))) std::size_t finish_kaiser_row_avx(const float* sums, std::size_t count,
                                                                  const srgb_tables* srgb, unsigned char* out,
                                                                  std::uint32_t* unweighted)
{
    const __m256d none = _mm256_setzero_pd(), whole = _mm256_set1_pd(1), steps = _mm256_set1_pd(255),
                  half = _mm256_set1_pd(0.5);
    std::size_t left = 0;
    for (std::size_t x = 0; x < count; ++x) {
        const float* const pixel = sums + x * CHANNELS;
        unsigned char* const to = out + x * PIXEL_SIZE;
        if (!finish_alpha(pixel, x, to, unweighted, left))
            continue;
        // The fourth lane is alpha divided by itself; it rides along and is not written to the
        // output.
        __m256d v = _mm256_div_pd(_mm256_cvtps_pd(_mm_loadu_ps(pixel)), _mm256_set1_pd(static_cast<double>(pixel[3])));
        v = _mm256_min_pd(_mm256_max_pd(v, none), whole);
        if (srgb) {
            alignas(32) double lanes[4];
            _mm256_store_pd(lanes, v);
            for (std::size_t c = 0; c < 3; ++c)
                to[c] = encode_srgb(*srgb, lanes[c]);
            continue;
        }
        // Adding a half and truncating matches rounded(). The two packs then narrow the lanes to
        // 16 and to 8 bits, which leaves the colour in the lowest three bytes.
        __m128i bytes = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(v, steps), half));
        bytes = _mm_packus_epi16(_mm_packus_epi32(bytes, bytes), bytes);
        const std::uint32_t colour = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        // Stored byte by byte, because finish_alpha() has already written to[3] and a four-byte
        // store would replace it with 255.
        to[0] = static_cast<unsigned char>(colour);
        to[1] = static_cast<unsigned char>(colour >> 8);
        to[2] = static_cast<unsigned char>(colour >> 16);
    }
    return left;
}

// Two output pixels' four channels as one vector, each tap's product added
// in the plain kernel's order, so that the sums are its own to the bit.
__attribute__((target("avx"))) void weigh_across_avx(const float* source, const std::int64_t* firsts,
                                                     const float* weights, std::size_t taps, std::size_t count,
                                                     float* into)
{
    std::size_t x = 0;
    // Takes pairs only: of five output pixels this loop makes 0 to 3 and leaves the last to the
    // step below.
    for (; x + 1 < count; x += 2) {
        const float* const left = source + firsts[x] * static_cast<std::int64_t>(CHANNELS);
        const float* const right = source + firsts[x + 1] * static_cast<std::int64_t>(CHANNELS);
        const float* const w = weights + x * taps;
        __m256 sum = _mm256_setzero_ps();
        for (std::size_t k = 0; k < taps; ++k) {
            const __m256 both = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(left + k * CHANNELS)),
                                                     _mm_loadu_ps(right + k * CHANNELS), 1);
            // The low half holds the weight for pixel x, the high half that for x + 1, which lies
            // taps further on because the weights are packed pixel after pixel.
            const __m256 weight = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(w[k])),
                                                       _mm_set1_ps(w[taps + k]), 1);
            // Multiplying and adding stay separate: a fused operation would round once instead of
            // twice and could change the last bit.
            sum = _mm256_add_ps(sum, _mm256_mul_ps(weight, both));
        }
        _mm256_storeu_ps(into + x * CHANNELS, sum);
    }
    if (x < count) {
        const float* const pixels = source + firsts[x] * static_cast<std::int64_t>(CHANNELS);
        const float* const w = weights + x * taps;
        __m128 sum = _mm_setzero_ps();
        for (std::size_t k = 0; k < taps; ++k)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(pixels + k * CHANNELS)));
        _mm_storeu_ps(into + x * CHANNELS, sum);
    }
}

__attribute__((target("avx"))) void weigh_rows_avx(const float* const* rows, const float* weights,
                                                   std::size_t count, std::size_t values, float* sums)
{
    std::size_t i = 0;
    for (; i + 8 <= values; i += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (std::size_t k = 0; k < count; ++k)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(weights[k]), _mm256_loadu_ps(rows[k] + i)));
        _mm256_storeu_ps(sums + i, sum);
    }
    // Either 0 or 4 values are left, as values is a multiple of CHANNELS: 20 take two steps of
    // eight and one of four. Any other count would read and write past the ends here.
    for (; i < values; i += CHANNELS) {
        __m128 sum = _mm_setzero_ps();
        for (std::size_t k = 0; k < count; ++k)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weights[k]), _mm_loadu_ps(rows[k] + i)));
        _mm_storeu_ps(sums + i, sum);
    }
}

} // namespace

// The check has to come before the call, as a processor without AVX cannot run that kernel's
// instructions.
void weigh_across(const float* source, const std::int64_t* firsts, const float* weights, std::size_t taps,
                  std::size_t count, float* into)
{
    if (__builtin_cpu_supports("avx"))
        weigh_across_avx(source, firsts, weights, taps, count, into);
    else
        weigh_across_plain(source, firsts, weights, taps, count, into);
}

void weigh_rows(const float* const* rows, const float* weights, std::size_t count, std::size_t values, float* sums)
{
    if (__builtin_cpu_supports("avx"))
        weigh_rows_avx(rows, weights, count, values, sums);
    else
        weigh_rows_plain(rows, weights, count, values, sums);
}

std::size_t finish_kaiser_row(const float* sums, std::size_t count, const srgb_tables* srgb, unsigned char* out,
                              std::uint32_t* unweighted)
{
    if (__builtin_cpu_supports("avx"))
        return finish_kaiser_row_avx(sums, count, srgb, out, unweighted);
    return finish_kaiser_row_plain(sums, count, srgb, out, unweighted);
}

#else

// For builds that do not target SSE2: callers find the same three functions, with the plain
// kernels behind them.
void weigh_across(const float* source, const std::int64_t* firsts, const float* weights, std::size_t taps,
                  std::size_t count, float* into)
{
    weigh_across_plain(source, firsts, weights, taps, count, into);
}

void weigh_rows(const float* const* rows, const float* weights, std::size_t count, std::size_t values, float* sums)
{
    weigh_rows_plain(rows, weights, count, values, sums);
}

std::size_t finish_kaiser_row(const float* sums, std::size_t count, const srgb_tables* srgb, unsigned char* out,
                              std::uint32_t* unweighted)
{
    return finish_kaiser_row_plain(sums, count, srgb, out, unweighted);
}

#endif

// The window shrinks the sinc towards the radius. At t = 1.5 the sinc is about -0.212 and the
// window 0.326, giving -0.069. Weights between 1 and 2 are negative, so filtered values can leave
// 0 to 1 and need clamping.
double kaiser_kernel(double t)
{
    // Also keeps the square root's argument below from going negative.
    if (std::fabs(t) >= KAISER_RADIUS)
        return 0;
    // At t = 0 the quotient would be 0 / 0; its limit is 1.
    const double sinc = t == 0 ? 1 : std::sin(PI * t) / (PI * t);
    const double ratio = t / KAISER_RADIUS;
    return sinc * bessel_i0(KAISER_BETA * std::sqrt(1 - ratio * ratio)) / bessel_i0(KAISER_BETA);
}

// width and height must be at least 1. KAISER_RADIUS is a double, so the division keeps its
// fraction: 5 rows made 2 give taps_ = ceil(10) + 3 = 13, and 3 made 1, the steepest scale, give
// 15. Bottom up, the highest output row comes first.
kaiser_downsampler::kaiser_downsampler(std::uint32_t width, std::uint32_t height, bool upward, bool srgb)
    : width_(width), height_(height), out_width_(std::max<std::uint32_t>(1, width / 2)),
      out_height_(std::max<std::uint32_t>(1, height / 2)), upward_(upward), srgb_(srgb),
      taps_(static_cast<std::size_t>(std::ceil(2 * KAISER_RADIUS * height / out_height_)) + 3),
      next_out_(upward ? out_height_ - 1 : 0)
{
}

status kaiser_downsampler::begin()
{
    const srgb_tables& t = srgb_table();
    for (std::size_t v = 0; v < stored_.size(); ++v) {
        stored_[v] = static_cast<float>(v) / 255.0f;
        colour_[v] = srgb_ ? static_cast<float>(t.linear[v]) : stored_[v];
    }
    // taps_ is more than the rows of one reach, so those an output row needs never share a place
    // under row % taps_.
    ring_ = allocate_array<float>(taps_ * out_width_ * CHANNELS);
    raw_ = allocate_array<unsigned char>(taps_ * width_ * PIXEL_SIZE);
    plain_ring_ = allocate_array<float>(taps_ * out_width_ * CHANNELS);
    plain_rows_ = allocate_array<std::uint64_t>(taps_);
    // As many across as there are rows down, for the width's own scale.
    across_ = static_cast<std::size_t>(std::ceil(2 * KAISER_RADIUS * width_ / out_width_)) + 3;
    // A pixel's reach runs past an edge by less than its taps.
    pad_ = across_;
    source_ = allocate_array<float>((std::size_t{width_} + 2 * pad_) * CHANNELS);
    firsts_ = allocate_array<std::int64_t>(out_width_);
    // Sized by the untrimmed across_, an upper bound, as the real count is only found further
    // down.
    weights_ = allocate_array<float>(std::size_t{out_width_} * across_);
    sums_ = allocate_array<float>(std::size_t{out_width_} * CHANNELS);
    output_ = allocate_array<unsigned char>(std::size_t{out_width_} * PIXEL_SIZE);
    unweighted_ = allocate_array<std::uint32_t>(out_width_);
    if (!ring_ || !raw_ || !plain_ring_ || !plain_rows_ || !source_ || !firsts_ || !weights_ || !sums_ || !output_ ||
        !unweighted_)
        return status::out_of_memory;
    // Past every row: none filtered alone yet.
    std::fill_n(plain_rows_.get(), taps_, height_);
    // The same weights across every row, each output pixel's summing to 1,
    // from its first source pixel that weighs anything; the most taps any
    // pixel has.
    const std::size_t room = across_;
    // pad_ keeps the larger figure, while across_ becomes the widest reach left after trimming.
    across_ = 0;
    for (std::uint32_t x = 0; x < out_width_; ++x) {
        const reach r = reach_of(x, width_, out_width_);
        std::int64_t first = r.first, last = r.last;
        // For 8 pixels made 4, the first output pixel's reach of -4 to 5 shrinks to -3 to 4: eight
        // taps instead of ten.
        while (first < last && weight_of(first, r) == 0)
            ++first;
        while (last > first && weight_of(last, r) == 0)
            --last;
        firsts_[x] = first;
        across_ = std::min(room, std::max(across_, static_cast<std::size_t>(last - first + 1)));
    }
    for (std::uint32_t x = 0; x < out_width_; ++x) {
        const reach r = reach_of(x, width_, out_width_);
        // Packed by the final across_, hence a second pass. A pixel with fewer taps gets zero
        // weights at its right end.
        float* const w = weights_.get() + std::size_t{x} * across_;
        double total = 0;
        for (std::size_t k = 0; k < across_; ++k)
            total += weight_of(firsts_[x] + static_cast<std::int64_t>(k), r);
        for (std::size_t k = 0; k < across_; ++k)
            w[k] = static_cast<float>(weight_of(firsts_[x] + static_cast<std::int64_t>(k), r) / total);
    }
    return status::ok;
}

kaiser_downsampler::span kaiser_downsampler::rows_for(std::uint64_t out) const
{
    const reach r = reach_of(out, height_, out_height_);
    return {clamped(r.first, height_), clamped(r.last, height_)};
}

// A source row into the source's channels, premultiplied where weighted,
// else colour alone (and no alpha); its edges repeated, clamped. Whether
// any of its alpha is more than nothing.
bool kaiser_downsampler::widen(const unsigned char* pixels, bool weighted)
{
    // Pixel 0 sits pad_ pixels into the buffer, which leaves room for negative indexes.
    float* const source = source_.get() + pad_ * CHANNELS;
    unsigned any = 0;
    for (std::uint32_t i = 0; i < width_; ++i) {
        const unsigned char* p = pixels + std::size_t{i} * PIXEL_SIZE;
        any |= p[3];
        const float alpha = weighted ? stored_[p[3]] : 1.0f;
        float* const s = source + std::size_t{i} * CHANNELS;
        for (std::size_t c = 0; c < 3; ++c)
            s[c] = weighted ? colour_[p[c]] * alpha : colour_[p[c]];
        s[3] = weighted ? alpha : 0.0f;
    }
    float* const last = source + (std::size_t{width_} - 1) * CHANNELS;
    for (std::size_t k = 1; k <= pad_; ++k) {
        std::copy(source, source + CHANNELS, source - k * CHANNELS);
        std::copy(last, last + CHANNELS, last + k * CHANNELS);
    }
    return any != 0;
}

// The row filtered across into its place in the ring: a row with no alpha
// at all gives nothing but zeros, as the sums of its products (+0 and -0)
// do.
void kaiser_downsampler::take_row(std::uint64_t row, const unsigned char* pixels)
{
    // This replaces the row taken taps_ rows earlier, which no output row still to come reaches,
    // provided that rows arrive in order with none left out.
    float* const into = ring_.get() + (row % taps_) * out_width_ * CHANNELS;
    if (widen(pixels, true))
        weigh_across(source_.get() + pad_ * CHANNELS, firsts_.get(), weights_.get(), across_, out_width_, into);
    else
        std::fill_n(into, std::size_t{out_width_} * CHANNELS, 0.0f);
    // Premultiplying wipes out the colour under zero alpha, and plain_row() may still need it.
    std::memcpy(raw_.get() + (row % taps_) * width_ * PIXEL_SIZE, pixels, std::size_t{width_} * PIXEL_SIZE);
    last_row_ = row;
    ++taken_;
}

// The source row's colour alone filtered across, as the ring's rows are:
// made the first time an output pixel needs it, from the row as it came.
const float* kaiser_downsampler::plain_row(std::uint64_t row)
{
    float* const into = plain_ring_.get() + (row % taps_) * out_width_ * CHANNELS;
    // The stored row number tells whether this place is current; once the ring has moved on, the
    // numbers differ and the row is filtered anew.
    if (plain_rows_[row % taps_] != row) {
        widen(raw_.get() + (row % taps_) * width_ * PIXEL_SIZE, false);
        weigh_across(source_.get() + pad_ * CHANNELS, firsts_.get(), weights_.get(), across_, out_width_, into);
        plain_rows_[row % taps_] = row;
    }
    return into;
}

bool kaiser_downsampler::ready() const
{
    // last_row_ starts at 0, which bottom up would look like the final row already taken. After
    // output row 0, next_out_ wraps round to a huge number, so made_ must end the loop before it
    // is used.
    if (taken_ == 0 || made_ == out_height_)
        return false;
    const span needs = rows_for(next_out_);
    // Top down with 8 rows made 4, source row 5 releases output 0, and row 7 releases outputs 1, 2
    // and 3 together.
    return upward_ ? needs.first >= last_row_ : needs.last <= last_row_;
}

void kaiser_downsampler::make_row(std::uint64_t out)
{
    const srgb_tables& t = srgb_table();
    const reach r = reach_of(out, height_, out_height_);
    constexpr std::size_t MOST_TAPS = 64;
    float weights[MOST_TAPS];
    const float* rows[MOST_TAPS];
    std::uint64_t sources[MOST_TAPS];
    std::size_t count = 0;
    double total = 0;
    for (std::int64_t i = r.first; i <= r.last && count < MOST_TAPS; ++i) {
        const double w = weight_of(i, r);
        if (w == 0)
            continue;
        weights[count] = static_cast<float>(w);
        // Indexes past an edge share one row: for output 0 of 8 rows made 4, indexes -3 to 0 all
        // name row 0, each with its own weight.
        sources[count] = clamped(i, height_);
        rows[count] = ring_.get() + (sources[count] % taps_) * out_width_ * CHANNELS;
        ++count;
        total += w;
    }
    // Scaled to sum to 1, so that an even area keeps its value, at the edges too.
    for (std::size_t k = 0; k < count; ++k)
        weights[k] = static_cast<float>(weights[k] / total);
    float* const sums = sums_.get();
    weigh_rows(rows, weights, count, std::size_t{out_width_} * CHANNELS, sums);
    unsigned char* const to = output_.get();
    const std::size_t left = finish_kaiser_row(sums, out_width_, srgb_ ? &t : nullptr, to, unweighted_.get());
    // Where alpha filters to nothing, colour has nothing to weigh by: the
    // rows' colour alone, added down in the order the vector kernel adds.
    if (left == 0)
        return;
    // The weights stay as they are; only the rows are exchanged, in the same order, for their
    // colour-only versions.
    for (std::size_t k = 0; k < count; ++k)
        rows[k] = plain_row(sources[k]);
    for (std::size_t i = 0; i < left; ++i) {
        const std::size_t x = unweighted_[i];
        for (std::size_t c = 0; c < 3; ++c) {
            float sum = 0;
            for (std::size_t k = 0; k < count; ++k)
                sum += weights[k] * rows[k][x * CHANNELS + c];
            // Nothing to divide here, as no alpha was multiplied in, but the negative weights can
            // still push the sum outside 0 to 1.
            const double v = std::clamp(static_cast<double>(sum), 0.0, 1.0);
            to[x * PIXEL_SIZE + c] = srgb_ ? encode_srgb(t, v) : rounded(v);
        }
    }
}

// --mip-filter kaiser: a mip level made by a Kaiser-windowed sinc over
// 2 x KAISER_RADIUS of its own pixels each way (8 x 8 source pixels for an
// even source), sharper than the 2 x 2 box. Streamed: the source's rows go
// in one at a time, top down or bottom up, and each level row comes out as
// soon as the rows it needs are in, so that only those are held.
//
// Each output pixel x of a source w pixels wide, w' = max(1, w / 2) of them,
// is centred at source position c = (x + 0.5) w / w'; source pixel i, at
// i + 0.5, weighs K((i + 0.5 - c) w' / w), K(t) = sinc(t) I0(beta
// sqrt(1 - (t / R)^2)) / I0(beta) for |t| < R; pixels past an edge are the
// edge pixel (clamped); the weights are scaled to sum to 1, and rows the
// same. Colour is weighted by alpha (premultiplied, then divided back; where
// the filtered alpha is nothing, unweighted), in linear light with srgb;
// alpha as stored. Values are clamped to 0..255 and rounded (correctly, to
// the nearest sRGB value, with srgb).
#pragma once

#include "base/heap_array.h"
#include "base/status.h"
#include "pixels/srgb.h"

#include <array>
#include <cstddef>
#include <cstdint>

constexpr double KAISER_RADIUS = 2.0;
constexpr double KAISER_BETA = 4.0;
// The channels a source pixel is filtered in: colour times alpha, and
// alpha. Colour alone, for where alpha filters to nothing, is filtered only
// there, from the source rows as they came.
constexpr std::size_t KAISER_CHANNELS = 4;

// A source row filtered across: for each of count output pixels x, into[x
// * KAISER_CHANNELS + c] is the sum over k < taps of weights[x * taps + k]
// times source[(firsts[x] + k) * KAISER_CHANNELS + c], in the order of k.
// AVX where the processor has it; and the plain kernel it is tested
// against, to the bit.
void weigh_across(const float* source, const std::int64_t* firsts, const float* weights, std::size_t taps,
                  std::size_t count, float* into);
void weigh_across_plain(const float* source, const std::int64_t* firsts, const float* weights, std::size_t taps,
                        std::size_t count, float* into);

// Rows filtered down: sums[i], for each of values (a multiple of
// KAISER_CHANNELS), is the sum over k of weights[k] times rows[k][i], in
// the order of k. The same two.
void weigh_rows(const float* const* rows, const float* weights, std::size_t count, std::size_t values, float* sums);
void weigh_rows_plain(const float* const* rows, const float* weights, std::size_t count, std::size_t values,
                      float* sums);

// A row of count output pixels finished from their sums, KAISER_CHANNELS
// each: colour divided by alpha as filtered (past 1 where the kernel's
// lobes ring at an edge: a colour alone in an image keeps its value),
// clamped to 0..1 and rounded, or encoded where srgb is given; alpha
// clamped and rounded. A pixel whose alpha is
// below half a step has nothing to divide by: its colour is left to the
// caller, its index put in unweighted; the count of those is returned. The
// same two.
std::size_t finish_kaiser_row(const float* sums, std::size_t count, const srgb_tables* srgb, unsigned char* out,
                              std::uint32_t* unweighted);
std::size_t finish_kaiser_row_plain(const float* sums, std::size_t count, const srgb_tables* srgb,
                                    unsigned char* out, std::uint32_t* unweighted);

// The kernel itself, K(t), for the tests' model.
double kaiser_kernel(double t);

class kaiser_downsampler {
public:
    // A source of width x height pixels; rows from the bottom up where
    // upward.
    kaiser_downsampler(std::uint32_t width, std::uint32_t height, bool upward, bool srgb);
    kaiser_downsampler(const kaiser_downsampler&) = delete;
    kaiser_downsampler& operator=(const kaiser_downsampler&) = delete;

    std::uint32_t out_width() const { return out_width_; }
    std::uint32_t out_height() const { return out_height_; }

    // out_of_memory where the rows cannot be held.
    status begin();
    // Source row `row`, in the order the constructor was told; then,
    // through emit(row, pixels), every output row that it completes.
    template <typename Emit>
    status add_row(std::uint64_t row, const unsigned char* pixels, Emit&& emit)
    {
        take_row(row, pixels);
        while (ready()) {
            const std::uint64_t out = next_out_;
            make_row(out);
            next_out_ = upward_ ? next_out_ - 1 : next_out_ + 1;
            ++made_;
            if (const status s = emit(out, output_.get()); s != status::ok)
                return s;
        }
        return status::ok;
    }

private:
    struct span {
        std::uint64_t first, last;
    };
    span rows_for(std::uint64_t out) const;
    void take_row(std::uint64_t row, const unsigned char* pixels);
    bool ready() const;
    void make_row(std::uint64_t out);
    const float* plain_row(std::uint64_t row);
    bool widen(const unsigned char* pixels, bool weighted);

    std::uint32_t width_, height_, out_width_, out_height_;
    bool upward_, srgb_;
    // The most source rows an output row takes, and pixels an output pixel
    // takes across.
    std::size_t taps_;
    std::size_t across_ = 0;
    // A ring of source rows filtered across, each out_width_ pixels of
    // premultiplied colour and alpha; the same rows as they came; and, once
    // an output pixel needs one, a row's colour alone filtered across, in
    // the same channels, and which source row each place holds that for.
    heap_array<float> ring_;
    heap_array<unsigned char> raw_;
    heap_array<float> plain_ring_;
    heap_array<std::uint64_t> plain_rows_;
    // The source row in those channels, its edge pixels repeated pad_
    // times beyond each end, so that every output pixel's taps across lie
    // one after another; the first source pixel and the weights (across_ of
    // them) of each output pixel across.
    heap_array<float> source_;
    std::size_t pad_ = 0;
    heap_array<std::int64_t> firsts_;
    heap_array<float> weights_;
    // An output row's sums, the rows it takes added in turn.
    heap_array<float> sums_;
    heap_array<unsigned char> output_;
    // The pixels of an output row whose colour is filtered unweighted.
    heap_array<std::uint32_t> unweighted_;
    // What each 8-bit value is as a channel: alpha, and colour (in linear
    // light with srgb).
    std::array<float, 256> stored_{};
    std::array<float, 256> colour_{};
    std::uint64_t taken_ = 0;
    std::uint64_t last_row_ = 0;
    std::uint64_t next_out_ = 0;
    std::uint64_t made_ = 0;
};

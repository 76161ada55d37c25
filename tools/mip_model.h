// How the mip levels of --mips should come out, written plainly in double
// precision from the formulas, for the tests and the fuzzer's oracle to
// hold the program's kernels against: the 2 x 2 box filter, sRGB decoded
// and encoded by its formulas with colour weighted by alpha, and alpha
// scaled to keep an alpha test's coverage.
#pragma once

#include <cstdint>
#include <vector>

// The level below width x height RGBA pixels: max(1, width / 2) by
// max(1, height / 2), each pixel from the 2 x 2 pixels at twice its
// coordinates, clamped to a source one pixel wide or high.
std::vector<unsigned char> model_mip_level(const std::vector<unsigned char>& above, std::uint32_t width,
                                           std::uint32_t height, bool srgb);

// The share of the pixels whose alpha is reference or more.
double model_coverage(const std::vector<unsigned char>& rgba, unsigned reference);

// The level's alpha scaled so that the pixels from some alpha up pass the
// test at reference, that alpha chosen for the share nearest wanted (the
// one nearest reference on a tie; 256 for none at all).
void model_keep_coverage(std::vector<unsigned char>& level, double wanted, unsigned reference);

// The level below by the Kaiser-windowed sinc of --mip-filter kaiser, of
// radius 2 and beta 4 (pixels/kaiser_filter.h), in double precision with
// the kernel computed for every tap: separable, each output pixel's weights
// scaled to sum to 1 each way, edges clamped; colour weighted by alpha
// (unweighted where alpha filters below half a step), in linear light with
// srgb; clamped and rounded. unweighted_below moves that edge, in steps, for
// a check to take either side of it where the program's single precision
// and this double precision may fall on different sides: the colour there
// is a choice between two, not a rounding.
std::vector<unsigned char> model_kaiser_level(const std::vector<unsigned char>& above, std::uint32_t width,
                                              std::uint32_t height, bool srgb, double unweighted_below = 0.5);

// How far a level of --mip-filter kaiser is from the model's, in steps:
// for each pixel the largest difference among its channels, against the
// model on whichever side of the weighting's edge comes nearer, since
// single and double precision may put a pixel on either; the largest of
// those (past any step where the sizes differ).
int kaiser_level_distance(const std::vector<unsigned char>& level, const std::vector<unsigned char>& above,
                          std::uint32_t width, std::uint32_t height, bool srgb);

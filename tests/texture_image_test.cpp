// The new texture's image writer: an image and the mip levels below it,
// built while the image's rows stream through in whatever bands and order
// the TGA reader gives them, against the plain filter run on whole images.
#include "m32/texture_image.h"
#include "m32_writer.h"
#include "pixels/kaiser_filter.h"
#include "pixels/mip_filter.h"
#include "pixels/pixel_block.h"
#include "pixels/srgb.h"
#include "platform/replacement_file.h"
#include "scratch_stream.h"
#include "test_files.h"
#include "tga/tga_reader.h"
#include "tga_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Both kernels on rows of every small width, of noise and of the values
// where rounding shows: (a + b + c + d + 2) / 4 of each channel.
TEST(MipFilter, VectorKernelMatchesThePlainOne)
{
    std::mt19937 noise(7);
    for (std::size_t source_width = 1; source_width <= 70; ++source_width) {
        const std::size_t width = std::max<std::size_t>(1, source_width / 2);
        bytes upper(source_width * 4), lower(source_width * 4);
        for (unsigned char& b : upper)
            b = static_cast<unsigned char>(noise());
        for (unsigned char& b : lower)
            b = static_cast<unsigned char>(noise() % 2 ? 255 : noise() % 4);
        bytes plain(width * 4), vector(width * 4);
        filter_row_plain(upper.data(), lower.data(), source_width, width, plain.data());
        filter_row(upper.data(), lower.data(), source_width, width, vector.data());
        ASSERT_EQ(vector, plain) << "source width " << source_width;
        filter_row(upper.data(), upper.data(), source_width, width, vector.data());
        filter_row_plain(upper.data(), upper.data(), source_width, width, plain.data());
        ASSERT_EQ(vector, plain) << "one row, source width " << source_width;
    }
    // Channel sums 1, 2, 6, 1020 and, clamped at a 1-pixel-wide source, 2.
    const bytes upper = {0, 1, 1, 255, 0, 0, 2, 255, 9, 9, 9, 9, 9, 9, 9, 9};
    const bytes lower = {0, 0, 2, 255, 1, 1, 1, 255, 9, 9, 9, 9, 9, 9, 9, 9};
    bytes two(8);
    filter_row(upper.data(), lower.data(), 4, 2, two.data());
    EXPECT_EQ(two, (bytes{0, 1, 2, 255, 9, 9, 9, 9}));
    bytes one(4);
    filter_row(upper.data() + 4, lower.data() + 4, 1, 1, one.data());
    EXPECT_EQ(one, (bytes{1, 1, 2, 255}));
}

// The Kaiser filter's weighing: the vector kernels' sums are the plain
// ones' to the bit, across a row and down rows, for every count of taps
// they meet and more.
TEST(MipFilter, KaiserVectorKernelsMatchThePlainOnes)
{
    std::mt19937 noise(11);
    std::uniform_real_distribution<float> value(-0.5f, 1.5f);
    constexpr std::size_t WIDTH = 5;
    for (std::size_t taps = 0; taps <= 20; ++taps) {
        std::vector<float> source((WIDTH + taps) * KAISER_CHANNELS), weights(WIDTH * taps);
        for (float& v : source)
            v = value(noise);
        for (float& w : weights)
            w = value(noise);
        const std::vector<std::int64_t> firsts = {0, 3, 1, static_cast<std::int64_t>(WIDTH), 2};
        std::vector<float> plain(WIDTH * KAISER_CHANNELS), vector(WIDTH * KAISER_CHANNELS);
        weigh_across_plain(source.data(), firsts.data(), weights.data(), taps, WIDTH, plain.data());
        weigh_across(source.data(), firsts.data(), weights.data(), taps, WIDTH, vector.data());
        EXPECT_EQ(std::memcmp(plain.data(), vector.data(), plain.size() * sizeof(float)), 0) << taps;
        std::vector<const float*> rows;
        for (std::size_t k = 0; k < taps; ++k)
            rows.push_back(source.data() + k * KAISER_CHANNELS);
        weigh_rows_plain(rows.data(), weights.data(), taps, WIDTH * KAISER_CHANNELS, plain.data());
        weigh_rows(rows.data(), weights.data(), taps, WIDTH * KAISER_CHANNELS, vector.data());
        EXPECT_EQ(std::memcmp(plain.data(), vector.data(), plain.size() * sizeof(float)), 0) << taps;
    }
}

// The row's finishing, plain and in vectors, on sums about and outside
// 0..1, with alpha from none (the colour left to the caller) to more than
// whole, stored and in linear light.
TEST(MipFilter, KaiserVectorFinishingMatchesThePlainOne)
{
    std::mt19937 noise(5);
    std::uniform_real_distribution<float> value(-0.2f, 1.2f);
    constexpr std::size_t COUNT = 300;
    std::vector<float> sums(COUNT * KAISER_CHANNELS);
    for (std::size_t x = 0; x < COUNT; ++x) {
        float* const pixel = sums.data() + x * KAISER_CHANNELS;
        const float alpha = x % 7 == 0 ? 0.001f : x % 5 == 0 ? 0.00196f : value(noise);
        for (std::size_t c = 0; c < 3; ++c)
            pixel[c] = value(noise) * alpha;
        pixel[3] = alpha;
    }
    for (const srgb_tables* srgb : {static_cast<const srgb_tables*>(nullptr), &srgb_table()}) {
        std::vector<unsigned char> plain(COUNT * 4), vector(COUNT * 4);
        std::vector<std::uint32_t> plain_left(COUNT), vector_left(COUNT);
        const std::size_t left = finish_kaiser_row_plain(sums.data(), COUNT, srgb, plain.data(), plain_left.data());
        ASSERT_EQ(finish_kaiser_row(sums.data(), COUNT, srgb, vector.data(), vector_left.data()), left);
        EXPECT_GT(left, 0u);
        plain_left.resize(left);
        vector_left.resize(left);
        EXPECT_EQ(vector_left, plain_left);
        for (const std::uint32_t x : plain_left)
            for (std::size_t c = 0; c < 3; ++c)
                plain[x * 4 + c] = vector[x * 4 + c] = 0;
        EXPECT_EQ(vector, plain) << (srgb ? "srgb" : "stored");
    }
}

// The encoding's one comparison is enough where no cell holds two steps;
// and every value comes out as the formula rounds it, halfway up: at
// each step, a hair either side of it, and between.
TEST(MipFilter, SrgbEncodingRoundsAsTheFormula)
{
    const srgb_tables& t = srgb_table();
    std::size_t step = 0;
    for (std::size_t cell = 0; cell < SRGB_ENCODING_CELLS; ++cell) {
        const double end = static_cast<double>(cell + 1) / SRGB_ENCODING_CELLS;
        int inside = 0;
        for (; step < 255 && t.steps[step] < end; ++step)
            ++inside;
        EXPECT_LE(inside, 1) << "cell " << cell;
    }
    const auto formula = [](double linear) {
        const double encoded = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        return static_cast<int>(std::floor(std::clamp(encoded, 0.0, 1.0) * 255 + 0.5));
    };
    std::vector<double> values = {-1.0, 0.0, 1.0, 2.0};
    for (int v = 0; v < 255; ++v)
        for (const double hair : {1 - 1e-9, 1 + 1e-9})
            values.push_back(t.steps[static_cast<std::size_t>(v)] * hair);
    for (int i = 0; i <= 100000; ++i)
        values.push_back(i / 100000.0);
    for (const double linear : values)
        EXPECT_EQ(encode_srgb(t, linear), formula(linear)) << linear;
}

// The chain below an image of width x height, each level built from the
// whole level above.
std::vector<bytes> plain_chain(bytes image, std::uint32_t width, std::uint32_t height, int levels)
{
    std::vector<bytes> chain = {image};
    for (int i = 1; i < levels; ++i) {
        const std::uint32_t w = std::max<std::uint32_t>(1, width / 2), h = std::max<std::uint32_t>(1, height / 2);
        bytes next(std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y) {
            const unsigned char* upper = image.data() + std::size_t{std::min(2 * y, height - 1)} * width * 4;
            const unsigned char* lower = image.data() + std::size_t{std::min(2 * y + 1, height - 1)} * width * 4;
            filter_row_plain(upper, lower, width, w, next.data() + std::size_t{y} * w * 4);
        }
        chain.push_back(next);
        image = next;
        width = w;
        height = h;
    }
    return chain;
}

struct chain_case {
    std::uint16_t width, height;
    unsigned char descriptor;
    std::size_t block_pixels;
    int levels;
};

// Bands of whole rows that split pairs of rows at either edge, parts of
// rows, single pixels; bottom-up and top-down, left or right first; odd
// sizes, whose last row and column are left out, and sources 1 pixel wide or
// high.
const chain_case chain_cases[] = {
    {8, 8, 0x28, 64, 4},    {8, 8, 0x08, 24, 4},    {8, 8, 0x28, 24, 4},    {9, 7, 0x08, 27, 4},
    {9, 7, 0x28, 27, 4},    {9, 7, 0x18, 4, 4},     {9, 7, 0x38, 4, 4},     {9, 7, 0x08, 1, 4},
    {5, 11, 0x08, 15, 4},   {5, 11, 0x28, 10, 4},   {1, 9, 0x08, 2, 4},     {9, 1, 0x28, 3, 4},
    {16, 3, 0x08, 48, 5},   {300, 5, 0x08, 256, 3}, {300, 5, 0x38, 1000, 3}, {64, 64, 0x08, 192, 7},
};

// A case's image from its TGA file through the writer, in the case's
// blocks, with levels levels below it; the levels as written, or none
// where the writer failed.
std::vector<bytes> written_chain(const chain_case& c, const bytes& image, int levels, mip_settings mips)
{
    tga_form form;
    form.descriptor = c.descriptor;
    const scratch_stream in(tga_file_bytes(c.width, c.height, image, form));
    bytes buffer(64);
    tga_image_reader reader;
    if (begin_tga_image(reader, in.get(), buffer.data(), buffer.size()) != status::ok)
        return {};
    std::vector<image_place> places;
    std::uint64_t offset = 0;
    std::uint32_t w = c.width, h = c.height;
    for (int i = 0; i < levels; ++i) {
        places.push_back({offset, w, h});
        offset += std::uint64_t{w} * h * PIXEL_SIZE;
        w = std::max<std::uint32_t>(1, w / 2);
        h = std::max<std::uint32_t>(1, h / 2);
    }
    temp_dir dir;
    replacement_file file;
    if (create_replacement((dir / "t.m32").string().c_str(), file) != status::ok)
        return {};
    const deferred_interrupts interrupts;
    texture_image_writer writer(file, places, interrupts, {}, mips);
    bytes block(c.block_pixels * PIXEL_SIZE);
    if (move_pixels(reader, writer, std::uint64_t{c.width} * c.height, {block.data(), c.block_pixels}) != status::ok ||
        writer.finish() != status::ok || writer.failed_level() != -1)
        return {};
    std::vector<bytes> written;
    for (const image_place& place : places) {
        written.emplace_back(std::size_t{place.width} * place.height * PIXEL_SIZE);
        if (read_back(file, place.offset, written.back().data(), written.back().size()) != status::ok)
            return {};
    }
    return written;
}

std::string case_name(const chain_case& c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " descriptor " + std::to_string(c.descriptor) +
           " block " + std::to_string(c.block_pixels);
}

TEST(TextureImage, LevelsBuiltAsTheImageStreamsMatchThePlainFilter)
{
    for (const chain_case& c : chain_cases) {
        const bytes image = test_pattern(c.width, c.height, c.width * 7u + c.height);
        EXPECT_EQ(written_chain(c, image, c.levels, {}), plain_chain(image, c.width, c.height, c.levels)) << case_name(c);
    }
}

// The Kaiser filter's chain below an image, each level from the whole
// level above, its rows given top down.
std::vector<bytes> kaiser_chain(bytes image, std::uint32_t width, std::uint32_t height, int levels)
{
    std::vector<bytes> chain = {image};
    for (int i = 1; i < levels; ++i) {
        kaiser_downsampler window(width, height, false, false);
        EXPECT_EQ(window.begin(), status::ok);
        bytes next(std::size_t{window.out_width()} * window.out_height() * 4);
        const std::size_t row_bytes = std::size_t{window.out_width()} * 4;
        for (std::uint32_t y = 0; y < height; ++y)
            EXPECT_EQ(window.add_row(y, image.data() + std::size_t{y} * width * 4,
                                     [&](std::uint64_t row, const unsigned char* pixels) {
                                         std::memcpy(next.data() + row * row_bytes, pixels, row_bytes);
                                         return status::ok;
                                     }),
                      status::ok);
        width = window.out_width();
        height = window.out_height();
        chain.push_back(next);
        image = next;
    }
    return chain;
}

// The Kaiser filter's levels as the image streams through in any bands and
// order, rows right to left in parts among them, are those of its whole
// rows given top down.
TEST(TextureImage, KaiserLevelsBuiltAsTheImageStreamsMatchTheWholeRows)
{
    std::vector<chain_case> cases(std::begin(chain_cases), std::end(chain_cases));
    cases.push_back({40, 30, 0x38, 16, 3});
    cases.push_back({40, 30, 0x18, 16, 3});
    for (const chain_case& c : cases) {
        const bytes image = test_pattern(c.width, c.height, c.width * 5u + c.height);
        EXPECT_EQ(written_chain(c, image, c.levels, {false, 0, true}), kaiser_chain(image, c.width, c.height, c.levels))
            << case_name(c);
    }
}

} // namespace

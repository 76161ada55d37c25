// Bytes per second of each pixel kernel, from memory to memory, on a block
// of the size the program moves, beside memcpy of the same bytes: the
// kernel's own floor. The vector kernels run beside the plain ones they are
// tested against; the TGA reader runs whole, from a file in memory, on the
// forms that cost most: run-length 24-bit photographs and speckle, and raw
// 24-bit pixels. Counted bytes are the RGBA bytes that come out.
#include "pixels/mip_filter.h"
#include "pixels/rgba_pixels.h"
#include "png/png_filter.h"
#include "tga/tga_pixels.h"
#include "tga/tga_reader.h"
#include "tga_file_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Each benchmark fills its inputs from noise before the timed loop, runs one kernel per pass, and
// then reports a byte count from which the library works out the throughput. Vector and plain
// versions share one template, so both meet the same data and the same loop. read_tga instead
// times opening, decoding and closing a whole TGA that tga_of builds once beforehand. Most blocks
// are 65536 pixels, 256 KiB as RGBA.
constexpr std::size_t BLOCK_PIXELS = 64 * 1024;

// The fixed seed gives the same bytes at every call and in every run, so timings compare like with
// like; of each 32-bit number only the low byte is kept.
std::vector<unsigned char> noise(std::size_t size)
{
    std::mt19937 random(1);
    std::vector<unsigned char> out(size);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// Call it after the timed loop, when iterations() is the number of passes made.
void count_bytes(benchmark::State& state, std::size_t bytes_per_iteration)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
}

void copy_block(benchmark::State& state)
{
    const std::vector<unsigned char> from = noise(BLOCK_PIXELS * 4);
    std::vector<unsigned char> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        // A compiler barrier: stores to memory that other code could see must be made in each
        // pass, not merged or dropped.
        benchmark::ClobberMemory();
    }
    count_bytes(state, to.size());
}
BENCHMARK(copy_block);

void swap_red_blue_block(benchmark::State& state)
{
    std::vector<unsigned char> block = noise(BLOCK_PIXELS * 4);
    for (auto _ : state) {
        // Works in place, so each pass starts from the bytes the last one left, and no refill is
        // timed.
        swap_red_blue(block.data(), BLOCK_PIXELS);
        benchmark::ClobberMemory();
    }
    count_bytes(state, block.size());
}
BENCHMARK(swap_red_blue_block);

// StoredSize is the bytes per pixel that Widen reads; too small a value would let it read past the
// end of from. The output is what counts: grey reads 64 KiB and is credited with 256 KiB.
template <void (*Widen)(const unsigned char*, std::size_t, unsigned char*), std::size_t StoredSize>
void widen_block(benchmark::State& state)
{
    const std::vector<unsigned char> from = noise(BLOCK_PIXELS * StoredSize);
    std::vector<unsigned char> to(BLOCK_PIXELS * 4);
    for (auto _ : state) {
        Widen(from.data(), BLOCK_PIXELS, to.data());
        benchmark::ClobberMemory();
    }
    count_bytes(state, to.size());
}

// A template argument must match widen_block's function pointer type exactly, which this wrapper
// does whatever the plain kernel's own signature is.
void widen_bgr_plain_all(const unsigned char* from, std::size_t count, unsigned char* to)
{
    widen_bgr_plain(from, count, to);
}

void widen_grey_plain_all(const unsigned char* from, std::size_t count, unsigned char* to)
{
    widen_grey_plain(from, count, to);
}

BENCHMARK(widen_block<widen_bgr, 3>)->Name("widen_bgr");
BENCHMARK(widen_block<widen_bgr_plain_all, 3>)->Name("widen_bgr_plain");
BENCHMARK(widen_block<widen_grey, 1>)->Name("widen_grey");
BENCHMARK(widen_block<widen_grey_plain_all, 1>)->Name("widen_grey_plain");

// Runs of range(0) pixels, end to end over the block.
template <bool Plain>
void fill_runs(benchmark::State& state)
{
    const auto run = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> to(BLOCK_PIXELS * 4);
    for (auto _ : state) {
        // The run must not be zero, or at would never advance. It should divide 65536, since a
        // shorter tail is left unfilled yet counted; 2, 16 and 128 all do.
        for (std::size_t at = 0; at + run <= BLOCK_PIXELS; at += run) {
            // The first channel follows the position, so neighbouring runs differ: with runs of
            // 128 it alternates between 0 and 128.
            const std::uint32_t pixel = rgba_word(at & 0xFF, 1, 2, 255);
            if (Plain)
                fill_pixels_plain(to.data() + 4 * at, pixel, run);
            else
                fill_pixels(to.data() + 4 * at, pixel, run);
        }
        benchmark::ClobberMemory();
    }
    count_bytes(state, to.size());
}
BENCHMARK(fill_runs<false>)->Name("fill_pixels")->Arg(2)->Arg(16)->Arg(128);
BENCHMARK(fill_runs<true>)->Name("fill_pixels_plain")->Arg(2)->Arg(16)->Arg(128);

// A 2048-pixel source row pair into a level's row.
template <bool Plain>
void box_filter(benchmark::State& state)
{
    constexpr std::size_t SOURCE = 2048;
    const std::vector<unsigned char> upper = noise(SOURCE * 4), lower = noise(SOURCE * 4);
    std::vector<unsigned char> to(SOURCE * 2);
    for (auto _ : state) {
        if (Plain)
            filter_row_plain(upper.data(), lower.data(), SOURCE, SOURCE / 2, to.data());
        else
            filter_row(upper.data(), lower.data(), SOURCE, SOURCE / 2, to.data());
        benchmark::ClobberMemory();
    }
    // Counts the bytes read, two rows of 8192, though only 4096 are written.
    count_bytes(state, upper.size() * 2);
}
BENCHMARK(box_filter<false>)->Name("filter_row");
BENCHMARK(box_filter<true>)->Name("filter_row_plain");

void png_filter(benchmark::State& state)
{
    constexpr std::size_t ROW = 8192 * 4;
    const std::vector<unsigned char> above = noise(ROW), row = noise(ROW);
    // One byte more than the row, for the filter type that PNG puts before it.
    std::vector<unsigned char> to(ROW + 1);
    for (auto _ : state) {
        filter_png_row(row.data(), above.data(), ROW, to.data());
        benchmark::ClobberMemory();
    }
    count_bytes(state, ROW);
}
BENCHMARK(png_filter)->Name("filter_png_row");

// A 1024 x 1024 RGBA image of noise in which a pixel repeats once in
// pairs_one_in pairs, stored as a TGA of the form.
std::vector<unsigned char> tga_of(unsigned pairs_one_in, unsigned char image_type)
{
    constexpr std::uint16_t SIDE = 1024;
    std::vector<unsigned char> rgba = noise(std::size_t{SIDE} * SIDE * 4);
    std::mt19937 random(2);
    for (std::size_t p = 0; p + 1 < std::size_t{SIDE} * SIDE; p += 2) {
        if (random() % pairs_one_in == 0)
            std::memcpy(&rgba[4 * (p + 1)], &rgba[4 * p], 4);
        // A 24-bit file stores no alpha, so both pixels of the pair are made opaque.
        rgba[4 * p + 3] = rgba[4 * p + 7] = 255;
    }
    tga_form form;
    form.image_type = image_type;
    form.depth = 24;
    // Bit 0x20 says that the top row comes first.
    form.descriptor = 0x20;
    return tga_file_bytes(SIDE, SIDE, rgba, form);
}

void read_tga(benchmark::State& state, unsigned pairs_one_in, unsigned char image_type)
{
    std::vector<unsigned char> file = tga_of(pairs_one_in, image_type);
    std::vector<unsigned char> buffer(64 * 1024), block(BLOCK_PIXELS * 4);
    std::uint64_t pixels = 0;
    for (auto _ : state) {
        std::FILE* in = fmemopen(file.data(), file.size(), "rb");
        tga_image_reader reader;
        if (!in || begin_tga_image(reader, in, buffer.data(), buffer.size()) != status::ok) {
            state.SkipWithError("the TGA did not open");
            break;
        }
        const std::uint64_t total = std::uint64_t{reader.width} * reader.height;
        // Ends only because each successful read adds its band's pixels; a block holds 65536, so
        // this image takes at least 16 reads.
        for (std::uint64_t done = 0; done < total;) {
            pixel_band band{0, 0};
            if (reader.read({block.data(), BLOCK_PIXELS}, band) != status::ok) {
                state.SkipWithError("the TGA did not read");
                break;
            }
            done += band.count;
        }
        std::fclose(in);
        pixels += total;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(pixels * 4));
}
// The arguments are pairs_one_in and the image type: 10 is run-length true colour, 2 is raw. About
// one pair in 16 repeats here, one in 3 in the speckle.
BENCHMARK_CAPTURE(read_tga, rle_24_photo, 16, 10);
BENCHMARK_CAPTURE(read_tga, rle_24_speckle, 3, 10);
BENCHMARK_CAPTURE(read_tga, raw_24, 16, 2);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();

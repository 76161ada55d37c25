// PNG out: the parallel deflate's stream, inflated by zlib, and the writer's
// files, decoded by libspng, whose decoder shares nothing with the filters
// and the framing here.
#include "m32/m32_image_reader.h"
#include "png/parallel_deflate.h"
#include "png/png_filter.h"
#include "png/png_writer.h"
#include "scratch_stream.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace {

// The pieces, joined, and how many came; failing from the piece numbered
// fail_at on.
class collected_pieces final : public deflate_output {
public:
    explicit collected_pieces(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}

    status write(const unsigned char* bytes, std::size_t size) override
    {
        if (pieces++ >= fail_at_)
            return status::write_failure;
        joined.insert(joined.end(), bytes, bytes + size);
        return status::ok;
    }

    bytes joined;
    std::size_t pieces = 0;

private:
    std::size_t fail_at_;
};

bytes noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    bytes out(size);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// The same stretch of noise over and over: only priming with what came
// before lets a strip shorter than the stretch refer back to it.
bytes repeated(std::size_t size, std::size_t period)
{
    const bytes stretch = noise(period, 7);
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = stretch[i % period];
    return out;
}

bytes inflated(const bytes& stream, std::size_t size)
{
    bytes out(size + 1);
    uLongf got = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &got, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
        return {};
    out.resize(got);
    return out;
}

// Threads that wait for each other for ever would hang the test: past a
// minute (valgrind and emulators are slow), it fails with a message.
class deadlock_watch {
public:
    deadlock_watch()
        : watch_([this] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!ended_changed_.wait_for(hold, std::chrono::minutes(1), [this] { return ended_; })) {
                  std::fputs("the parallel deflate did not end within a minute: its threads wait for each other\n",
                             stderr);
                  std::abort();
              }
          })
    {
    }
    ~deadlock_watch()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ended_ = true;
        }
        ended_changed_.notify_all();
        watch_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    std::thread watch_;
};

// The bytes appended in parts of uneven sizes, then finished.
status deflated(const bytes& data, std::size_t strip, unsigned threads, collected_pieces& out)
{
    const deadlock_watch watch;
    parallel_deflate deflate(out, 6, strip, threads);
    for (std::size_t at = 0, part = 1; at < data.size(); at += part, part = part * 3 % 4099 + 1)
        if (const status s = deflate.append(data.data() + at, std::min(part, data.size() - at)); s != status::ok)
            return s;
    return deflate.finish();
}

TEST(ParallelDeflate, OneZlibStreamWhateverTheThreads)
{
    const struct {
        const char* what;
        bytes data;
        std::size_t strip;
    } cases[] = {
        {"nothing", {}, 1000},
        {"one byte", {42}, 1000},
        {"a strip less a byte", noise(999, 1), 1000},
        {"one strip", noise(1000, 2), 1000},
        {"a strip and a byte", noise(1001, 3), 1000},
        {"many strips shorter than the priming", noise(70001, 4), 1000},
        {"strips longer than the priming", noise(300000, 5), 40000},
        {"repeats across strips", repeated(200000, 20000), 1000},
        // Blocks of noise that slide out of the window before they end, so
        // that none can be stored: one strip of the writer's size, and more.
        {"noise: one strip of the writer's", noise(DEFLATE_STRIP_SIZE, 6), DEFLATE_STRIP_SIZE},
        {"noise: a writer's strip and a byte", noise(DEFLATE_STRIP_SIZE + 1, 7), DEFLATE_STRIP_SIZE},
        {"noise: many strips of the writer's", noise(DEFLATE_STRIP_SIZE * 9 / 2, 8), DEFLATE_STRIP_SIZE},
    };
    for (const auto& c : cases) {
        collected_pieces alone;
        ASSERT_EQ(deflated(c.data, c.strip, 0, alone), status::ok) << c.what;
        EXPECT_EQ(inflated(alone.joined, c.data.size()), c.data) << c.what;
        EXPECT_EQ(alone.pieces, std::max<std::size_t>(1, (c.data.size() + c.strip - 1) / c.strip)) << c.what;
        for (const unsigned threads : {1u, 3u, 8u}) {
            collected_pieces shared;
            ASSERT_EQ(deflated(c.data, c.strip, threads, shared), status::ok) << c.what << ", " << threads;
            EXPECT_EQ(shared.joined, alone.joined) << c.what << ", " << threads << " threads";
            EXPECT_EQ(shared.pieces, alone.pieces) << c.what << ", " << threads << " threads";
        }
    }
}

TEST(ParallelDeflate, StripsArePrimedWithWhatCameBefore)
{
    const bytes data = repeated(400000, 20000);
    collected_pieces out;
    ASSERT_EQ(deflated(data, 1000, 3, out), status::ok);
    EXPECT_LT(out.joined.size(), 60000u);
}

// Small differences around zero, as filtered photographs and painted
// textures give.
bytes grain(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    bytes out(size);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(random() % 3 + random() % 3 + 254);
    return out;
}

// A tile of grain over and over, one byte in 40 of each copy changed: only
// matches far back find it, and level 6's lazy ones best.
bytes tiled_grain(std::size_t size, std::size_t period)
{
    const bytes tile = grain(period, 8);
    std::mt19937 random(9);
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = random() % 40 == 0 ? static_cast<unsigned char>(random()) : tile[i % period];
    return out;
}

// The data as one stream of level 6 with Z_FILTERED.
std::size_t level_6_size(const bytes& data)
{
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK)
        return 0;
    bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    deflateEnd(&z);
    return done ? z.total_out : 0;
}

TEST(ParallelDeflate, EachStripKeepsItsSmallestTry)
{
    const struct {
        const char* what;
        bytes data;
        // The most the stream may be, in thousandths of level 6's alone.
        std::size_t most;
    } cases[] = {
        {"grain: runs alone beat level 6", grain(DEFLATE_STRIP_SIZE * 3, 1), 950},
        {"tiled grain: level 6 is tried", tiled_grain(DEFLATE_STRIP_SIZE * 3, 3000), 1010},
        {"a short strip: level 6 alone", tiled_grain(DEFLATE_SHORT_STRIP - 1, 3000), 1010},
    };
    for (const auto& c : cases) {
        collected_pieces out;
        ASSERT_EQ(deflated(c.data, DEFLATE_STRIP_SIZE, 2, out), status::ok) << c.what;
        EXPECT_EQ(inflated(out.joined, c.data.size()), c.data) << c.what;
        const std::size_t alone = level_6_size(c.data);
        EXPECT_LE(out.joined.size() * 1000, alone * c.most) << c.what << ": " << out.joined.size() << " against " << alone;
    }
}

TEST(ParallelDeflate, StopsAtTheFirstPieceNotWritten)
{
    const bytes data = noise(50000, 9);
    for (const unsigned threads : {0u, 4u})
        for (const std::size_t fail_at : {0u, 1u, 17u, 49u}) {
            collected_pieces out(fail_at);
            EXPECT_EQ(deflated(data, 1000, threads, out), status::write_failure) << threads << ", " << fail_at;
            EXPECT_EQ(out.pieces, fail_at + 1) << threads << ", " << fail_at;
        }
}

// Rows that each of the five filters suits best, and rows that none does.
bytes image(std::uint32_t width, std::uint32_t height, unsigned seed)
{
    std::mt19937 random(seed);
    bytes out(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned k = 0; k < 4; ++k) {
                unsigned v = 0;
                switch ((y / 3 + seed) % 6) {
                case 0: // flat, after noise in the row above: none or sub
                    v = 0x10 * k;
                    break;
                case 1: // a ramp along the row: sub
                    v = x * 7 + k;
                    break;
                case 2: // the row above, noise across: up
                    v = (x * 2654435761u >> (8 * k)) & 0xFF;
                    break;
                case 3: // a ramp down and across: average or paeth
                    v = x * 3 + y * 5 + k;
                    break;
                case 4: // edges that paeth follows
                    v = (x + y) % 8 < 4 ? x * 9 : y * 11 + k;
                    break;
                default:
                    v = static_cast<unsigned>(random());
                }
                out[(std::size_t{y} * width + x) * 4 + k] = static_cast<unsigned char>(v);
            }
    return out;
}

// Both kernels on the rows of every small width, each row against the one
// above: rows that suit each filter, and rows of the values where the
// predictors overflow a byte or tie.
TEST(PngFilter, VectorKernelMatchesThePlainOne)
{
    std::mt19937 random(11);
    constexpr unsigned char EDGES[] = {0, 1, 2, 127, 128, 129, 254, 255};
    for (std::uint32_t width = 1; width <= 70; ++width)
        for (unsigned seed = 0; seed < 7; ++seed) {
            bytes pixels = image(width, 12, seed);
            if (seed == 6)
                for (unsigned char& b : pixels)
                    b = EDGES[random() % sizeof EDGES];
            const std::size_t size = std::size_t{width} * 4;
            bytes above(size, 0), plain(size + 1), vector(size + 1);
            for (std::size_t at = 0; at < pixels.size(); at += size) {
                filter_png_row_plain(pixels.data() + at, above.data(), size, plain.data());
                filter_png_row(pixels.data() + at, above.data(), size, vector.data());
                ASSERT_EQ(vector, plain) << "width " << width << ", seed " << seed << ", row " << at / size;
                std::copy(pixels.begin() + static_cast<long>(at), pixels.begin() + static_cast<long>(at + size),
                          above.begin());
            }
        }
}

// The file decoded by libspng, checksums checked, to RGBA 8.
bytes decoded(const bytes& file, std::uint32_t& width, std::uint32_t& height)
{
    spng_ctx* const context = spng_ctx_new(0);
    bytes out;
    spng_ihdr ihdr{};
    std::size_t size = 0;
    if (spng_set_png_buffer(context, file.data(), file.size()) == 0 && spng_get_ihdr(context, &ihdr) == 0 &&
        spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(context, out.data(), size, SPNG_FMT_RGBA8, 0) != 0)
            out.clear();
    }
    spng_ctx_free(context);
    width = ihdr.width;
    height = ihdr.height;
    return out;
}

// The filter type of each row, from the image data inflated.
std::set<unsigned> filters_of(const bytes& file, std::uint32_t width, std::uint32_t height)
{
    bytes stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t size = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                 std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::string(file.begin() + static_cast<long>(at + 4), file.begin() + static_cast<long>(at + 8)) == "IDAT")
            stream.insert(stream.end(), file.begin() + static_cast<long>(at + 8),
                          file.begin() + static_cast<long>(at + 8 + size));
        at += 12 + size;
    }
    const std::size_t row = std::size_t{width} * 4 + 1;
    const bytes filtered = inflated(stream, row * height);
    std::set<unsigned> types;
    for (std::size_t at = 0; at < filtered.size(); at += row)
        types.insert(filtered[at]);
    return types;
}

TEST(PngWriter, RowsComeBackThroughAnIndependentDecoder)
{
    const struct {
        std::uint32_t width, height;
        std::size_t block_pixels;
    } cases[] = {
        {1, 1, 1},
        {1, 40, 3},
        {3, 25, 2},
        {17, 30, 5},
        {17, 30, 17 * 30},
        // Rows split between blocks, and blocks of several rows.
        {200, 36, 77},
        {200, 36, 1000},
        // Several strips, so several threads where the machine has them.
        {300, 450, 4096},
    };
    std::set<unsigned> filters;
    for (const auto& c : cases)
        for (unsigned seed = 0; seed < 6; ++seed) {
            const bytes pixels = image(c.width, c.height, seed);
            const scratch_stream in(pixels), out;
            std::vector<unsigned char> block(c.block_pixels * 4);
            m32_image_reader reader(in.get(), std::uint64_t{c.width} * c.height);
            ASSERT_EQ(write_png_image(reader, out.get(), c.width, c.height, {block.data(), c.block_pixels}),
                      status::ok);
            const bytes file = stream_bytes(out.get());
            std::uint32_t width = 0, height = 0;
            EXPECT_EQ(decoded(file, width, height), pixels) << c.width << " x " << c.height << ", " << seed;
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
            const std::set<unsigned> used = filters_of(file, c.width, c.height);
            filters.insert(used.begin(), used.end());
        }
    EXPECT_EQ(filters, (std::set<unsigned>{0, 1, 2, 3, 4}));
}

} // namespace

// A texture of over 4 GiB, converted into an output of over 4 GiB, without
// needing that much disk: the input is sparse, with marked bytes on either
// side of 2 GiB and 4 GiB and at both ends of the pixels, and the output is
// checked while it is written, each checked stretch punched out of the file
// again. The converter's file positions must hold 64 bits on every host,
// 32-bit ones included. Linux only (hole punching).
#include "m32_writer.h"
#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#ifdef __linux__

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t HEADER_SIZE = 968;
constexpr std::uint64_t TGA_HEADER = 18;
constexpr std::uint32_t WIDTH = 65535;
constexpr std::uint32_t HEIGHT = 16385;
constexpr std::uint64_t PIXEL_BYTES = std::uint64_t{WIDTH} * HEIGHT * 4;
constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
constexpr std::size_t CHUNK = 8 << 20;

// Input positions around which bytes are marked: the first pixel, both
// sides of 2 GiB and 4 GiB, and the last pixel.
const std::uint64_t marks[] = {HEADER_SIZE, 2 * GIB - 8, 4 * GIB - 8, HEADER_SIZE + PIXEL_BYTES - 16};
constexpr std::uint64_t MARK_SIZE = 16;

unsigned char marked_byte(std::uint64_t position)
{
    return static_cast<unsigned char>(position * 31 + 7) | 1;
}

// The byte a correct conversion writes at output position q.
unsigned char expected_at(std::uint64_t q, const bytes& head, const bytes& tail)
{
    if (q < head.size())
        return head[q];
    const std::uint64_t pixels_end = TGA_HEADER + PIXEL_BYTES;
    if (q >= pixels_end)
        return tail[q - pixels_end];
    const std::uint64_t in_pixels = q - TGA_HEADER;
    static constexpr unsigned from[4] = {2, 1, 0, 3};
    const std::uint64_t p = HEADER_SIZE + in_pixels - in_pixels % 4 + from[in_pixels % 4];
    for (const std::uint64_t m : marks) {
        if (p >= m && p < m + MARK_SIZE)
            return marked_byte(p);
    }
    return 0;
}

// Whether output positions [begin, end) hold anything but zero bytes in a
// correct conversion. A pixel's bytes move by up to 2 within it.
bool holds_marks(std::uint64_t begin, std::uint64_t end)
{
    if (begin < TGA_HEADER || end > TGA_HEADER + PIXEL_BYTES)
        return true;
    for (const std::uint64_t m : marks) {
        const std::uint64_t q = TGA_HEADER + (m - HEADER_SIZE);
        if (end + 4 > q && begin < q + MARK_SIZE + 4)
            return true;
    }
    return false;
}

bool pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t at)
{
    return pwrite(fd, data, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

} // namespace

TEST(LargeFile, ConvertsPixelsPastTwoAndFourGiB)
{
    static_assert(sizeof(off_t) == 8, "the test itself needs 64-bit file positions");
    const temp_dir dir;
    {
        // A file system that cannot punch holes would need the whole output.
        const int probe = open((dir / "probe").c_str(), O_RDWR | O_CREAT, 0600);
        const bytes block(1 << 16, 1);
        const bool punches = probe >= 0 && pwrite_all(probe, block.data(), block.size(), 0) &&
                             fallocate(probe, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1 << 16) == 0;
        if (probe >= 0)
            close(probe);
        if (!punches)
            GTEST_SKIP() << "the temporary folder's file system cannot punch holes";
    }

    m32_texture t;
    t.width[0] = WIDTH;
    t.height[0] = HEIGHT;
    t.offset[0] = HEADER_SIZE;
    const int in = open((dir / "big.m32").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(in, 0);
    const bytes header = m32_file_bytes(t);
    bool written = pwrite_all(in, header.data(), header.size(), 0);
    for (const std::uint64_t m : marks) {
        unsigned char mark[MARK_SIZE];
        for (std::uint64_t i = 0; i < MARK_SIZE; ++i)
            mark[i] = marked_byte(m + i);
        written &= pwrite_all(in, mark, MARK_SIZE, m);
    }
    close(in);
    ASSERT_TRUE(written);
    ASSERT_EQ(fs::file_size(dir / "big.m32"), HEADER_SIZE + PIXEL_BYTES);

    // The expected header and footer come from the small-file helper.
    const bytes small = expected_tga(static_cast<std::uint16_t>(WIDTH), static_cast<std::uint16_t>(HEIGHT), {});
    const bytes head(small.begin(), small.begin() + TGA_HEADER);
    const bytes tail(small.begin() + TGA_HEADER, small.end());
    const std::uint64_t output_size = TGA_HEADER + PIXEL_BYTES + tail.size();

    std::atomic<bool> done{false};
    program_result result;
    std::thread converter([&] {
        result = run_program(QUORVEX_EXE, {"big.m32"}, dir.path());
        done = true;
    });

    // Follows the output as it grows: checks each new stretch, then punches
    // it out so that the disk never holds more than a few chunks of it.
    std::uint64_t checked = 0;
    std::uint64_t first_wrong = output_size;
    bytes chunk(CHUNK);
    const bytes zeros(CHUNK, 0);
    int out = -1;
    for (;;) {
        const bool finished = done;
        if (out < 0)
            out = open((dir / "big.tga").c_str(), O_RDWR);
        const ssize_t got = out < 0 ? 0 : pread(out, chunk.data(), CHUNK, static_cast<off_t>(checked));
        if (got > 0) {
            const auto size = static_cast<std::size_t>(got);
            // Most stretches are all zero; only those near the marks need
            // working out byte by byte.
            const bool plain = !holds_marks(checked, checked + size) && std::memcmp(chunk.data(), zeros.data(), size) == 0;
            for (std::size_t i = 0; !plain && i < size && first_wrong == output_size; ++i) {
                if (chunk[i] != expected_at(checked + i, head, tail))
                    first_wrong = checked + i;
            }
            fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(checked), got);
            checked += static_cast<std::uint64_t>(got);
        } else if (finished) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    converter.join();
    if (out >= 0)
        close(out);

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Saving the image at index 0\n"), std::string::npos) << result.out;
    EXPECT_EQ(checked, output_size);
    EXPECT_EQ(first_wrong, output_size) << "first wrong byte of the output";
}

#endif

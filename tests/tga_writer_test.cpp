#include "m32/m32_image_reader.h"
#include "m32_writer.h"
#include "scratch_stream.h"
#include "test_files.h"
#include "tga/tga_format.h"
#include "tga/tga_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A buffer of its own for each call, of the normal size unless asked.
class test_block {
public:
    explicit test_block(std::size_t pixels = PIXELS_PER_BLOCK) : bytes_(pixels * PIXEL_SIZE) {}
    operator pixel_block() { return {bytes_.data(), bytes_.size() / PIXEL_SIZE}; }

private:
    std::vector<unsigned char> bytes_;
};

// The image's pixels from in's current position, as the conversion reads
// them.
status write_tga_image(std::FILE* in, std::FILE* out, std::uint16_t width, std::uint16_t height, pixel_block block)
{
    m32_image_reader pixels(in, std::uint64_t{width} * height);
    return write_tga_image(pixels, out, width, height, block);
}

status copy_pixels(std::FILE* in, std::FILE* out, std::uint64_t count, pixel_block block)
{
    m32_image_reader pixels(in, count);
    tga_pixel_writer writer(out);
    return move_pixels(pixels, writer, count, block);
}

TEST(TgaWriter, OnePixelImageIsTheWholeFile)
{
    const scratch_stream in({0x11, 0x22, 0x33, 0x44}), out;
    ASSERT_EQ(write_tga_image(in.get(), out.get(), 1, 1, test_block()), status::ok);
    const bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x28,
                            0x33, 0x22, 0x11, 0x44,
                            0, 0, 0, 0, 0, 0, 0, 0,
                            'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    EXPECT_EQ(stream_bytes(out.get()), expected);
}

TEST(TgaWriter, HeaderHoldsBothDimensionsLittleEndian)
{
    const scratch_stream out;
    ASSERT_EQ(write_tga_header(out.get(), 0x1234, 0xFFFF), status::ok);
    const bytes got = stream_bytes(out.get());
    ASSERT_EQ(got.size(), TGA_HEADER_SIZE);
    EXPECT_EQ(got[12], 0x34);
    EXPECT_EQ(got[13], 0x12);
    EXPECT_EQ(got[14], 0xFF);
    EXPECT_EQ(got[15], 0xFF);
}

// Sizes around the blocks: every pixel must be swapped and none repeated or
// lost at a block boundary, whatever the block's size.
TEST(TgaWriter, CopiesImagesSpanningManyBlocks)
{
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1024}, PIXELS_PER_BLOCK}) {
        for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{65535, 1}, {257, 255}, {65535, 3}}) {
            const bytes rgba = test_pattern(w, h, 5);
            const scratch_stream in(rgba), out;
            ASSERT_EQ(write_tga_image(in.get(), out.get(), w, h, test_block(block)), status::ok);
            EXPECT_EQ(stream_bytes(out.get()), expected_tga(w, h, rgba)) << w << "x" << h << " by " << block;
        }
    }
}

// The input ends early: every whole pixel read is written, a trailing part
// of a pixel is dropped, and there is no footer.
TEST(TgaWriter, ShortInputKeepsEveryWholePixelRead)
{
    const struct {
        std::uint16_t width, height;
        std::size_t available_bytes;
    } cases[] = {{4, 4, 40}, {4, 4, 42}, {4, 4, 0}, {1000, 100, 4 * 70000 + 3}};
    for (const auto& c : cases) {
        bytes rgba = test_pattern(c.width, c.height, 1);
        rgba.resize(c.available_bytes);
        const scratch_stream in(rgba), out;
        EXPECT_EQ(write_tga_image(in.get(), out.get(), c.width, c.height, test_block(3)), status::read_failure);
        rgba.resize(c.available_bytes / 4 * 4);
        EXPECT_EQ(stream_bytes(out.get()), expected_tga_start(c.width, c.height, rgba)) << c.available_bytes;
    }
}

TEST(TgaWriter, StartsAtTheInputsCurrentPosition)
{
    bytes data = {9, 9, 9, 1, 2, 3, 4};
    const scratch_stream in(data), out;
    std::fseek(in.get(), 3, SEEK_SET);
    ASSERT_EQ(copy_pixels(in.get(), out.get(), 1, test_block()), status::ok);
    EXPECT_EQ(stream_bytes(out.get()), (bytes{3, 2, 1, 4}));
}

// Unbuffered, so that every write the writer makes reaches the full device
// at once and its failure is seen by that write.
TEST(TgaWriter, ReportsWriteFailures)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that always reports a full disk";
#else
    const bytes rgba = test_pattern(2, 2, 0);
    const scratch_stream in(rgba);
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(write_tga_header(full, 2, 2), status::write_failure);
    EXPECT_EQ(copy_pixels(in.get(), full, 4, test_block()), status::write_failure);
    EXPECT_EQ(write_tga_footer(full), status::write_failure);
    std::rewind(in.get());
    EXPECT_EQ(write_tga_image(in.get(), full, 2, 2, test_block()), status::write_failure);
    std::fclose(full);
#endif
}

} // namespace

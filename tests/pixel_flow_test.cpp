// Pixels from a reader to a writer through blocks of every size: each band
// lands where it belongs, whatever the TGA file's origin and whether rows
// fit in a block or not.
#include "m32/m32_image_reader.h"
#include "m32_writer.h"
#include "pixels/pixel_flow.h"
#include "scratch_stream.h"
#include "test_files.h"
#include "tga/tga_reader.h"
#include "tga_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Puts each band into an image in memory, and notes any pixel written
// twice.
class image_in_memory final : public pixel_writer {
public:
    explicit image_in_memory(std::size_t pixels) : rgba(pixels * PIXEL_SIZE), written(pixels) {}
    status write(unsigned char* pixels, const pixel_band& band) override
    {
        if (band.first + band.count > written.size())
            return status::write_failure;
        std::copy(pixels, pixels + band.count * PIXEL_SIZE, rgba.begin() + static_cast<long>(band.first * PIXEL_SIZE));
        for (std::size_t i = 0; i < band.count; ++i)
            twice |= written[band.first + i]++ > 0;
        return status::ok;
    }
    bytes rgba;
    std::vector<int> written;
    bool twice = false;
};

TEST(PixelFlow, TgaBandsLandWhereTheyBelongFromEveryOrigin)
{
    for (const unsigned char descriptor : {0x00, 0x10, 0x20, 0x30}) {
        for (const unsigned char type : {2, 10}) {
            for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{7, 5}, {1, 9}, {300, 3}}) {
                const bytes rgba = test_pattern(w, h, descriptor + type);
                tga_form form;
                form.image_type = type;
                form.descriptor = descriptor;
                const scratch_stream in(tga_file_bytes(w, h, rgba, form));
                // A block smaller than a row, one row and a bit, several rows.
                for (const std::size_t block_pixels : {std::size_t{1}, std::size_t{3}, std::size_t{w} + 1, std::size_t{1024}}) {
                    std::rewind(in.get());
                    unsigned char buffer[64];
                    tga_image_reader tga;
                    ASSERT_EQ(begin_tga_image(tga, in.get(), buffer, sizeof buffer), status::ok);
                    std::vector<unsigned char> block(block_pixels * PIXEL_SIZE);
                    image_in_memory image(std::size_t{w} * h);
                    ASSERT_EQ(move_pixels(tga, image, std::uint64_t{w} * h, {block.data(), block_pixels}), status::ok);
                    EXPECT_FALSE(image.twice);
                    EXPECT_EQ(image.rgba, rgba) << w << "x" << h << ", type " << int{type} << ", descriptor "
                                                << int{descriptor} << ", blocks of " << block_pixels;
                }
            }
        }
    }
}

// A short image gives every whole pixel read, then the read failure.
TEST(PixelFlow, ShortSourceKeepsWhatItGave)
{
    bytes rgba = test_pattern(4, 4, 3);
    const scratch_stream in(bytes(rgba.begin(), rgba.begin() + 4 * 6 + 2));
    m32_image_reader pixels(in.get(), 16);
    image_in_memory image(16);
    unsigned char block[4 * PIXEL_SIZE];
    EXPECT_EQ(move_pixels(pixels, image, 16, {block, 4}), status::read_failure);
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.begin() + 4 * 6, image.rgba.begin()));
    EXPECT_EQ(std::count(image.written.begin(), image.written.end(), 1), 6);
}

} // namespace

// The block is as large as asked, on the stack or on the heap: a tiny one
// (the fuzz build's) stays tiny, and only a large one the heap cannot give
// shrinks to what the stack holds.
TEST(WorkBuffer, IsTheSizeAskedFor)
{
    constexpr std::size_t SMALL = 1024;
    for (const std::size_t wanted : {std::size_t{4}, std::size_t{16}, SMALL, SMALL + 4, std::size_t{256 * 1024}}) {
        work_buffer<SMALL> buffer(wanted);
        EXPECT_EQ(buffer.size(), wanted) << wanted;
        EXPECT_EQ(buffer.block().pixels, wanted / PIXEL_SIZE) << wanted;
    }
}

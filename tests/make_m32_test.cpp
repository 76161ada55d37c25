// The project's M32 writer as a program: it streams its pixels, so it must
// write the very file that the in-memory writer describes, and refuse what
// the format cannot hold.
#include "m32_writer.h"
#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

TEST(MakeM32, WritesThePatternTexture)
{
    const temp_dir dir;
    const struct {
        std::string size;
        bool mips;
        std::uint32_t width, height;
    } cases[] = {{"64x64", true, 64, 64}, {"37x5", true, 37, 5}, {"300x1", false, 300, 1}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"t.m32", c.size};
        if (c.mips)
            args.push_back("mips");
        const program_result r = run_program(MAKE_M32_EXE, args, dir.path());
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(pattern_texture(c.width, c.height, c.mips))) << c.size;
    }
}

// The format reaches 4 GiB, but the converter seeks no further than 2 GiB:
// the first level that would start past that is refused, with nothing
// written.
TEST(MakeM32, RefusesTexturesWhoseImagesStartPastTwoGiB)
{
    const temp_dir dir;
    const struct {
        std::string size;
        int slot;
    } cases[] = {{"32768x16384", 1}, {"23171x23171", 1}, {"23170x23170", 2}};
    for (const auto& c : cases) {
        const program_result r = run_program(MAKE_M32_EXE, {"t.m32", c.size, "mips"}, dir.path());
        EXPECT_EQ(r.exit_status, 1) << c.size;
        EXPECT_EQ(r.err, platform_text("make_m32: image " + std::to_string(c.slot) + " of a " + c.size +
                                       " texture would start past 2 GiB, where Quorvex cannot seek to it\n"));
        EXPECT_FALSE(std::filesystem::exists(dir / "t.m32")) << c.size;
    }
}

} // namespace

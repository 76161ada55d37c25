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

TEST(MakeM32, RefusesTexturesWhoseImagesStartPastFourGiB)
{
    const temp_dir dir;
    const program_result r = run_program(MAKE_M32_EXE, {"t.m32", "100000x100000", "mips"}, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, platform_text("make_m32: image 1 of a 100000x100000 texture would start past 4 GiB, "
                                   "which an M32 offset cannot reach\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.m32"));
}

} // namespace

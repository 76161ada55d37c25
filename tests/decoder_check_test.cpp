// Reads a converted file back with an independent TGA decoder, when the
// machine has one: Pillow for Python, or ImageMagick.
#include "m32_writer.h"
#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// The exit status alone counts. The shell reports 0 for a command that ran and succeeded, and
// another value for a missing program or a failed import.
bool succeeds(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct decoder {
    std::string name;
    // Turns the TGA file $1 into raw RGBA bytes in the file $2.
    std::string command;
};

decoder find_decoder()
{
    // The system path is tried first, so a python3 earlier on PATH that lacks Pillow does not hide
    // one that has it.
    for (const std::string python : {"/usr/bin/python3", "python3"}) {
        if (succeeds(python + " -c 'import PIL.Image'"))
            return {"Pillow", python + " -c 'import sys, PIL.Image; "
                                       "open(sys.argv[2], \"wb\").write(PIL.Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())'"};
    }
    // A pipeline's status is that of grep, so another program named convert does not pass. In the
    // command below, sh -c gives the first appended argument to $0 and the second to $1.
    if (succeeds("convert -version | grep -q ImageMagick"))
        return {"ImageMagick", "sh -c 'convert \"$0\" -depth 8 rgba:\"$1\"'"};
    return {};
}
#endif

TEST(IndependentDecoder, ReadsBackTheSourcePixels)
{
#ifdef _WIN32
    GTEST_SKIP() << "no decoder is looked for on Windows";
#else
    const decoder found = find_decoder();
    if (found.command.empty())
        GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
    std::cout << "Decoding with " << found.name << "\n";
    const temp_dir dir;
    const m32_texture t = pattern_texture(37, 23, true);
    write_bytes(dir / "t.m32", m32_file_bytes(t));
    // The run starts in the temporary folder, so the relative name resolves there and t.tga is
    // looked for beside it.
    const program_result r = run_program(QUORVEX_EXE, {"t.m32"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string command = found.command + " '" + (dir / "t.tga").string() + "' '" + (dir / "t.rgba").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // 37 * 23 * 4 = 3404 bytes, four per pixel.
    const bytes expected(t.body.begin(), t.body.begin() + 37 * 23 * 4);
    EXPECT_EQ(read_bytes(dir / "t.rgba"), expected);
#endif
}

} // namespace

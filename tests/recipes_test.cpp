// The README's shell recipes, run as the README shows them (it quotes the
// scripts in scripts/ word for word) on folders of textures made here. They
// are POSIX shell scripts, so they are not tried on Windows.
#ifndef _WIN32

#include "m32_writer.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

const fs::path source_dir = QUORVEX_SOURCE_DIR;

std::string text_file(const fs::path& path)
{
    const bytes data = read_bytes(path);
    return std::string(data.begin(), data.end());
}

// The script without its #! line and the comment under it.
std::string recipe_body(const std::string& script)
{
    std::istringstream lines(text_file(source_dir / "scripts" / script));
    std::string line, body;
    while (std::getline(lines, line)) {
        if (!body.empty() || line.empty() || line[0] != '#')
            body += line + "\n";
    }
    return body;
}

bytes tga_of(const m32_texture& t, int slot)
{
    const auto i = static_cast<std::size_t>(slot);
    return expected_tga(static_cast<std::uint16_t>(t.width[i]), static_cast<std::uint16_t>(t.height[i]),
                        t.pixels(slot));
}

class Recipe : public testing::Test {
protected:
    temp_dir dir;

    void SetUp() override
    {
        if (!std::string(QUORVEX_EMULATOR).empty())
            GTEST_SKIP() << "the recipes call Quorvex by name, which needs the host to run it directly";
    }

    // Runs the script in dir with the built Quorvex first on PATH; returns
    // its exit status, and what it printed in printed.
    int run(const std::string& script, const std::string& argument)
    {
        const std::string command = "cd '" + dir.path().string() + "' && PATH='" +
                                    fs::path(QUORVEX_EXE).parent_path().string() + "':\"$PATH\" sh '" +
                                    (source_dir / "scripts" / script).string() + "' '" + argument + "' > '" +
                                    (dir / "printed").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        printed = text_file(dir / "printed");
        fs::remove(dir / "printed");
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    std::string printed;
};

TEST(RecipeText, TheReadmeShowsEachScriptAsItIs)
{
    const std::string readme = text_file(source_dir / "README.md");
    for (const std::string script : {"convert-folder.sh", "extract-images.sh"})
        EXPECT_NE(readme.find(recipe_body(script)), std::string::npos) << script << " differs from the README";
}

// Upper-case extensions and spaces are found; a broken texture is named and
// makes the status nonzero, without stopping the others.
TEST_F(Recipe, ConvertFolderConvertsEveryTextureAndReportsFailures)
{
    const m32_texture a = pattern_texture(4, 4, false);
    const m32_texture floor = pattern_texture(3, 2, false);
    const m32_texture wall = pattern_texture(2, 5, false);
    fs::create_directories(dir / "textures/sub dir");
    write_bytes(dir / "textures/a.m32", m32_file_bytes(a));
    write_bytes(dir / "textures/Floor.M32", m32_file_bytes(floor));
    write_bytes(dir / "textures/sub dir/my wall.m32", m32_file_bytes(wall));
    write_bytes(dir / "textures/broken.m32", bytes(500, 0));

    EXPECT_NE(run("convert-folder.sh", "textures"), 0);
    EXPECT_EQ(printed, "failed: textures/broken.m32\n");
    EXPECT_EQ(read_bytes(dir / "textures/a.tga"), tga_of(a, 0));
    EXPECT_EQ(read_bytes(dir / "textures/Floor.tga"), tga_of(floor, 0));
    EXPECT_EQ(read_bytes(dir / "textures/sub dir/my wall.tga"), tga_of(wall, 0));
    EXPECT_EQ(text_file(dir / "textures/broken.log"), "File read error\n");
    EXPECT_NE(text_file(dir / "textures/Floor.log").find("Saving the image at index 0\n"), std::string::npos);

    fs::remove(dir / "textures/broken.m32");
    EXPECT_EQ(run("convert-folder.sh", "textures"), 0);
    EXPECT_EQ(printed, "");
}

TEST_F(Recipe, ExtractImagesWritesEachLevelAndNoPartialFile)
{
    const m32_texture t = pattern_texture(16, 16, true); // slots 0..4
    const bytes whole = m32_file_bytes(t);
    write_bytes(dir / "my wall.m32", whole);
    EXPECT_EQ(run("extract-images.sh", "my wall.m32"), 0) << printed;
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(read_bytes(dir / ("my wall_" + std::to_string(i) + ".tga")), tga_of(t, i)) << i;
    EXPECT_FALSE(fs::exists(dir / "my wall_5.tga"));
    EXPECT_FALSE(fs::exists(dir / "my wall.tga"));

    // Cut inside the last level: its run fails and leaves a partial file,
    // which must not become the image of the next, absent, index.
    for (int i = 0; i <= 4; ++i)
        fs::remove(dir / ("my wall_" + std::to_string(i) + ".tga"));
    write_bytes(dir / "my wall.m32", bytes(whole.begin(), whole.end() - 2));
    EXPECT_EQ(run("extract-images.sh", "my wall.m32"), 1);
    EXPECT_EQ(printed, "File read error\n");
    for (int i = 0; i <= 3; ++i)
        EXPECT_EQ(read_bytes(dir / ("my wall_" + std::to_string(i) + ".tga")), tga_of(t, i)) << i;
    for (const std::string name : {"my wall_4.tga", "my wall_5.tga", "my wall.tga"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
}

} // namespace

#endif

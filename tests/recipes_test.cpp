// The README's folder recipe, run as the README shows it (it quotes
// scripts/convert-folder.sh word for word) on folders of textures made here.
// It is a POSIX shell script, so it is not tried on Windows.
#ifndef _WIN32

#include "conversion_fixture.h"

#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path source_dir = QUORVEX_SOURCE_DIR;

// The script without its #! line and the comment under it.
std::string recipe_body(const std::string& script)
{
    std::istringstream lines(read_text(source_dir / "scripts" / script));
    std::string line, body;
    while (std::getline(lines, line)) {
        if (!body.empty() || line.empty() || line[0] != '#')
            body += line + "\n";
    }
    return body;
}

std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every file and folder under root, with the bytes of each file.
std::map<fs::path, bytes> snapshot(const fs::path& root)
{
    std::map<fs::path, bytes> all;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        all[entry.path()] = entry.is_regular_file() ? read_bytes(entry.path()) : bytes{};
    return all;
}

class Recipe : public testing::Test {
protected:
    temp_dir dir;

    void SetUp() override
    {
        if (!std::string(QUORVEX_EMULATOR).empty())
            GTEST_SKIP() << "the recipe calls Quorvex by name, which needs the host to run it directly";
        // A copy the script can run whoever it runs as.
        fs::create_directory(dir / "bin");
        fs::copy_file(QUORVEX_EXE, dir / "bin/Quorvex");
    }

    // Runs the script in dir with the built Quorvex first on PATH, as the
    // unprivileged user nobody when asked to; returns its exit status, and
    // what it printed in printed.
    int run(const std::vector<std::string>& arguments, bool as_nobody = false)
    {
        std::string command = std::string("cd ") + shell_quoted(dir.path().string()) + " && PATH=" +
                              shell_quoted((dir / "bin").string()) + ":\"$PATH\" sh " +
                              shell_quoted((source_dir / "scripts/convert-folder.sh").string());
        for (const std::string& a : arguments) {
            command += ' ';
            command += shell_quoted(a);
        }
        command += " > printed 2>&1";
        if (as_nobody) {
            std::string wrapped = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c ";
            wrapped += shell_quoted(command);
            command = wrapped;
        }
        const int status = std::system(command.c_str());
        printed = read_text(dir / "printed");
        fs::remove(dir / "printed");
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    std::string printed;
};

TEST(RecipeText, TheReadmeShowsTheScriptAsItIs)
{
    const std::string readme = read_text(source_dir / "README.md");
    EXPECT_NE(readme.find(recipe_body("convert-folder.sh")), std::string::npos)
        << "convert-folder.sh differs from the README";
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

    EXPECT_NE(run({"textures"}), 0);
    EXPECT_EQ(printed, "failed: textures/broken.m32\n");
    EXPECT_EQ(read_bytes(dir / "textures/a.tga"), tga_of(a, 0));
    EXPECT_EQ(read_bytes(dir / "textures/Floor.tga"), tga_of(floor, 0));
    EXPECT_EQ(read_bytes(dir / "textures/sub dir/my wall.tga"), tga_of(wall, 0));
    EXPECT_EQ(read_text(dir / "textures/broken.log"), "File read error\n");
    EXPECT_NE(read_text(dir / "textures/Floor.log").find("Saving the image at index 0\n"), std::string::npos);

    fs::remove(dir / "textures/broken.m32");
    EXPECT_EQ(run({"textures"}), 0);
    EXPECT_EQ(printed, "");
}

// A folder whose name starts with "-" is a folder, not an option of find's.
TEST_F(Recipe, ConvertFolderTakesAFolderNamedLikeAnOption)
{
    const m32_texture t = pattern_texture(3, 3, false);
    fs::create_directory(dir / "-tex");
    write_bytes(dir / "-tex/a.m32", m32_file_bytes(t));
    EXPECT_EQ(run({"-tex"}), 0) << printed;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(read_bytes(dir / "-tex/a.tga"), tga_of(t, 0));
}

// Nested folders and names with every character a shell can trip over;
// SOURCE is left exactly as it was.
TEST_F(Recipe, ConvertFolderMirrorsTheTreeIntoTheDestination)
{
    const std::vector<std::string> folders = {"", "-sub", "with space/deeper", "q'uo\"te", "glob*?[x]{}",
                                              "new\nline"};
    std::vector<std::pair<std::string, m32_texture>> textures;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string folder = folders[i].empty() ? "" : folders[i] + "/";
        fs::create_directories(dir / ("-src/" + folder));
        textures.emplace_back(folder + "-t*" + std::to_string(i) + ".M32",
                              pattern_texture(static_cast<std::uint32_t>(i + 1), 3, false));
        write_bytes(dir / ("-src/" + textures.back().first), m32_file_bytes(textures.back().second));
    }
    write_bytes(dir / "-src/with space/broken.m32", bytes(10, 0));
    const auto before = snapshot(dir / "-src");

    EXPECT_EQ(run({"-src", "-dst"}), 1);
    EXPECT_EQ(printed, "failed: ./-src/with space/broken.m32\n");
    EXPECT_EQ(snapshot(dir / "-src"), before);
    for (const auto& [name, t] : textures) {
        const std::string stem = name.substr(0, name.size() - 4);
        EXPECT_EQ(read_bytes(dir / ("-dst/" + stem + ".tga")), tga_of(t, 0)) << name;
        EXPECT_NE(read_text(dir / ("-dst/" + stem + ".log")).find(saving(0)), std::string::npos) << name;
    }
    EXPECT_EQ(read_text(dir / "-dst/with space/broken.log"), "File read error\n");
}

// A walk that cannot see every texture is a failure, named, as is a folder
// that is not there.
TEST_F(Recipe, ConvertFolderReportsAFailedWalk)
{
    EXPECT_EQ(run({"no-such-dir"}), 1);
    EXPECT_NE(printed.find("failed: the walk of no-such-dir\n"), std::string::npos) << printed;
    EXPECT_EQ(run({"no-such-dir", "out"}), 1);
    EXPECT_FALSE(fs::exists(dir / "out"));

    const bool root = geteuid() == 0;
    if (root && std::system("setpriv --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "running as root, and setpriv is missing to run the script as a user whom permissions stop";
    const m32_texture t = pattern_texture(2, 2, false);
    fs::create_directories(dir / "textures/locked");
    write_bytes(dir / "textures/open.m32", m32_file_bytes(t));
    write_bytes(dir / "textures/locked/hidden.m32", m32_file_bytes(t));
    if (root) {
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    }
    fs::permissions(dir / "textures/locked", fs::perms::none);
    EXPECT_EQ(run({"textures", "out"}, root), 1);
    fs::permissions(dir / "textures/locked", fs::perms::owner_all);
    EXPECT_NE(printed.find("failed: the walk of textures\n"), std::string::npos) << printed;
    EXPECT_EQ(read_bytes(dir / "out/open.tga"), tga_of(t, 0));
}

} // namespace

#endif

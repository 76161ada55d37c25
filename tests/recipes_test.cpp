// The folder tool, quorvex-convert-folder, run on folders of textures made
// here; the README quotes it word for word. It is a POSIX shell script, so
// it is not tried on Windows.
#ifndef _WIN32

#include "conversion_fixture.h"

#include <cstdlib>
#include <set>
#include <sys/stat.h>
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

const std::string usage_lines =
    "usage: quorvex-convert-folder [-q] [--all] [--jobs N] SOURCE [DESTINATION]\n"
    "       quorvex-convert-folder [-q] --replace EDITED [--mips] [--resize] [--jobs N] SOURCE [DESTINATION]\n";

class Recipe : public testing::Test {
protected:
    temp_dir dir;

    void SetUp() override
    {
        if (!std::string(QUORVEX_EMULATOR).empty())
            GTEST_SKIP() << "the recipe calls Quorvex by name, which needs the host to run it directly";
        // Copies that the tool can run, and be run from, whoever it runs
        // as: the clone may be in a folder that only its owner can read.
        fs::create_directory(dir / "bin");
        fs::copy_file(QUORVEX_EXE, dir / "bin/Quorvex");
        fs::create_directory(dir / "tool");
        fs::copy_file(source_dir / "scripts/quorvex-convert-folder", dir / "tool/quorvex-convert-folder");
    }

    // Runs the tool in dir with the built Quorvex first on PATH, as the
    // unprivileged user nobody when asked to; returns its exit status, and
    // what it printed in printed.
    int run(const std::vector<std::string>& arguments, bool as_nobody = false)
    {
        std::string command = std::string("cd ") + shell_quoted(dir.path().string()) + " && PATH=" +
                              shell_quoted((dir / "bin").string()) + ":\"$PATH\" sh " +
                              shell_quoted((dir / "tool/quorvex-convert-folder").string());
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
    EXPECT_NE(readme.find(recipe_body("quorvex-convert-folder")), std::string::npos)
        << "quorvex-convert-folder differs from the README";
}

// Upper-case extensions and spaces are found; a broken texture is named,
// with what went wrong, and makes the status nonzero, without stopping the
// others. A last line counts them.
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
    EXPECT_EQ(printed, "failed: textures/broken.m32: File read error\ntextures: 3 done, 1 failed, 0 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "textures/a.tga"), tga_of(a, 0));
    EXPECT_EQ(read_bytes(dir / "textures/Floor.tga"), tga_of(floor, 0));
    EXPECT_EQ(read_bytes(dir / "textures/sub dir/my wall.tga"), tga_of(wall, 0));

    fs::remove(dir / "textures/broken.m32");
    EXPECT_EQ(run({"-q", "textures"}), 0);
    EXPECT_EQ(printed, "");
}

// A folder whose name starts with "-" is a folder, not an option of find's.
// Folders named like an option or holding pattern characters, both ways;
// the tool's own temporary files are gone after every run.
TEST_F(Recipe, ConvertFolderTakesAFolderNamedLikeAnOption)
{
    const m32_texture t = pattern_texture(3, 3, false);
    fs::create_directory(dir / "tmp");
    const char* const tmpdir = std::getenv("TMPDIR");
    const std::string kept = tmpdir ? tmpdir : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    for (const std::string source : {"-tex", "tex[1]", "*"}) {
        SCOPED_TRACE(source);
        fs::create_directory(dir / source);
        write_bytes(dir / source / "a.m32", m32_file_bytes(t));
        EXPECT_EQ(run({source}), 0) << printed;
        EXPECT_EQ(printed, "textures: 1 done, 0 failed, 0 unchanged\n");
        EXPECT_EQ(read_bytes(dir / source / "a.tga"), tga_of(t, 0));
        const bytes edit = test_pattern(3, 3, 5);
        fs::create_directory(dir / (source + "-edits"));
        write_bytes(dir / (source + "-edits") / "a_0.tga", expected_tga(3, 3, edit));
        EXPECT_EQ(run({"--replace", source + "-edits", source, source + "-out"}), 0) << printed;
        EXPECT_EQ(printed, "textures: 1 done, 0 failed, 0 unchanged\n");
        EXPECT_EQ(read_bytes(dir / (source + "-out") / "a.m32"), with_pixels(t, 0, edit));
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / (source + "-out")), fs::directory_iterator()), 1);
    }
    if (tmpdir)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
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
    EXPECT_EQ(printed, "failed: -src/with space/broken.m32: File read error\ntextures: 6 done, 1 failed, 0 unchanged\n");
    EXPECT_EQ(snapshot(dir / "-src"), before);
    for (const auto& [name, t] : textures) {
        const std::string stem = name.substr(0, name.size() - 4);
        EXPECT_EQ(read_bytes(dir / ("-dst/" + stem + ".tga")), tga_of(t, 0)) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "-dst/with space/broken.tga"));
}

// A walk that cannot see every texture is a failure, named, as is a folder
// that is not there.
TEST_F(Recipe, ConvertFolderReportsAFailedWalk)
{
    EXPECT_EQ(run({"no-such-dir"}), 1);
    EXPECT_EQ(printed, "File open error: no-such-dir\n");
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
    EXPECT_EQ(printed, "failed: textures/locked: Permission denied\ntextures: 1 done, 0 failed, 0 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "out/open.tga"), tga_of(t, 0));
}

// Run from a clone before installing, with no Quorvex beside it nor on
// PATH: one line that says how to point it at one, and nothing written.
TEST_F(Recipe, ConvertFolderWithoutQuorvexSaysSoAndWritesNothing)
{
    if (std::system("PATH=/usr/bin:/bin command -v Quorvex > /dev/null 2>&1") == 0)
        GTEST_SKIP() << "a Quorvex is installed on PATH";
    fs::create_directories(dir / "clone/scripts");
    fs::copy_file(source_dir / "scripts/quorvex-convert-folder", dir / "clone/scripts/quorvex-convert-folder");
    fs::create_directories(dir / "textures");
    write_bytes(dir / "textures/a.m32", m32_file_bytes(pattern_texture(2, 2, false)));
    const std::set<std::string> before = names_under(dir.path());
    const std::string command = "cd " + shell_quoted(dir.path().string()) +
                                " && PATH=/usr/bin:/bin sh clone/scripts/quorvex-convert-folder textures > printed 2>&1";
    const int status = std::system(command.c_str());
    const std::string printed_text = read_text(dir / "printed");
    fs::remove(dir / "printed");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(printed_text, "quorvex-convert-folder: no Quorvex beside this script nor on PATH; put the one built on "
                            "PATH (PATH=$PWD/build/release:$PATH)\n");
    EXPECT_EQ(names_under(dir.path()), before);
}

// Into DESTINATION only what an edit changed: a texture whose files, as
// exported, hold the pixels it has is not written, and is counted.
TEST_F(Recipe, ReplaceFolderWritesOnlyWhatAnEditChanged)
{
    const m32_texture a = pattern_texture(8, 4, true);
    const m32_texture b = pattern_texture(4, 4, false);
    fs::create_directories(dir / "src");
    write_bytes(dir / "src/a.m32", m32_file_bytes(a));
    write_bytes(dir / "src/b.m32", m32_file_bytes(b));
    EXPECT_EQ(run({"--all", "src", "edits"}), 0) << printed;
    const bytes a_0 = test_pattern(8, 4, 50);
    write_bytes(dir / "edits/a_0.tga", expected_tga(8, 4, a_0));
    EXPECT_EQ(run({"--replace", "edits", "src", "out"}), 0) << printed;
    EXPECT_EQ(printed, "textures: 1 done, 0 failed, 1 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "out/a.m32"), with_pixels(a, 0, a_0));
    EXPECT_FALSE(fs::exists(dir / "out/b.m32"));
    EXPECT_EQ(run({"-q", "--replace", "edits", "src", "quiet"}), 0) << printed;
    EXPECT_EQ(printed, "");
}

// Names that differ only in the extension's case would write the same
// files: neither is converted, both are named, the others convert. Names
// that only look alike convert.
TEST_F(Recipe, TexturesWhoseOutputsWouldCollideAreRefused)
{
    const m32_texture c = pattern_texture(4, 4, true);
    const m32_texture upper = pattern_texture(2, 2, false);
    const m32_texture a = pattern_texture(4, 2, true);
    const m32_texture a_1 = pattern_texture(3, 3, true);
    for (const bool all : {false, true}) {
        const fs::path root = dir / (all ? "with-all" : "without");
        fs::create_directories(root / "src/sub");
        write_bytes(root / "src/c.m32", m32_file_bytes(c));
        write_bytes(root / "src/c.M32", m32_file_bytes(upper));
        write_bytes(root / "src/sub/c.m32", m32_file_bytes(c));
        write_bytes(root / "src/a.m32", m32_file_bytes(a));
        write_bytes(root / "src/a_1.m32", m32_file_bytes(a_1));
        const std::string src = fs::relative(root / "src", dir.path()).string();
        for (const bool mirrored : {false, true}) {
            std::vector<std::string> args = {src};
            if (mirrored)
                args.push_back(src + "-out");
            if (all)
                args.insert(args.begin(), "--all");
            EXPECT_EQ(run(args), 1);
            const std::string first = "failed: " + src + "/c.M32: its outputs are also " + src + "/c.m32's\n";
            const std::string second = "failed: " + src + "/c.m32: its outputs are also " + src + "/c.M32's\n";
            EXPECT_EQ(printed, first + second + "textures: 3 done, 2 failed, 0 unchanged\n");
            const fs::path out = mirrored ? root / "src-out" : root / "src";
            for (const std::string name : {"c.tga", "c.log", "c_0.tga"})
                EXPECT_FALSE(fs::exists(out / name)) << name;
            if (all) {
                EXPECT_EQ(read_bytes(out / "sub/c_1.tga"), tga_of(c, 1));
                EXPECT_EQ(read_bytes(out / "a_1.tga"), tga_of(a, 1));
                EXPECT_EQ(read_bytes(out / "a_1_0.tga"), tga_of(a_1, 0));
            } else {
                EXPECT_EQ(read_bytes(out / "sub/c.tga"), tga_of(c, 0));
                EXPECT_EQ(read_bytes(out / "a.tga"), tga_of(a, 0));
                EXPECT_EQ(read_bytes(out / "a_1.tga"), tga_of(a_1, 0));
            }
        }
    }
}

// c.m32 and c.M32 that are one file (two links to it) are one texture,
// converted once, or given its files back once.
TEST_F(Recipe, OneTextureUnderBothCasesIsTakenOnce)
{
    const m32_texture c = pattern_texture(4, 2, false);
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "edits");
    write_bytes(dir / "src/c.m32", m32_file_bytes(c));
    fs::create_hard_link(dir / "src/c.m32", dir / "src/c.M32");
    // A Quorvex that notes each run.
    fs::rename(dir / "bin/Quorvex", dir / "bin/real-Quorvex");
    const std::string wrapper = "#!/bin/sh\necho run >> \"" + (dir / "runs").string() + "\"\nexec \"" +
                                (dir / "bin/real-Quorvex").string() + "\" \"$@\"\n";
    write_bytes(dir / "bin/Quorvex", bytes(wrapper.begin(), wrapper.end()));
    fs::permissions(dir / "bin/Quorvex", fs::perms::owner_all);
    EXPECT_EQ(run({"src"}), 0) << printed;
    EXPECT_EQ(printed, "textures: 1 done, 0 failed, 0 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "src/c.tga"), tga_of(c, 0));
    EXPECT_EQ(read_text(dir / "runs"), "run\n");
    const bytes edit = test_pattern(4, 2, 30);
    write_bytes(dir / "edits/c_0.tga", expected_tga(4, 2, edit));
    EXPECT_EQ(run({"--replace", "edits", "src"}), 0) << printed;
    EXPECT_EQ(printed, "textures: 1 done, 0 failed, 0 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "src/c.m32"), with_pixels(c, 0, edit));
    EXPECT_EQ(read_text(dir / "runs"), "run\nrun\n");
}

// --all and --jobs go through; nothing is left but the images.
TEST_F(Recipe, AllAndJobsGoThrough)
{
    const m32_texture t = pattern_texture(8, 4, true);
    fs::create_directories(dir / "src/deep");
    write_bytes(dir / "src/deep/t.m32", m32_file_bytes(t));
    write_bytes(dir / "src/u.M32", m32_file_bytes(t));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--all", "--jobs", "1", "src", "out"}, {"--jobs", "3", "--all", "src", "out"}}) {
        fs::remove_all(dir / "out");
        EXPECT_EQ(run(args), 0) << printed;
        EXPECT_EQ(printed, "textures: 2 done, 0 failed, 0 unchanged\n");
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
            names.insert(fs::relative(e.path(), dir / "out").string());
        EXPECT_EQ(names, (std::set<std::string>{"deep", "deep/t_0.tga", "deep/t_1.tga", "deep/t_2.tga", "deep/t_3.tga",
                                                "u_0.tga", "u_1.tga", "u_2.tga", "u_3.tga"}));
        EXPECT_EQ(read_bytes(dir / "out/deep/t_3.tga"), tga_of(t, 3));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--jobs", "0", "src"}, {"--jobs", "x", "src"}, {"--jobs", "2x", "src"},
          {"--jobs", "-1", "src"}, {"--jobs"}, {"--all", "--all", "src"}, {}, {"src", "out", "more"},
          {"--replace"}, {"--replace", "", "src"}, {"--replace", "a", "--replace", "b", "src"}, {"--help", "src"},
          {"--version", "x"}, {"-q", "--quiet", "src"}}) {
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(printed, usage_lines);
    }
}

TEST_F(Recipe, HelpAndVersion)
{
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_EQ(printed.substr(0, usage_lines.size()), usage_lines);
    EXPECT_NE(printed.find("--replace EDITED"), std::string::npos) << printed;
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(printed, std::string("quorvex-convert-folder ") + QUORVEX_VERSION + "\n");
}

// The tool runs the Quorvex in its own folder, as the tarball unpacks them,
// before any on PATH.
TEST_F(Recipe, RunsTheQuorvexBesideIt)
{
    fs::create_directories(dir / "pack/bin");
    fs::copy_file(source_dir / "scripts/quorvex-convert-folder", dir / "pack/bin/quorvex-convert-folder");
    fs::copy_file(QUORVEX_EXE, dir / "pack/bin/Quorvex");
    // Another Quorvex, on PATH, which fails whatever it is asked.
    write_bytes(dir / "bin/Quorvex", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'x', 'i', 't', ' ', '3', '\n'});
    const m32_texture t = pattern_texture(4, 2, false);
    fs::create_directory(dir / "src");
    write_bytes(dir / "src/t.m32", m32_file_bytes(t));
    for (const std::string& path : {std::string("/usr/bin:/bin"), (dir / "bin").string() + ":/usr/bin:/bin"}) {
        const std::string command = "cd " + shell_quoted(dir.path().string()) + " && PATH=" + shell_quoted(path) +
                                    " pack/bin/quorvex-convert-folder src > printed 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << path << ": " << read_text(dir / "printed");
        EXPECT_EQ(read_bytes(dir / "src/t.tga"), tga_of(t, 0)) << path;
        fs::remove(dir / "src/t.tga");
    }
}

// The way back for a tree: EDITED mirrors SOURCE; each texture takes its
// files as --all --replace does, into DESTINATION's mirror (nothing else
// appears there, and SOURCE and EDITED stay as they are) or in place (a
// texture without a file keeps its bytes, inode and time). Every file that
// went into no texture is named unused; a texture whose file is refused is
// named with its message and stays, the others still go back.
TEST_F(Recipe, ReplaceFolderPutsATreeOfEditsBack)
{
    const m32_texture a = pattern_texture(8, 4, true);
    const m32_texture b = pattern_texture(4, 4, false);
    const m32_texture c = pattern_texture(2, 2, false);
    fs::create_directories(dir / "src/sub dir");
    fs::create_directories(dir / "edits/sub dir");
    fs::create_directories(dir / "edits/elsewhere");
    write_bytes(dir / "src/a.m32", m32_file_bytes(a));
    write_bytes(dir / "src/sub dir/b.M32", m32_file_bytes(b));
    write_bytes(dir / "src/c.m32", m32_file_bytes(c));
    const bytes a_0 = test_pattern(8, 4, 40), a_2 = test_pattern(2, 1, 41), b_0 = test_pattern(4, 4, 42);
    write_bytes(dir / "edits/a_0.tga", expected_tga(8, 4, a_0));
    write_bytes(dir / "edits/a_2.TGA", expected_tga(2, 1, a_2));
    write_bytes(dir / "edits/sub dir/b_0.tga", expected_tga(4, 4, b_0));
    // An index a lacks, a name without a texture, a folder that SOURCE lacks.
    write_bytes(dir / "edits/a_9.tga", expected_tga(8, 4, a_0));
    write_bytes(dir / "edits/d_0.tga", expected_tga(8, 4, a_0));
    write_bytes(dir / "edits/elsewhere/a_0.tga", expected_tga(8, 4, a_0));
    const std::string unused =
        "unused: edits/a_9.tga\nunused: edits/d_0.tga\nunused: edits/elsewhere/a_0.tga\n";
    bytes new_a = with_pixels(a, 0, a_0);
    std::copy(a_2.begin(), a_2.end(), new_a.begin() + a.offset[2]);
    const bytes new_b = with_pixels(b, 0, b_0);

    const auto before_src = snapshot(dir / "src");
    const auto before_edits = snapshot(dir / "edits");
    EXPECT_EQ(run({"--replace", "edits", "--jobs", "2", "src", "out"}), 0) << printed;
    EXPECT_EQ(printed, unused + "textures: 2 done, 0 failed, 1 unchanged\n");
    EXPECT_EQ(snapshot(dir / "src"), before_src);
    EXPECT_EQ(snapshot(dir / "edits"), before_edits);
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
        names.insert(fs::relative(e.path(), dir / "out").string());
    EXPECT_EQ(names, (std::set<std::string>{"a.m32", "sub dir", "sub dir/b.M32"}));
    EXPECT_EQ(read_bytes(dir / "out/a.m32"), new_a);
    EXPECT_EQ(read_bytes(dir / "out/sub dir/b.M32"), new_b);

    struct stat c_before, c_after;
    ASSERT_EQ(stat((dir / "src/c.m32").c_str(), &c_before), 0);
    EXPECT_EQ(run({"--replace", "edits/", "src"}), 0) << printed;
    EXPECT_EQ(printed, unused + "textures: 2 done, 0 failed, 1 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "src/a.m32"), new_a);
    EXPECT_EQ(read_bytes(dir / "src/sub dir/b.M32"), new_b);
    ASSERT_EQ(stat((dir / "src/c.m32").c_str(), &c_after), 0);
    EXPECT_EQ(read_bytes(dir / "src/c.m32"), m32_file_bytes(c));
    EXPECT_EQ(c_after.st_ino, c_before.st_ino);
    EXPECT_EQ(c_after.st_mtim.tv_sec, c_before.st_mtim.tv_sec);
    EXPECT_EQ(c_after.st_mtim.tv_nsec, c_before.st_mtim.tv_nsec);

    // A file of another size: that texture fails and stays; b goes back.
    write_bytes(dir / "src/a.m32", m32_file_bytes(a));
    write_bytes(dir / "src/sub dir/b.M32", m32_file_bytes(b));
    write_bytes(dir / "edits/a_0.tga", expected_tga(4, 4, b_0));
    EXPECT_EQ(run({"--replace", "edits", "src"}), 1);
    const std::string failed =
        "failed: src/a.m32: Wrong image size: edits/a_0.tga is 4x4, the image at index 0 is 8x4 (give --resize to change the size)\n";
    EXPECT_EQ(printed, failed + "unused: edits/d_0.tga\nunused: edits/elsewhere/a_0.tga\n" +
                           "textures: 1 done, 1 failed, 1 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "src/a.m32"), m32_file_bytes(a));
    EXPECT_EQ(read_bytes(dir / "src/sub dir/b.M32"), new_b);
    // Quiet: the failures alone, and the same work done.
    write_bytes(dir / "src/sub dir/b.M32", m32_file_bytes(b));
    EXPECT_EQ(run({"-q", "--replace", "edits", "src"}), 1);
    EXPECT_EQ(printed, failed);
    EXPECT_EQ(read_bytes(dir / "src/a.m32"), m32_file_bytes(a));
    EXPECT_EQ(read_bytes(dir / "src/sub dir/b.M32"), new_b);

    // --resize and --mips go through: a new size, its chain rebuilt.
    write_bytes(dir / "src/a.m32", m32_file_bytes(a));
    const bytes grown = test_pattern(16, 8, 43);
    write_bytes(dir / "edits/a_0.tga", expected_tga(16, 8, grown));
    fs::remove(dir / "edits/a_2.TGA");
    EXPECT_EQ(run({"--replace", "edits", "--resize", "--mips", "src", "big"}), 0) << printed;
    const program_result listed = run_program(QUORVEX_EXE, {"big/a.m32"}, dir.path());
    EXPECT_NE(listed.out.find("width[ 0]:         16\n  height[ 0]:        8\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("width[ 1]:         8\n  height[ 1]:        4\n"), std::string::npos) << listed.out;
    EXPECT_EQ(run({"--mips", "src"}), 2);

    EXPECT_EQ(run({"--replace", "missing", "src"}), 1);
    EXPECT_EQ(printed, "File open error: missing\n");
}

// PNG edits go back through the tool as TGA edits do, in any case of
// their extension; a TGA and a PNG for one image are refused.
TEST_F(Recipe, ReplaceFolderTakesPngEdits)
{
    const m32_texture t = pattern_texture(8, 4, true);
    fs::create_directories(dir / "src/sub");
    fs::create_directories(dir / "edits/sub");
    write_bytes(dir / "src/sub/p.m32", m32_file_bytes(t));
    const bytes edit = test_pattern(8, 4, 60);
    m32_texture edited = pattern_header();
    edited.add_image(0, 8, 4, edit);
    write_bytes(dir / "e.m32", m32_file_bytes(edited));
    const program_result made = run_program(QUORVEX_EXE, {"-q", "-f", "png", "-o", "edits/sub/p_0.PNG", "e.m32"},
                                            dir.path());
    ASSERT_EQ(made.exit_status, 0) << made.err;
    EXPECT_EQ(run({"--replace", "edits", "src", "out"}), 0) << printed;
    EXPECT_EQ(printed, "textures: 1 done, 0 failed, 0 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "out/sub/p.m32"), with_pixels(t, 0, edit));
    write_bytes(dir / "edits/sub/p_0.tga", expected_tga(8, 4, edit));
    EXPECT_EQ(run({"--replace", "edits", "src", "again"}), 1);
    EXPECT_EQ(printed, "failed: src/sub/p.m32: File open error: edits/sub/p_0.tga and edits/sub/p_0.PNG, two files "
                       "for one image\ntextures: 0 done, 1 failed, 0 unchanged\n");
}

// SOURCE given as a link to a folder, and links to folders inside it, are
// followed; a loop of links is a failed walk, named. A FIFO named like a
// texture is passed over with a line, and a folder named like one is a
// folder.
TEST_F(Recipe, LinksAreFollowedAndOnlyFilesAreTextures)
{
    const m32_texture t = pattern_texture(2, 2, false);
    fs::create_directories(dir / "tex/real");
    fs::create_directories(dir / "elsewhere");
    write_bytes(dir / "tex/real/a.m32", m32_file_bytes(t));
    write_bytes(dir / "elsewhere/b.m32", m32_file_bytes(t));
    fs::create_directory_symlink("../elsewhere", dir / "tex/linked");
    fs::create_directory_symlink("tex", dir / "tex-link");
    ASSERT_EQ(mkfifo((dir / "tex/pipe.m32").c_str(), 0600), 0);
    fs::create_directory(dir / "tex/pack.m32");
    EXPECT_EQ(run({"tex-link", "converted"}), 0) << printed;
    EXPECT_EQ(printed, "skipped: tex-link/pipe.m32, not a regular file\ntextures: 2 done, 0 failed, 0 unchanged\n");
    EXPECT_EQ(read_bytes(dir / "converted/real/a.tga"), tga_of(t, 0));
    EXPECT_EQ(read_bytes(dir / "converted/linked/b.tga"), tga_of(t, 0));
    fs::create_directory_symlink("..", dir / "tex/real/up");
    EXPECT_EQ(run({"tex", "again"}), 1);
    // The failure on standard error comes out first, the others once
    // standard output, a file, is flushed.
    EXPECT_EQ(printed, "failed: tex/real/up: a loop of links\nskipped: tex/pipe.m32, not a regular file\n"
                       "textures: 2 done, 0 failed, 0 unchanged\n");
}

} // namespace

#endif

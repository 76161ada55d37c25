// --tree: every texture under a folder, converted into a mirror of it or
// put back from a mirror of edited files, in one process on a pool of
// threads. Each texture must come out exactly as a single run would make
// it; a failure is one line and stops nothing else.
#include "conversion_fixture.h"
#include "tga_file_writer.h"

#include <algorithm>
#include <set>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

// Textures in nested folders, with names that a shell or an option parser
// can trip over: a leading "-", spaces, non-ASCII letters, an upper-case
// extension; mip chains, and a texture without pixels.
const std::vector<std::pair<std::string, m32_texture>>& tree_textures()
{
    static const std::vector<std::pair<std::string, m32_texture>> textures = [] {
        std::vector<std::pair<std::string, m32_texture>> t;
        t.emplace_back("wall.m32", pattern_texture(16, 8, true));
        t.emplace_back("-maps/floor one.M32", pattern_texture(8, 8, true));
        t.emplace_back("-maps/d\xc3\xa9j\xc3\xa0 vu/sky.m32", pattern_texture(32, 4, false));
        t.emplace_back("-maps/d\xc3\xa9j\xc3\xa0 vu/empty.m32", pattern_header());
        t.emplace_back("deep/a/b/c/rock.m32", pattern_texture(4, 16, true));
        return t;
    }();
    return textures;
}

// A path's UTF-8 text with "/" between its parts on every platform.
std::string generic_text(const fs::path& path)
{
    std::string text = utf8_text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Every file under root, with its bytes, by its name below root.
std::map<std::string, bytes> files_under(const fs::path& root)
{
    std::map<std::string, bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[generic_text(entry.path().lexically_relative(root))] = read_bytes(entry.path());
    return files;
}

// prefix, the number, then suffix: built in steps, which GCC 12's -Wrestrict
// does not misread as an overlapping copy on 32-bit x86.
std::string numbered(const char* prefix, int number, const char* suffix)
{
    std::string name = prefix;
    name += std::to_string(number);
    name += suffix;
    return name;
}

std::string totals(int done, int failed, int unchanged)
{
    return "textures: " + std::to_string(done) + " done, " + std::to_string(failed) + " failed, " +
           std::to_string(unchanged) + " unchanged\n";
}

class Tree : public Conversion {
protected:
    void put_tree(const std::string& root)
    {
        for (const auto& [name, texture] : tree_textures())
            put_texture(root + "/" + name, texture);
    }

    // A texture that runs may change: not checked as an input.
    void put_texture(const std::string& name, const m32_texture& t)
    {
        fs::create_directories((dir.path() / utf8_path(name)).parent_path());
        write_bytes(dir.path() / utf8_path(name), m32_file_bytes(t));
    }

    // What single runs make of each texture of the tree, as --tree would
    // mirror them into mirror.
    void convert_one_by_one(const std::string& root, const std::string& mirror, const strings& options)
    {
        for (const auto& [name, texture] : tree_textures()) {
            const std::string folder = mirror + "/" + generic_text(utf8_path(name).parent_path());
            fs::create_directories(dir.path() / utf8_path(folder));
            strings args = options;
            args.insert(args.end(), {"-q", "-o", folder + "/", "--", root + "/" + name});
            ASSERT_EQ(run(args).exit_status, 0) << name;
        }
    }
};

// Each texture's images land where a single run with -o would put them,
// with --all where --all would, in TGA and in PNG; the tree given as a
// name that starts with "-" after "--". SOURCE is left as it was.
TEST_F(Tree, OutMirrorsWhatSingleRunsWrite)
{
    put_tree("-src");
    const std::map<std::string, bytes> source = files_under(dir / "-src");
    for (const strings& options : {strings{}, strings{"--all"}, strings{"--all", "-f", "png"}}) {
        SCOPED_TRACE(options.size());
        fs::remove_all(dir / "out");
        fs::remove_all(dir / "single");
        convert_one_by_one("-src", "single", options);
        strings args = {"--tree"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-o", "out", "--", "-src"});
        expect(run(args), 0, totals(4, 0, 1), "");
        EXPECT_EQ(files_under(dir / "out"), files_under(dir / "single"));
        EXPECT_EQ(files_under(dir / "-src"), source);
    }
    // Without -o, beside each texture, as a single run without -o.
    fs::remove_all(dir / "single");
    expect(run({"--tree", "-q", "--all", "--", "-src"}), 0, "", "");
    for (const auto& [name, texture] : tree_textures())
        for (int i = 0; i < 16; ++i)
            if (texture.offset[i] != 0 && texture.width[i] * texture.height[i] > 0) {
                const fs::path image = dir.path() / utf8_path("-src/" + name);
                const std::string stem = utf8_text(image.stem());
                EXPECT_EQ(read_bytes(image.parent_path() / utf8_path(stem + numbered("_", i, ".tga"))),
                          tga_of(texture, i))
                    << name << " " << i;
            }
}

// One thread or eight, the files are the same, byte for byte.
TEST_F(Tree, AnyNumberOfThreadsWritesTheSameFiles)
{
    put_tree("src");
    for (int i = 0; i < 40; ++i)
        put_texture(numbered("src/many/t", i, ".m32"), pattern_texture(24 + static_cast<std::uint32_t>(i), 12, true));
    expect(run({"--tree", "-q", "--all", "-f", "png", "-j", "1", "src", "-o", "one"}), 0, "", "");
    expect(run({"--tree", "-q", "--all", "-f", "png", "-j8", "src", "--output=eight"}), 0, "", "");
    const std::map<std::string, bytes> one = files_under(dir / "one");
    EXPECT_GT(one.size(), 40u * 4);
    EXPECT_EQ(files_under(dir / "eight"), one);
}

// A texture that fails is one line, naming it and the reason; the others
// are converted all the same, and the status is 1.
TEST_F(Tree, OneFailureStopsNothingElse)
{
    put_tree("src");
    bytes broken = m32_file_bytes(pattern_texture(8, 8, false));
    broken.resize(500);
    write_bytes(dir / "src/deep/broken.m32", broken);
    m32_texture unreachable = pattern_texture(2, 2, false);
    unreachable.offset[0] = 0x80000000;
    put_texture("src/deep/unreachable.m32", unreachable);
    expect(run({"--tree", "--all", "src", "-o", "out"}), 1, totals(4, 2, 1),
           "failed: src/deep/broken.m32: File read error\n"
           "failed: src/deep/unreachable.m32: File seek error\n");
    convert_one_by_one("src", "single", {"--all"});
    EXPECT_EQ(files_under(dir / "out"), files_under(dir / "single"));
}

// The way back: each texture takes the files of its folder in EDITED as
// --all --replace takes them. Into DEST only the textures that an edit
// changed are written, each as a single run writes it; SOURCE and EDITED
// stay as they were.
TEST_F(Tree, BackIntoAnotherFolderWritesOnlyWhatChanged)
{
    put_tree("src");
    expect(run({"--tree", "-q", "--all", "src", "-o", "ed"}), 0, "", "");
    write_bytes(dir / "ed/deep/a/b/c/rock_1.tga", tga_file_bytes(2, 8, test_pattern(2, 8, 77), {}));
    write_bytes(dir.path() / utf8_path("ed/-maps/d\xc3\xa9j\xc3\xa0 vu/sky_0.png"),
                read_bytes(dir.path() / utf8_path("ed/-maps/d\xc3\xa9j\xc3\xa0 vu/sky_0.tga")));
    fs::remove(dir.path() / utf8_path("ed/-maps/d\xc3\xa9j\xc3\xa0 vu/sky_0.tga"));
    const std::map<std::string, bytes> source = files_under(dir / "src"), edited = files_under(dir / "ed");
    expect(run({"--tree", "--replace", "ed", "--mips", "src", "-o", "pack"}), 0, totals(1, 0, 4), "");
    expect(run({"-q", "--all", "--replace", "ed/deep/a/b/c", "--mips", "-o", "rock.m32", "src/deep/a/b/c/rock.m32"}),
           0, "", "");
    EXPECT_EQ(files_under(dir / "pack"), (std::map<std::string, bytes>{{"deep/a/b/c/rock.m32",
                                                                        read_bytes(dir / "rock.m32")}}));
    EXPECT_EQ(files_under(dir / "src"), source);
    EXPECT_EQ(files_under(dir / "ed"), edited);
    // DEST inside SOURCE would be walked as part of it.
    expect(run({"--tree", "--replace", "ed", "src", "-o", "src/pack"}), 1, "",
           "File open error: src/pack, inside src\n");
    EXPECT_FALSE(exists("src/pack"));
}

// In place (without -o, or with DEST the same folder as SOURCE), an edited
// texture is replaced under its lock and keeps its mode; one whose files
// hold its pixels is not touched at all.
TEST_F(Tree, BackInPlaceTouchesOnlyWhatChanged)
{
    put_tree("src");
    expect(run({"--tree", "-q", "--all", "src", "-o", "ed"}), 0, "", "");
    write_bytes(dir / "ed/wall_0.tga", tga_file_bytes(16, 8, test_pattern(16, 8, 5), {}));
    expect(run({"-q", "--all", "--replace", "ed", "-o", "wall.m32", "src/wall.m32"}), 0, "", "");
    const std::map<std::string, bytes> source = files_under(dir / "src");
#ifndef _WIN32
    ASSERT_EQ(chmod((dir / "src/wall.m32").c_str(), 0640), 0);
    struct stat before_rock;
    ASSERT_EQ(stat((dir / "src/deep/a/b/c/rock.m32").c_str(), &before_rock), 0);
#endif
    const fs::file_time_type rock_time = fs::last_write_time(dir / "src/deep/a/b/c/rock.m32");
    for (const strings& destination : {strings{}, strings{"-o", "src/"}}) {
        strings args = {"--tree", "--replace", "ed", "src"};
        args.insert(args.end(), destination.begin(), destination.end());
        expect(run(args), 0, destination.empty() ? totals(1, 0, 4) : totals(0, 0, 5), "");
    }
    std::map<std::string, bytes> expected = source;
    expected["wall.m32"] = read_bytes(dir / "wall.m32");
    EXPECT_EQ(files_under(dir / "src"), expected);
    EXPECT_EQ(fs::last_write_time(dir / "src/deep/a/b/c/rock.m32"), rock_time);
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat((dir / "src/wall.m32").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat((dir / "src/deep/a/b/c/rock.m32").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before_rock.st_ino);
#endif
    // A file refused is its texture's line, with the way back's words; the
    // texture stays as it was.
    write_bytes(dir / "ed/deep/a/b/c/rock_0.tga", tga_file_bytes(3, 3, test_pattern(3, 3, 1), {}));
    expect(run({"--tree", "--replace", "ed", "src"}), 1, totals(0, 1, 4),
           "failed: src/deep/a/b/c/rock.m32: Wrong image size: ed/deep/a/b/c/rock_0.tga is 3x3, the image at index 0 "
           "is 4x16 (give --resize to change the size)\n");
    EXPECT_EQ(files_under(dir / "src"), expected);
}

// On the way out, each texture's header beside its images, as --json gives
// it; and back, a pack of textures made from those files alone, each as
// --all --create makes it, byte for byte the textures they came from (the
// one without pixels as its header alone).
TEST_F(Tree, JsonBesideTheImagesMakesThePackAgain)
{
    put_tree("src");
    for (const char* format : {"tga", "png"}) {
        SCOPED_TRACE(format);
        fs::remove_all(dir / "out");
        fs::remove_all(dir / "new");
        expect(run({"--tree", "-q", "--all", "--json", "-f", format, "src", "-o", "out"}), 0, "", "");
        expect(run({"--tree", "--create", "new", "-j", "3", "out"}), 0, totals(5, 0, 0), "");
        for (const auto& [name, texture] : tree_textures()) {
            const fs::path relative = utf8_path(name);
            const fs::path stem = relative.parent_path() / relative.stem();
            fs::path json = dir.path() / "out" / stem, made = dir.path() / "new" / stem;
            json += ".json";
            made += ".m32";
            EXPECT_EQ(platform_text(read_text(json)), run({"--json", "src/" + name}).out) << name;
            EXPECT_EQ(read_bytes(made), m32_file_bytes(texture)) << name;
        }
    }
    // Made again, a texture already there stays unless -y is given.
    const program_result again = run({"--tree", "-q", "--create", "new", "out"});
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_NE(again.err.find(platform_text("failed: out/wall.json: File exists: new/wall.m32 (give -y to write over "
                                           "it)\n")),
              std::string::npos);
    expect(run({"--tree", "-q", "-y", "--create", "new", "out"}), 0, "", "");
    for (const strings& args : {strings{"--tree", "--create", "new", "--mips", "out"},
                                strings{"--tree", "--create", "new", "--set", "flags=1", "out"},
                                strings{"--tree", "--json", "--replace", "out", "src"}})
        expect(run(args), 1, "", syntax);
}

TEST_F(Tree, CommandLine)
{
    put_tree("src");
    const struct {
        strings args;
    } refused[] = {
        {{"-j", "2", "src/wall.m32"}},
        {{"--tree", "src", "other"}},
        {{"--tree", "-j", "0", "src"}},
        {{"--tree", "-j", "x", "src"}},
        {{"--tree", "--all", "--replace", "src", "src"}},
        {{"--tree", "--mips", "src"}},
        {{"--tree"}},
    };
    for (const auto& c : refused)
        expect(run(c.args), 1, "", syntax);
    expect(run({"--tree", "missing"}), 1, "", "File open error: missing\n");
    expect(run({"--tree", "--replace", "missing", "src"}), 1, "", "File open error: missing\n");
}

#ifndef _WIN32
// What the walk finds: links to folders followed, a loop of them named; a
// FIFO named like a texture passed over with a line; two names that differ
// only in their extension's case refused by name, and one file under both
// names taken once.
TEST_F(Tree, WhatTheWalkTakes)
{
    put_texture("src/a.m32", pattern_texture(4, 4, false));
    put_texture("src/a.M32", pattern_texture(2, 2, false));
    put_texture("real/b.m32", pattern_texture(4, 2, false));
    fs::create_directory_symlink("../real", dir / "src/linked");
    fs::create_directory_symlink(".", dir / "src/loop");
    put_texture("src/c.m32", pattern_texture(2, 4, false));
    fs::create_hard_link(dir / "src/c.m32", dir / "src/c.M32");
    ASSERT_EQ(mkfifo((dir / "src/fifo.m32").c_str(), 0600), 0);
    expect(run({"--tree", "src", "-o", "out"}), 1,
           "skipped: src/fifo.m32, not a regular file\n" + totals(2, 2, 0),
           "failed: src/loop: a loop of links\n"
           "failed: src/a.M32: its outputs are also src/a.m32's\n"
           "failed: src/a.m32: its outputs are also src/a.M32's\n");
    EXPECT_EQ(names_under(dir / "out"), (std::set<std::string>{"c.tga", "linked", "linked/b.tga"}));
}

// Ctrl-C in the middle of a tree: the textures in flight are finished or
// abandoned, none is half-written, no temporary file is left, and the
// signal then ends the process.
TEST_F(Tree, InterruptedLeavesEveryTextureWhole)
{
    constexpr int COUNT = 300;
    const m32_texture t = pattern_texture(128, 128, true);
    for (int i = 0; i < COUNT; ++i)
        put_texture(numbered("src/t", i, ".m32"), t);
    ASSERT_EQ(run({"--tree", "-q", "--all", "src", "-o", "ed"}).exit_status, 0);
    for (int i = 0; i < COUNT; ++i)
        write_bytes(dir / numbered("ed/t", i, "_0.tga"), tga_file_bytes(128, 128, test_pattern(128, 128, 3), {}));
    ASSERT_EQ(run({"-q", "--all", "--replace", "ed", "--mips", "-o", "new.m32", "src/t0.m32"}).exit_status, 0);
    const bytes old_bytes = m32_file_bytes(t), new_bytes = read_bytes(dir / "new.m32");
    run_options interrupted;
    // Once the first texture is back, with most still to go.
    interrupted.while_running = [&](int pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_bytes(dir / "src/t0.m32") != new_bytes && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGINT);
    };
    const program_result r = run({"--tree", "-j", "4", "--replace", "ed", "--mips", "src"}, interrupted);
    EXPECT_EQ(r.exit_status, 128 + SIGINT);
    int replaced = 0;
    for (const std::string& name : names_under(dir / "src")) {
        const bytes now = read_bytes(dir / "src" / name);
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << name;
        replaced += now == new_bytes;
    }
    EXPECT_EQ(names_under(dir / "src").size(), static_cast<std::size_t>(COUNT));
    EXPECT_LT(replaced, COUNT);
}
#endif

} // namespace

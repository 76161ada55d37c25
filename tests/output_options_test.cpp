// -o/--output and --all, run as a process: where each image goes, what is
// refused, and that every promise of a single conversion holds for them.
#include "conversion_fixture.h"

#include <chrono>
#include <cstdlib>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

TEST_F(Conversion, OutputOptionNamesTheFolderOrTheFile)
{
    const m32_texture t = pattern_texture(8, 4, true);
    fs::create_directories(dir / "textures");
    fs::create_directories(dir / "out");
    put("textures/Wall.M32", t);
    const struct {
        strings args;
        std::string output;
        int index;
    } cases[] = {
        {{"-o", "out", "textures/Wall.M32"}, "out/Wall.tga", 0},
        {{"-o", "out/", "textures/Wall.M32"}, "out/Wall.tga", 0},
        {{"--output", "out", "textures/Wall.M32", "2"}, "out/Wall.tga", 2},
        {{"textures/Wall.M32", "-o", "out"}, "out/Wall.tga", 0},
        {{"textures/Wall.M32", "1", "--output", "out"}, "out/Wall.tga", 1},
        {{"-o", "picture.bin", "textures/Wall.M32"}, "picture.bin", 0},
        {{"-o", "out/level3", "textures/Wall.M32", "3"}, "out/level3", 3},
        {{"-o", "out", "--", "textures/Wall.M32", "2"}, "out/Wall.tga", 2},
        {{"--", "textures/Wall.M32"}, "textures/Wall.tga", 0},
        {{"-o", ".", "textures/Wall.M32"}, "Wall.tga", 0},
    };
    for (const auto& c : cases) {
        expect(run(c.args), 0, listing(t) + saving(c.index), "");
        EXPECT_EQ(read_bytes(dir / c.output), tga_of(t, c.index)) << c.args[0] << " " << c.output;
        fs::remove(dir / c.output);
        EXPECT_TRUE(c.output == "textures/Wall.tga" || !exists("textures/Wall.tga")) << c.output;
    }
}

// A missing folder is not created; the input, under its own name or through
// a link, is never the output.
TEST_F(Conversion, OutputOptionThatCannotBeWritten)
{
    const m32_texture t = pattern_texture(2, 2, false);
    put("t.m32", t);
    fs::create_hard_link(dir / "t.m32", dir / "hard.tga");
    const strings outputs = {"missing/", "missing/t.tga", "t.m32", "./t.m32", "hard.tga"};
    for (const std::string& output : outputs)
        expect(run({"-o", output, "t.m32"}), 1, listing(t) + saving(0), "File open error\n");
#ifndef _WIN32
    fs::create_symlink("t.m32", dir / "soft.tga");
    expect(run({"-o", "soft.tga", "t.m32"}), 1, listing(t) + saving(0), "File open error\n");
#endif
    EXPECT_FALSE(exists("missing"));
    EXPECT_FALSE(exists("t.tga"));
}

TEST_F(Conversion, OptionsThatDoNotMakeACommandLine)
{
    fs::create_directory(dir / "out");
    put("t.m32", pattern_texture(2, 2, false));
    const struct {
        strings args;
        std::string err;
    } cases[] = {
        {{"-o", "a.tga", "-o", "b.tga", "t.m32"}, syntax},
        {{"-o", "a.tga", "--output", "b.tga", "t.m32"}, syntax},
        {{"t.m32", "-o"}, syntax},
        {{"t.m32", "--output"}, syntax},
        {{"--all", "--all", "t.m32"}, syntax},
        {{"--all", "t.m32", "1"}, syntax},
        {{"--all", "-o", "file.tga", "t.m32"}, syntax},
        {{"--all", "-o", "missing", "t.m32"}, syntax},
        {{"-o", "out"}, syntax},
        {{"--all"}, syntax},
        {{"--"}, syntax},
        {{"-o", "out", "t.m32", "1", "2"}, syntax},
        {{"--", "t.m32", "--all"}, "Wrong index specified\n"},
        // A word that looks like an option and is none is named.
        {{"t.m32", "-O"}, "Unknown option: -O\n" + syntax},
        {{"t.m32", "--out"}, "Unknown option: --out\n" + syntax},
        {{"-all"}, "Unknown option: -all\n" + syntax},
        {{"--ALL"}, "Unknown option: --ALL\n" + syntax},
        {{"--mip", "t.m32"}, "Unknown option: --mip\n" + syntax},
        {{"--all=1", "t.m32"}, "Unknown option: --all=1\n" + syntax},
        {{"-o", "out", "t.txt"}, "Wrong filename\n"},
        {{"-o", "out", "t.txt", "16"}, "Wrong index specified\n"},
    };
    for (const auto& c : cases) {
        expect(run(c.args), 1, "", c.err);
        EXPECT_FALSE(exists("t.tga"));
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

// A texture whose name begins with "-" is reached after "--"; before it,
// the name is read as options, as getopt_long reads it.
TEST_F(Conversion, TexturesNamedLikeOptions)
{
    const m32_texture t = pattern_texture(2, 2, false);
    const struct {
        std::string name;
        std::string err;
    } cases[] = {
        {"--all.m32", "Unknown option: --all.m32\n" + syntax},
        // -o with its value attached, and no texture.
        {"-o.m32", syntax},
        {"--.m32", "Unknown option: --.m32\n" + syntax},
    };
    for (const auto& c : cases) {
        put(c.name, t);
        expect(run({"--", c.name}), 0, listing(t) + saving(0), "");
        EXPECT_EQ(read_bytes(dir / (c.name.substr(0, c.name.size() - 3) + "tga")), tga_of(t, 0)) << c.name;
        fs::remove(dir / (c.name.substr(0, c.name.size() - 3) + "tga"));
        expect(run({c.name}), 1, "", c.err);
        EXPECT_FALSE(exists(c.name.substr(0, c.name.size() - 3) + "tga")) << c.name;
    }
}

// What -o names is the output in every respect: replaced when it exists,
// left partial after a failed copy, and exactly the TGA when standard
// output is redirected onto it.
TEST_F(Conversion, OutputOptionKeepsThePromisesOfTheOutput)
{
    const m32_texture t = pattern_texture(64, 64, false);
    put("t.m32", t);
    write_bytes(dir / "old.tga", bytes(100000, 0x5A));
    expect(run({"-o", "old.tga", "t.m32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / "old.tga"), tga_of(t, 0));

    run_options onto_output;
    onto_output.stdout_file = dir / "redirected.tga";
    expect(run({"t.m32", "-o", "redirected.tga"}, onto_output), 0, "", "");
    EXPECT_EQ(read_bytes(dir / "redirected.tga"), tga_of(t, 0));

    m32_texture cut;
    const bytes rgba = test_pattern(4, 4, 0);
    cut.add_image(0, 4, 4, bytes(rgba.begin(), rgba.begin() + 40));
    put("cut.m32", cut);
    expect(run({"-o", "partial.tga", "cut.m32"}), 1, listing(cut) + saving(0), "File read error\n");
    EXPECT_EQ(read_bytes(dir / "partial.tga"), expected_tga_start(4, 4, bytes(rgba.begin(), rgba.begin() + 40)));
}

// Drive letters and backslashes on Windows, absolute paths everywhere, and
// names beyond ASCII, as for the input.
TEST_F(Conversion, OutputOptionWithAbsoluteAndNonAsciiPaths)
{
    const m32_texture t = pattern_texture(4, 2, false);
    const std::string folder = "Ausgabe-Gr\xC3\xB6\xC3\x9F" "e-\xE6\x9D\xBF";
    fs::create_directory(dir / folder);
    const fs::path input = put("Wand.m32", t);
    const std::string absolute = utf8_text(dir / folder);
    strings outputs = {absolute, absolute + "/"};
#ifdef _WIN32
    outputs.push_back(absolute + "\\");
    outputs.push_back(utf8_text((dir / folder).generic_u8string()));
#endif
    for (const std::string& output : outputs) {
        expect(run({"-o", output, utf8_text(input)}), 0, listing(t) + saving(0), "");
        EXPECT_EQ(read_bytes(dir / folder / "Wand.tga"), tga_of(t, 0)) << output;
        fs::remove(dir / folder / "Wand.tga");
    }
#ifdef _WIN32
    // Ending in a backslash names a folder even when it does not exist.
    expect(run({"-o", utf8_text(dir / "missing") + "\\", "Wand.m32"}), 1, listing(t) + saving(0),
           "File open error\n");
#endif
    expect(run({"-o", folder + "/\xC3\xA9.tga", "Wand.m32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / (folder + "/\xC3\xA9.tga")), tga_of(t, 0));
}

TEST_F(Conversion, AllWritesEveryImageOfAMipChain)
{
    const m32_texture t = pattern_texture(16, 16, true); // slots 0..4
    fs::create_directories(dir / "textures");
    fs::create_directories(dir / "out");
    put("textures/Wall.M32", t);
    std::string saved;
    for (int i = 0; i <= 4; ++i)
        saved += saving(i);
    const struct {
        strings args;
        std::string folder;
    } cases[] = {
        {{"--all", "textures/Wall.M32"}, "textures/"},
        {{"textures/Wall.M32", "--all", "-o", "out"}, "out/"},
        {{"-o", "out/", "--all", "--", "textures/Wall.M32"}, "out/"},
    };
    for (const auto& c : cases) {
        expect(run(c.args), 0, listing(t) + saved, "");
        for (int i = 0; i <= 4; ++i) {
            const std::string name = c.folder + "Wall_" + std::to_string(i) + ".tga";
            EXPECT_EQ(read_bytes(dir / name), tga_of(t, i)) << name;
            fs::remove(dir / name);
        }
        EXPECT_FALSE(exists(c.folder + "Wall_5.tga"));
        EXPECT_FALSE(exists(c.folder + "Wall.tga"));
    }
}

TEST_F(Conversion, AllSkipsAbsentAndEmptySlots)
{
    m32_texture t;
    t.add_image(1, 2, 3, test_pattern(2, 3, 1));
    t.add_image(3, 0, 8, {});
    t.add_image(7, 5, 1, test_pattern(5, 1, 7));
    t.add_image(15, 1, 1, test_pattern(1, 1, 15));
    t.width[0] = 4; // absent: offset 0
    t.height[0] = 4;
    put("t.m32", t);
    expect(run({"--all", "t.m32"}), 0, listing(t) + saving(1) + saving(7) + saving(15), "");
    for (const int i : {1, 7, 15})
        EXPECT_EQ(read_bytes(dir / ("t_" + std::to_string(i) + ".tga")), tga_of(t, i)) << i;
    for (const std::string name : {"t_0.tga", "t_3.tga", "t.tga"})
        EXPECT_FALSE(exists(name)) << name;

    m32_texture nothing;
    nothing.add_image(2, 8, 0, {});
    put("n.m32", nothing);
    expect(run({"--all", "n.m32"}), 0, listing(nothing), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2 + 3);
}

// The first failure ends the run with its one message: the images before it
// stay whole, the failed one's partial file stays, none after it is begun.
TEST_F(Conversion, AllStopsAtTheFirstFailure)
{
    const m32_texture whole = pattern_texture(8, 8, true); // slots 0..3
    const struct {
        const char* what;
        std::uint32_t width, height, offset; // slot 2 becomes this
        bool saved;                          // slot 2 gets its saving line
        std::string err;
        bool partial; // slot 2 leaves its TGA header
    } cases[] = {
        {"past the end", 2, 2, 100000, true, "File read error\n", true},
        {"unreachable", 2, 2, 0x80000000u, false, "File seek error\n", false},
        {"too wide", 70000, 1, 968, false, "Image too large for TGA\n", false},
    };
    for (const auto& c : cases) {
        m32_texture t = whole;
        t.width[2] = c.width;
        t.height[2] = c.height;
        t.offset[2] = c.offset;
        put("t.m32", t);
        for (const std::string name : {"t_0.tga", "t_1.tga", "t_2.tga", "t_3.tga"})
            fs::remove(dir / name);
        expect(run({"--all", "t.m32"}), 1, listing(t) + saving(0) + saving(1) + (c.saved ? saving(2) : ""), c.err);
        EXPECT_EQ(read_bytes(dir / "t_0.tga"), tga_of(t, 0)) << c.what;
        EXPECT_EQ(read_bytes(dir / "t_1.tga"), tga_of(t, 1)) << c.what;
        if (c.partial)
            EXPECT_EQ(read_bytes(dir / "t_2.tga"), expected_tga_start(2, 2, {})) << c.what;
        else
            EXPECT_FALSE(exists("t_2.tga")) << c.what;
        EXPECT_FALSE(exists("t_3.tga")) << c.what;
    }
}

// Each output name is checked against the input on its own.
TEST_F(Conversion, AllRefusesAnOutputThatIsTheInput)
{
    const m32_texture t = pattern_texture(4, 4, true);
    put("t.m32", t);
    fs::create_hard_link(dir / "t.m32", dir / "t_1.tga");
    expect(run({"--all", "t.m32"}), 1, listing(t) + saving(0) + saving(1), "File open error\n");
    EXPECT_EQ(read_bytes(dir / "t_0.tga"), tga_of(t, 0));
    EXPECT_FALSE(exists("t_2.tga"));
}

// The texture names that broke the old per-index extraction script: a
// leading "-", another extension, a dot in a folder name. Nothing but the
// outputs of a valid name is touched.
TEST_F(Conversion, AllTakesAnyNameAndTouchesNothingElse)
{
    const m32_texture t = pattern_texture(4, 4, true); // slots 0..2
    put("-x.m32", t);
    expect(run({"--all", "--", "-x.m32"}), 0, listing(t) + saving(0) + saving(1) + saving(2), "");
    for (int i = 0; i <= 2; ++i)
        EXPECT_EQ(read_bytes(dir / ("-x_" + std::to_string(i) + ".tga")), tga_of(t, i)) << i;
    EXPECT_FALSE(exists("-x.tga"));

    const bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};
    put("photo.tga", precious);
    put("photo.png", t);
    fs::create_directory(dir / "tex.v2");
    put("tex.tga", precious);
    put("tex.v2/wall", t);
    for (const std::string name : {"photo.png", "tex.v2/wall"})
        expect(run({"--all", name}), 1, "", "Wrong filename\n");
}

// A second process may put a link to the input at an output name, and take
// it away, at any moment of the run. Whatever the timing, the input is never
// touched: each run either refuses the output or converts into a file of
// its own. That holds for the output beside the input, for -o's and for
// each of --all's.
TEST_F(Conversion, InputSurvivesALinkSwappedInAtTheOutputName)
{
#ifdef _WIN32
    GTEST_SKIP() << "under Wine the test's own reads of the input fail while links to it come and go; "
                    "the refusal itself is tested with a hard link";
#endif
    const m32_texture t = pattern_texture(64, 64, true);
    const bytes input = m32_file_bytes(t);
    put("a.m32", input);
    const struct {
        strings args;
        std::string output;
    } cases[] = {
        {{"a.m32"}, "a.tga"},
        {{"-o", "b.tga", "a.m32"}, "b.tga"},
        {{"--all", "a.m32"}, "a_1.tga"},
    };
    for (const auto& c : cases) {
        const link_swapper swapper(dir / "a.m32", dir / c.output);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        bool intact = true;
        while (intact && std::chrono::steady_clock::now() < deadline) {
            const program_result r = run(c.args);
            EXPECT_TRUE(r.err.empty() || r.err == platform_text("File open error\n")) << r.err;
            intact = read_bytes(dir / "a.m32") == input;
        }
        EXPECT_TRUE(intact) << "the input was overwritten through " << c.output;
    }
}

} // namespace

namespace {

// -q leaves standard output empty, whatever the run does; its messages and
// exit status are those of the same run without it.
TEST_F(Conversion, QuietRunsPrintOnlyTheirFailures)
{
    const m32_texture t = pattern_texture(4, 4, true);
    put("t.m32", t);
    fs::create_directory(dir / "out");
    const struct {
        strings args;
        int status;
        std::string err;
        std::string output; // written whole, when not empty
        bytes expected;
    } cases[] = {
        {{"-q", "t.m32"}, 0, "", "t.tga", tga_of(t, 0)},
        {{"t.m32", "--quiet", "1", "-o", "out"}, 0, "", "out/t.tga", tga_of(t, 1)},
        {{"--all", "-q", "-o", "out/", "t.m32"}, 0, "", "out/t_2.tga", tga_of(t, 2)},
        {{"-q", "-o", "missing/x.tga", "t.m32"}, 1, "File open error\n", "", {}},
        {{"-q", "t.m32", "16"}, 1, "Wrong index specified\n", "", {}},
        {{"-q", "--quiet", "t.m32"}, 1, syntax, "", {}},
        {{"-q", "-q", "t.m32"}, 1, syntax, "", {}},
        {{"--replace", "t.tga", "-q", "-o", "new.m32", "t.m32"}, 0, "", "new.m32", m32_file_bytes(t)},
        {{"--replace", "out/t_2.tga", "-q", "t.m32"}, 1, "Wrong image size: out/t_2.tga is 1x1, the image at index 0 is 4x4 (give --resize to change the size)\n", "", {}},
    };
    for (const auto& c : cases) {
        expect(run(c.args), c.status, "", c.err);
        if (!c.output.empty()) {
            EXPECT_EQ(read_bytes(dir / c.output), c.expected) << c.output;
        }
    }
}

#ifndef _WIN32
// An existing output that its user may write but not read (mode 0200) is
// written, exactly: the check that it is not the input must not need to
// read it. Run as user 65534, whom permissions stop.
TEST_F(Conversion, WriteOnlyOutputIsWritten)
{
    if (geteuid() != 0 || !std::string(QUORVEX_EMULATOR).empty() ||
        std::system("setpriv --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, a native build and setpriv, to run the program as another user";
    const m32_texture t = pattern_texture(16, 8, false);
    put("t.m32", t);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (const std::size_t size : {std::size_t{0}, m32_file_bytes(t).size()}) {
        write_bytes(dir / "out.tga", bytes(size, 7));
        ASSERT_EQ(chown((dir / "out.tga").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((dir / "out.tga").c_str(), 0200), 0);
        const program_result r = run_program(
            "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", QUORVEX_EXE, "-q", "-o", "out.tga", "t.m32"},
            dir.path());
        EXPECT_EQ(r.exit_status, 0) << size << ": " << r.err;
        EXPECT_EQ(read_bytes(dir / "out.tga"), tga_of(t, 0)) << size;
    }
}
#endif

} // namespace

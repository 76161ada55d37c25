// The built program, run as a process on files made here: its standard
// output, standard error, exit status and output file, byte for byte.
#include "cli/usage_text.h"
#include "conversion_fixture.h"

#include <utility>

namespace fs = std::filesystem;

namespace {

TEST_F(Conversion, ConvertsTheLargestImageBesideTheInput)
{
    const m32_texture t = pattern_texture(16, 8, true);
    put("wall.m32", t);
    expect(run({"wall.m32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / "wall.tga"), expected_tga(16, 8, t.pixels(0)));
}

TEST_F(Conversion, ConvertsTheImageAtTheGivenIndex)
{
    const m32_texture t = pattern_texture(16, 8, true);
    put("wall.m32", t);
    for (const auto& [arg, index] : {std::pair<std::string, int>{"2", 2}, {"03", 3}, {"+1", 1}, {"-0", 0}}) {
        expect(run({"wall.m32", arg}), 0, listing(t) + saving(index), "");
        EXPECT_EQ(read_bytes(dir / "wall.tga"), expected_tga(static_cast<std::uint16_t>(t.width[index]),
                                                             static_cast<std::uint16_t>(t.height[index]),
                                                             t.pixels(index)))
            << arg;
    }
}

TEST_F(Conversion, AutomaticChoiceSkipsAbsentSlotsAndKeepsTheLowerIndexOnATie)
{
    m32_texture t;
    t.add_image(1, 2, 2, test_pattern(2, 2, 1));
    t.add_image(2, 4, 2, test_pattern(4, 2, 2));
    t.add_image(5, 2, 4, test_pattern(2, 4, 5));
    t.width[0] = 100; // largest, but absent
    t.height[0] = 100;
    put("t.m32", t);
    expect(run({"t.m32"}), 0, listing(t) + saving(2), "");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga(4, 2, t.pixels(2)));
}

TEST_F(Conversion, UpperCaseExtensionInAFolderGivesTgaBesideIt)
{
    const m32_texture t = pattern_texture(3, 5, false);
    fs::create_directory(dir / "textures");
    put("textures/Tex.M32", t);
    expect(run({"textures/Tex.M32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / "textures/Tex.tga"), expected_tga(3, 5, t.pixels(0)));
}

TEST_F(Conversion, AbsolutePathsWithEitherSlash)
{
    const m32_texture t = pattern_texture(4, 2, false);
    fs::create_directory(dir / "textures");
    const fs::path input = put("textures/Wall.M32", t);
    std::vector<std::string> names = {utf8_text(input)};
#ifdef _WIN32
    // C:\textures\Wall.M32 and C:/textures/Wall.M32 alike.
    names.push_back(utf8_text(input.generic_u8string()));
#endif
    for (const std::string& name : names) {
        fs::remove(dir / "textures/Wall.tga");
        expect(run({name}), 0, listing(t) + saving(0), "");
        EXPECT_EQ(read_bytes(dir / "textures/Wall.tga"), expected_tga(4, 2, t.pixels(0))) << name;
    }
}

TEST_F(Conversion, NamesBeyondAscii)
{
    const m32_texture t = pattern_texture(2, 3, false);
    const std::string stem = "Textur-Gr\xC3\xB6\xC3\x9F" "e-\xE6\x9D\xBF";
    put(stem + ".m32", t);
    expect(run({stem + ".m32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / (stem + ".tga")), expected_tga(2, 3, t.pixels(0)));
}

TEST_F(Conversion, ReplacesAnExistingOutputFile)
{
    const m32_texture t = pattern_texture(2, 2, false);
    put("t.m32", t);
    write_bytes(dir / "t.tga", bytes(100000, 0x5A));
    expect(run({"t.m32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga(2, 2, t.pixels(0)));
}

// An offset inside the header is taken literally: the header's own bytes
// become the pixels.
TEST_F(Conversion, OffsetInsideTheHeaderReadsTheHeaderBytes)
{
    m32_texture t;
    t.name = "ABCDEFGH";
    t.width[0] = 2;
    t.height[0] = 1;
    t.offset[0] = 4;
    put("t.m32", t);
    expect(run({"t.m32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga(2, 1, bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
}

TEST_F(Conversion, CommandLineErrorsTouchNoFile)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, syntax},
        {{"a.m32", "1", "2"}, syntax},
        {{"a.m32", "16"}, "Wrong index specified\n"},
        {{"a.m32", "-1"}, "Wrong index specified\n"},
        {{"a.m32", "abc"}, "Wrong index specified\n"},
        {{"a.m32", "3x"}, "Wrong index specified\n"},
        {{"a.m32", ""}, "Wrong index specified\n"},
        {{"a.m32", " 3"}, "Wrong index specified\n"},
        {{"a.m32", "1.5"}, "Wrong index specified\n"},
        {{"a.m32", "0x3"}, "Wrong index specified\n"},
        {{"a.m32", "4294967297"}, "Wrong index specified\n"},
        {{"a.m32", "99999999999999999999999"}, "Wrong index specified\n"},
        // The index is checked before the name.
        {{"a.txt", "16"}, "Wrong index specified\n"},
        {{"a.txt"}, "Wrong filename\n"},
        {{".m32"}, "Wrong filename\n"},
        {{"a.m32.bak"}, "Wrong filename\n"},
        {{"a.txt", "2"}, "Wrong filename\n"},
    };
    put("a.txt", pattern_texture(2, 2, false));
    for (const auto& c : cases) {
        expect(run(c.args), 1, "", c.err);
        EXPECT_FALSE(exists("a.tga"));
    }
}

// None of these can be a texture's name, so answering them takes nothing
// from a caller.
TEST_F(Conversion, HelpAndVersion)
{
    for (const std::string option : {"--help", "-h"})
        expect(run({option}), 0, std::string(SYNTAX_LINE) + HELP_TEXT, "");
    expect(run({"--version"}), 0, "Quorvex " QUORVEX_VERSION "\n", "");
    // Wherever they stand before "--", whatever else is wrong: the first
    // of the two given.
    const std::string help = std::string(SYNTAX_LINE) + HELP_TEXT, version = "Quorvex " QUORVEX_VERSION "\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } anywhere[] = {
        {{"--help", "1"}, help},
        {{"a.m32", "--help"}, help},
        {{"--mip", "t.m32", "-h"}, help},
        {{"-qh", "a.m32"}, help},
        {{"--version", "x"}, version},
        {{"-o", "x", "a.m32", "1", "2", "--version"}, version},
        {{"--version", "--help"}, version},
        {{"--help", "--version"}, help},
    };
    for (const auto& c : anywhere)
        expect(run(c.args), 0, c.out, "");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } others[] = {
        {{"--HELP"}, "Unknown option: --HELP\n" + std::string(SYNTAX_LINE)},
        {{"-v"}, "Unknown option: -v\n" + std::string(SYNTAX_LINE)},
        // The value of an option, and what follows "--", are no options.
        {{"-o", "--help"}, SYNTAX_LINE},
        {{"--", "--help"}, "Wrong filename\n"},
    };
    for (const auto& c : others)
        expect(run(c.args), 1, "", c.err);
}

TEST_F(Conversion, InputThatCannotBeOpened)
{
    expect(run({"missing.m32"}), 1, "", "File open error\n");
    expect(run({"no/such/folder/t.m32"}), 1, "", "File open error\n");
}

TEST_F(Conversion, HeaderThatCannotBeReadWhole)
{
    const bytes header = m32_file_bytes(pattern_texture(1, 1, false));
    put("empty.m32", bytes{});
    put("short.m32", bytes(header.begin(), header.begin() + 967));
    for (const std::string name : {"empty.m32", "short.m32"})
        expect(run({name}), 1, "", "File read error\n");
    EXPECT_FALSE(exists("short.tga"));
}

// A folder is not a file that can be opened, on any platform, though POSIX
// systems let fopen open one.
TEST_F(Conversion, FolderAsInput)
{
    fs::create_directory(dir / "folder.m32");
    expect(run({"folder.m32"}), 1, "", "File open error\n");
}

TEST_F(Conversion, NothingToSaveEndsAfterTheListing)
{
    m32_texture empty_slots;
    empty_slots.add_image(0, 0, 64, {});
    empty_slots.add_image(1, 64, 0, {});
    empty_slots.width[2] = 64; // absent
    empty_slots.height[2] = 64;
    const struct {
        m32_texture texture;
        std::vector<std::string> index;
    } cases[] = {
        {m32_texture{}, {}},   // exactly the 968 header bytes, no slot
        {empty_slots, {}},     // present slots without pixels
        {empty_slots, {"1"}},  // explicit slot without pixels
        {empty_slots, {"2"}},  // explicit absent slot, though it has a size
    };
    for (const auto& c : cases) {
        put("t.m32", c.texture);
        std::vector<std::string> args = {"t.m32"};
        args.insert(args.end(), c.index.begin(), c.index.end());
        expect(run(args), 0, listing(c.texture), "");
        EXPECT_FALSE(exists("t.tga"));
    }
}

TEST_F(Conversion, ImageTooLargeForTgaIsRefusedBeforeSaving)
{
    const struct {
        std::uint32_t width, height;
        std::vector<std::string> index;
    } cases[] = {
        {65536, 1, {}},
        {1, 65536, {"0"}},
        {65536, 65536, {}}, // 2^32 pixels: must not wrap to an empty image
        {0xFFFFFFFF, 0xFFFFFFFF, {}},
    };
    for (const auto& c : cases) {
        m32_texture t;
        t.add_image(0, c.width, c.height, test_pattern(2, 2, 0));
        t.add_image(1, 2, 2, test_pattern(2, 2, 1));
        put("t.m32", t);
        std::vector<std::string> args = {"t.m32"};
        args.insert(args.end(), c.index.begin(), c.index.end());
        expect(run(args), 1, listing(t), "Image too large for TGA\n");
        EXPECT_FALSE(exists("t.tga"));
    }
}

TEST_F(Conversion, WidestImageThatFitsIsConverted)
{
    m32_texture t;
    t.add_image(0, 65535, 2, test_pattern(65535, 2, 0));
    put("t.m32", t);
    expect(run({"t.m32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga(65535, 2, t.pixels(0)));
}

// The highest position a seek can reach is taken and read from (here past
// the end, so the first pixel is missing); one more is refused.
TEST_F(Conversion, OffsetsAtTheTopOfTheSeekRange)
{
    for (const std::uint32_t offset : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        m32_texture t;
        t.add_image(0, 1, 1, test_pattern(1, 1, 0));
        t.offset[0] = offset;
        put("t.m32", t);
        fs::remove(dir / "t.tga");
        if (offset == 0x7FFFFFFF) {
            expect(run({"t.m32"}), 1, listing(t) + saving(0), "File read error\n");
            EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga_start(1, 1, {}));
        } else {
            expect(run({"t.m32"}), 1, listing(t), "File seek error\n");
            EXPECT_FALSE(exists("t.tga")) << offset;
        }
    }
}

TEST_F(Conversion, OffsetPastTheEndFailsAtTheFirstPixel)
{
    m32_texture t;
    t.add_image(0, 1, 1, test_pattern(1, 1, 0));
    t.offset[0] = 5000;
    put("t.m32", t);
    expect(run({"t.m32"}), 1, listing(t) + saving(0), "File read error\n");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga_start(1, 1, {}));
}

// 65535 x 65535 is the largest image TGA holds, 2^32 - 2^17 + 1 pixels:
// the count must reach the copy whole, which then stops at the first
// missing pixel.
TEST_F(Conversion, LargestImageIsCopiedUntilItsPixelsRunOut)
{
    m32_texture t;
    const bytes rgba = test_pattern(3, 1, 0);
    bytes present = rgba;
    present.insert(present.end(), {0xAB, 0xCD});
    t.add_image(0, 65535, 65535, present);
    put("t.m32", t);
    expect(run({"t.m32"}), 1, listing(t) + saving(0), "File read error\n");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga_start(65535, 65535, rgba));
}

TEST_F(Conversion, ShortPixelDataKeepsTheWholePixelsAndNoFooter)
{
    m32_texture t;
    const bytes rgba = test_pattern(4, 4, 0);
    t.add_image(0, 4, 4, bytes(rgba.begin(), rgba.begin() + 42));
    put("t.m32", t);
    expect(run({"t.m32"}), 1, listing(t) + saving(0), "File read error\n");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga_start(4, 4, bytes(rgba.begin(), rgba.begin() + 40)));
}

TEST_F(Conversion, OutputThatCannotBeCreated)
{
    const m32_texture t = pattern_texture(2, 2, false);
    put("t.m32", t);
    fs::create_directory(dir / "t.tga");
    expect(run({"t.m32"}), 1, listing(t) + saving(0), "File open error\n");
    EXPECT_TRUE(fs::is_directory(dir / "t.tga"));
}

// The output name may lead back to the input through a link; opening it for
// writing would destroy the input, so it counts as an output that cannot be
// created.
TEST_F(Conversion, OutputThatIsTheInputUnderAnotherName)
{
    const m32_texture t = pattern_texture(2, 2, false);
    put("t.m32", t);
    fs::create_hard_link(dir / "t.m32", dir / "t.tga");
    expect(run({"t.m32"}), 1, listing(t) + saving(0), "File open error\n");
#ifndef _WIN32
    fs::remove(dir / "t.tga");
    fs::create_symlink("t.m32", dir / "t.tga");
    expect(run({"t.m32"}), 1, listing(t) + saving(0), "File open error\n");
#endif
}

// `Quorvex t.m32 > t.tga`: the listing must not end up in the converted file.
TEST_F(Conversion, StandardOutputRedirectedOntoTheOutputFile)
{
    for (const std::uint16_t side : {2, 64}) {
        const m32_texture t = pattern_texture(side, side, false);
        put("t.m32", t);
        run_options onto_output;
        onto_output.stdout_file = dir / "t.tga";
        expect(run({"t.m32"}, onto_output), 0, "", "");
        EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga(side, side, t.pixels(0))) << side;
    }
}

// Past the limit, a write fails like one on a full disk, and the bytes up to
// the limit stay.
TEST_F(Conversion, FileSizeLimitIsAWriteError)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on the size of the files a process writes";
#else
    const std::uint64_t limit = 4096;
    const m32_texture t = pattern_texture(64, 64, false);
    put("t.m32", t);
    run_options limited;
    limited.file_size_limit = limit;
    expect(run({"t.m32"}, limited), 1, listing(t) + saving(0), "File write error\n");
    const bytes whole = expected_tga(64, 64, t.pixels(0));
    EXPECT_EQ(read_bytes(dir / "t.tga"), bytes(whole.begin(), whole.begin() + limit));
#endif
}

// Whether the header or a block of pixels is the first write to fail, the
// run reports it and ends with 1; also where the texture ends inside the
// image, since the header's write fails before the pixels run out.
TEST_F(Conversion, FullDiskIsAWriteError)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that always reports a full disk";
#else
    for (const std::uint16_t side : {2, 512}) {
        for (const bool cut_short : {false, true}) {
            const m32_texture t = pattern_texture(side, side, false);
            bytes texture = m32_file_bytes(t);
            if (cut_short)
                texture.resize(968 + 4 * side * side / 2);
            write_bytes(dir / "t.m32", texture);
            fs::remove(dir / "t.tga");
            fs::create_symlink("/dev/full", dir / "t.tga");
            expect(run({"t.m32"}), 1, listing(t) + saving(0), "File write error\n");
        }
    }
#endif
}

// Some file systems report a failed write only when the file is closed:
// the run must not end with 0 then. The bytes written stay.
TEST_F(Conversion, FailedCloseOfTheOutputIsAWriteError)
{
    const std::string shim = CLOSE_FAILURE_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = pattern_texture(8, 8, false);
    put("t.m32", t);
    run_options failing_close;
    failing_close.preload = shim;
    expect(run({"t.m32"}, failing_close), 1, listing(t) + saving(0), "File write error\n");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga(8, 8, t.pixels(0)));
}

// A reader that quits early, as `Quorvex t.m32 | head -1` does, changes
// neither the conversion nor its exit status.
TEST_F(Conversion, ListingNobodyReadsDoesNotStopTheConversion)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no signal for a pipe without a reader";
#else
    const m32_texture t = pattern_texture(8, 8, false);
    put("t.m32", t);
    expect(run({"t.m32"}, streams(stream_mode::abandoned_pipe)), 0, "", "");
    EXPECT_EQ(read_bytes(dir / "t.tga"), expected_tga(8, 8, t.pixels(0)));
#endif
}

// With both streams in one place, the error comes after the lines printed
// before it.
TEST_F(Conversion, ErrorFollowsTheListingInOneStream)
{
    m32_texture t;
    t.add_image(0, 4, 4, test_pattern(2, 2, 0));
    put("t.m32", t);
    expect(run({"t.m32"}, streams(stream_mode::merged)), 1, listing(t) + saving(0) + "File read error\n", "");
    t.width[0] = 70000;
    put("t.m32", t);
    expect(run({"t.m32"}, streams(stream_mode::merged)), 1, listing(t) + "Image too large for TGA\n", "");
}

} // namespace

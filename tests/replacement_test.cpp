// --replace run as a process: the round trip with --all, every origin, the
// mip chain, every refusal, and that a failure at any point leaves every
// file as it was and nothing beside it.
#include "conversion_fixture.h"
#include "tga_file_writer.h"

#include <atomic>
#include <map>
#include <set>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#else
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

std::string rebuilding(int index)
{
    return "Rebuilding the image at index " + std::to_string(index) + "\n";
}

// The line of a chain that --resize --mips could not grow to 1 x 1.
std::string chain_stops(int index, std::uint32_t width, std::uint32_t height)
{
    return "The mip chain ends at the image at index " + std::to_string(index) + ", " + std::to_string(width) + "x" +
           std::to_string(height) + ": no free slot follows it\n";
}

// A 32-bit true-colour TGA of the RGBA image (top row first), stored from
// the corner that the descriptor names.
bytes tga_with_origin(std::uint16_t width, std::uint16_t height, const bytes& rgba, unsigned char descriptor)
{
    tga_form form;
    form.descriptor = descriptor;
    return tga_file_bytes(width, height, rgba, form);
}

// The level below, by the box filter written out here on its own.
bytes half_of(const bytes& rgba, std::uint32_t w, std::uint32_t h)
{
    const std::uint32_t hw = std::max<std::uint32_t>(1, w / 2), hh = std::max<std::uint32_t>(1, h / 2);
    bytes out;
    for (std::uint32_t y = 0; y < hh; ++y) {
        for (std::uint32_t x = 0; x < hw; ++x) {
            const std::uint32_t xs[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
            const std::uint32_t ys[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 2;
                for (const std::uint32_t yy : ys)
                    for (const std::uint32_t xx : xs)
                        sum += rgba[4 * (yy * w + xx) + static_cast<unsigned>(c)];
                out.push_back(static_cast<unsigned char>(sum / 4));
            }
        }
    }
    return out;
}

class Replacement : public Conversion {
protected:
    // A texture that the run may change: not checked as an input.
    fs::path put_texture(const std::string& name, const m32_texture& t)
    {
        write_bytes(dir / name, m32_file_bytes(t));
        return dir / name;
    }
};

// A texture with bytes between and after its images, which must come
// through unchanged.
m32_texture gapped_texture()
{
    m32_texture t = pattern_header();
    t.body = {'g', 'a', 'p'};
    t.add_image(0, 8, 4, test_pattern(8, 4, 0));
    t.body.insert(t.body.end(), {'m', 'i', 'd'});
    t.add_image(2, 4, 2, test_pattern(4, 2, 2));
    t.add_image(5, 1, 1, test_pattern(1, 1, 5));
    t.body.insert(t.body.end(), {'e', 'n', 'd'});
    return t;
}

TEST_F(Replacement, AllRoundTripGivesTheSameBytes)
{
    const m32_texture t = gapped_texture();
    put("t.m32", t);
    fs::create_directory(dir / "work");
    expect(run({"--all", "-o", "work/", "t.m32"}), 0, listing(t) + saving(0) + saving(2) + saving(5), "");
    const std::set<std::string> before = names_under(dir.path());
    expect(run({"--all", "--replace", "work/", "-o", "new.m32", "t.m32"}), 0,
           listing(t) + replacing(0) + replacing(2) + replacing(5), "");
    EXPECT_EQ(read_bytes(dir / "new.m32"), m32_file_bytes(t));
    put_texture("same.m32", t);
    expect(run({"--all", "--replace", "work", "same.m32"}), 1, listing(t), "Nothing to replace: no file in work for an image with pixels\n");
    // A folder that is not there is not an empty one.
    expect(run({"--all", "--replace", "missing/", "same.m32"}), 1, listing(t), "File open error: missing/\n");
    for (const std::string name : {"0", "2", "5"})
        fs::rename(dir / ("work/t_" + name + ".tga"), dir / ("work/same_" + name + ".tga"));
    expect(run({"--all", "--replace", "work", "same.m32"}), 0, listing(t) + replacing(0) + replacing(2) + replacing(5),
           "");
    EXPECT_EQ(read_bytes(dir / "same.m32"), m32_file_bytes(t));
    std::set<std::string> after = names_under(dir.path());
    after.erase("new.m32");
    after.erase("same.m32");
    for (const std::string name : {"0", "2", "5"}) {
        after.erase("work/same_" + name + ".tga");
        after.insert("work/t_" + name + ".tga");
    }
    EXPECT_EQ(after, before);
}

// Only the images with a file change; the others keep their pixels.
TEST_F(Replacement, AllTakesTheImagesThatHaveAFile)
{
    const m32_texture t = gapped_texture();
    put_texture("t.m32", t);
    fs::create_directory(dir / "edits");
    const bytes edited = test_pattern(4, 2, 99);
    write_bytes(dir / "edits/t_2.tga", tga_with_origin(4, 2, edited, 0x28));
    write_bytes(dir / "edits/t_3.tga", tga_with_origin(4, 2, edited, 0x28));
    expect(run({"--all", "--replace", "edits", "t.m32"}), 0, listing(t) + replacing(2), "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 2, edited));
}

TEST_F(Replacement, EveryOriginAndTheImageAConversionWouldChoose)
{
    const m32_texture t = gapped_texture();
    const bytes edited = test_pattern(8, 4, 77);
    for (const unsigned char descriptor : {0x00, 0x08, 0x10, 0x20, 0x28, 0x30, 0x38}) {
        put_texture("t.m32", t);
        write_bytes(dir / "e.tga", tga_with_origin(8, 4, edited, descriptor));
        expect(run({"--replace", "e.tga", "t.m32"}), 0, listing(t) + replacing(0), "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, edited)) << int{descriptor};
    }
    const bytes small = test_pattern(4, 2, 55);
    write_bytes(dir / "e.tga", tga_with_origin(4, 2, small, 0x00));
    put_texture("t.m32", t);
    expect(run({"t.m32", "2", "--replace", "e.tga"}), 0, listing(t) + replacing(2), "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 2, small));

    // Past one block of pixels, rows wider than 256 pixels, every origin,
    // raw and run-length.
    const m32_texture large = pattern_texture(520, 200, false);
    const bytes big = test_pattern(520, 200, 78);
    for (const unsigned char type : {2, 10}) {
        for (const unsigned char descriptor : {0x00, 0x10, 0x20, 0x30}) {
            put_texture("large.m32", large);
            tga_form form;
            form.image_type = type;
            form.descriptor = descriptor;
            write_bytes(dir / "e.tga", tga_file_bytes(520, 200, big, form));
            expect(run({"--replace", "e.tga", "large.m32"}), 0, listing(large) + replacing(0), "");
            EXPECT_EQ(read_bytes(dir / "large.m32"), with_pixels(large, 0, big)) << int{type} << " " << int{descriptor};
        }
    }
}

// 15- and 16-bit TGAs, past one block of pixels with rows wider than 256,
// in every origin, raw and run-length, true-colour and colour-mapped (a map
// from pixel value 5): each 5-bit colour v comes back as (v << 3) | (v >> 2),
// and bit 15 is alpha only where the descriptor gives one alpha bit.
TEST_F(Replacement, SixteenBitFormsInEveryOrigin)
{
    constexpr std::uint16_t W = 520, H = 200;
    const m32_texture large = pattern_texture(W, H, false);
    // 40 colours in runs of 3 that cross the rows' ends, half of them
    // nearly transparent.
    bytes few_colours;
    for (unsigned i = 0; i < unsigned{W} * H; ++i) {
        const unsigned k = i / 3 % 40;
        few_colours.insert(few_colours.end(), {static_cast<unsigned char>(k * 6), static_cast<unsigned char>(255 - k * 5),
                                               static_cast<unsigned char>(k * 37), static_cast<unsigned char>(k % 2 ? 200 : 10)});
    }
    const auto read_back_as = [&few_colours](bool alpha_bit) {
        bytes rgba = few_colours;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            for (std::size_t c = 0; c < 3; ++c) {
                const unsigned five = rgba[i + c] >> 3u;
                rgba[i + c] = static_cast<unsigned char>(five << 3 | five >> 2);
            }
            rgba[i + 3] = alpha_bit && rgba[i + 3] < 128 ? 0 : 255;
        }
        return rgba;
    };
    const struct {
        unsigned char type, depth, entry_size;
    } forms[] = {{2, 16, 24}, {10, 16, 24}, {2, 15, 24}, {1, 8, 16}, {9, 8, 15}};
    for (const auto& f : forms) {
        for (const unsigned char origin : {0x00, 0x10, 0x20, 0x30}) {
            for (const bool alpha_bit : {false, true}) {
                SCOPED_TRACE("type " + std::to_string(f.type) + ", depth " + std::to_string(f.depth) + ", entries " +
                             std::to_string(f.entry_size) + ", origin " + std::to_string(origin) +
                             (alpha_bit ? ", one alpha bit" : ""));
                put_texture("large.m32", large);
                tga_form form;
                form.image_type = f.type;
                form.depth = f.depth;
                form.map_entry_size = f.entry_size;
                form.map_first = 5;
                form.descriptor = static_cast<unsigned char>(origin | (alpha_bit ? 1 : 0));
                write_bytes(dir / "e.tga", tga_file_bytes(W, H, few_colours, form));
                expect(run({"--replace", "e.tga", "large.m32"}), 0, listing(large) + replacing(0), "");
                EXPECT_EQ(read_bytes(dir / "large.m32"), with_pixels(large, 0, read_back_as(alpha_bit)));
            }
        }
    }
}

TEST_F(Replacement, OutputOptionLeavesTheTextureAlone)
{
    const m32_texture t = gapped_texture();
    put("t.m32", t);
    const bytes edited = test_pattern(8, 4, 3);
    write_bytes(dir / "e.tga", tga_with_origin(8, 4, edited, 0x20));
    fs::create_directory(dir / "out");
    const struct {
        strings args;
        std::string output;
    } cases[] = {
        {{"--replace", "e.tga", "-o", "out", "t.m32"}, "out/t.m32"},
        {{"--replace", "e.tga", "-o", "out/", "t.m32"}, "out/t.m32"},
        {{"--replace", "e.tga", "--output", "new.bin", "t.m32"}, "new.bin"},
        {{"-o", "out/x.m32", "--replace", "e.tga", "--", "t.m32", "0"}, "out/x.m32"},
        // Into a folder, the texture's own name, its extension as it is.
        {{"--replace", "e.tga", "-o", "out", "Wall.M32"}, "out/Wall.M32"},
    };
    put("Wall.M32", t);
    for (const auto& c : cases) {
        expect(run(c.args), 0, listing(t) + replacing(0), "");
        EXPECT_EQ(read_bytes(dir / c.output), with_pixels(t, 0, edited)) << c.output;
    }
}

TEST_F(Replacement, MipsRebuildTheChainBelow)
{
    const struct {
        const char* what;
        std::vector<pattern_level> levels; // slots 0, 1, ...; 0 x 0 for an absent slot
        int rebuilt;                       // how many follow the base
    } cases[] = {
        {"even and odd sizes, down to 1 x 1 and a 1 x 1 after it", {{9, 6}, {4, 3}, {2, 1}, {1, 1}, {1, 1}}, 4},
        {"a side of 1 pixel", {{1, 5}, {1, 2}, {1, 1}}, 2},
        {"a wide strip", {{7, 1}, {3, 1}, {1, 1}}, 2},
        {"an absent slot passed over, a level that does not fit ends it", {{8, 8}, {0, 0}, {4, 4}, {3, 2}, {1, 1}}, 1},
        {"nothing below", {{4, 4}, {4, 4}}, 0},
        {"half the width, another height: nothing rebuilt", {{8, 8}, {4, 3}}, 0},
        {"a chain that reaches slot 15",
         {{1u << 15, 1}, {1u << 14, 1}, {1u << 13, 1}, {1u << 12, 1}, {1u << 11, 1}, {1u << 10, 1}, {1u << 9, 1},
          {1u << 8, 1}, {1u << 7, 1}, {1u << 6, 1}, {1u << 5, 1}, {1u << 4, 1}, {1u << 3, 1}, {1u << 2, 1},
          {1u << 1, 1}, {1, 1}},
         15},
    };
    for (const auto& c : cases) {
        m32_texture t = pattern_header();
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            const auto [w, h] = c.levels[i];
            if (w > 0)
                t.add_image(static_cast<int>(i), w, h, test_pattern(w, h, static_cast<std::uint32_t>(i)));
        }
        put_texture("t.m32", t);
        const auto [w, h] = c.levels[0];
        bytes level = test_pattern(w, h, 1000);
        write_bytes(dir / "base.tga", tga_with_origin(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                                      level, 0x08));
        bytes expected = with_pixels(t, 0, level);
        std::string out = listing(t) + replacing(0);
        std::uint32_t lw = w, lh = h;
        int done = 0;
        for (std::size_t i = 1; i < c.levels.size() && done < c.rebuilt; ++i) {
            if (c.levels[i].width == 0)
                continue;
            level = half_of(level, lw, lh);
            lw = c.levels[i].width;
            lh = c.levels[i].height;
            std::copy(level.begin(), level.end(), expected.begin() + t.offset[i]);
            out += rebuilding(static_cast<int>(i));
            ++done;
        }
        expect(run({"--replace", "base.tga", "--mips", "t.m32"}), 0, out, "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), expected) << c.what;
    }
}

// A level whose slot cannot take its pixels is refused once the levels
// above it are built, after a fault in the TGA itself, and leaves the
// texture as it was.
TEST_F(Replacement, MipsLevelThatCannotTakeItsPixels)
{
    const bytes base = tga_with_origin(8, 8, test_pattern(8, 8, 5), 0x08);
    write_bytes(dir / "base.tga", base);
    write_bytes(dir / "short.tga", bytes(base.begin(), base.end() - 4));
    const struct {
        std::uint32_t offset;
        const char* tga;
        std::string out_after_listing;
        std::string err;
    } cases[] = {
        {100, "base.tga", replacing(0) + rebuilding(1) + rebuilding(2),
         "Image overlaps the header: the image at index 2 starts at byte 100\n"},
        {0xFFFFFF, "base.tga", replacing(0) + rebuilding(1) + rebuilding(2),
         "File read error: the image at index 2 runs past the end of t.m32\n"},
        {0xFFFFFF, "short.tga", replacing(0), "File read error: short.tga\n"},
    };
    for (const auto& c : cases) {
        m32_texture t = pattern_header();
        t.add_image(0, 8, 8, test_pattern(8, 8, 0));
        t.add_image(1, 4, 4, test_pattern(4, 4, 1));
        t.add_image(2, 2, 2, test_pattern(2, 2, 2));
        t.add_image(3, 1, 1, test_pattern(1, 1, 3));
        t.offset[2] = c.offset;
        put_texture("t.m32", t);
        const bytes before = read_bytes(dir / "t.m32");
        expect(run({"--replace", c.tga, "--mips", "t.m32"}), 1, listing(t) + c.out_after_listing, c.err);
        EXPECT_EQ(read_bytes(dir / "t.m32"), before) << c.err;
    }
}

// A level whose bytes overlap those of the level it is built from comes out
// as if the source had been read whole first.
TEST_F(Replacement, MipsOverlappingTheirSource)
{
    m32_texture t = pattern_header();
    t.add_image(0, 4, 4, test_pattern(4, 4, 0));
    t.width[1] = 2;
    t.height[1] = 2;
    t.offset[1] = t.offset[0] + 8;
    put_texture("t.m32", t);
    const bytes base = test_pattern(4, 4, 8);
    write_bytes(dir / "base.tga", tga_with_origin(4, 4, base, 0x20));
    bytes expected = with_pixels(t, 0, base);
    const bytes half = half_of(base, 4, 4);
    std::copy(half.begin(), half.end(), expected.begin() + t.offset[1]);
    expect(run({"--replace", "base.tga", "--mips", "t.m32"}), 0, listing(t) + replacing(0) + rebuilding(1), "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), expected);
}

// Levels larger than a block that overlap the image above them and one
// another come out as if each were written whole after the one above it.
TEST_F(Replacement, LargeMipsOverlappingTheirSourceAndEachOther)
{
    m32_texture t = pattern_header();
    t.add_image(0, 512, 512, test_pattern(512, 512, 0));
    t.width[1] = t.height[1] = 256;
    t.offset[1] = t.offset[0] + 8;
    t.width[2] = t.height[2] = 128;
    t.offset[2] = t.offset[1] + 4 * 100;
    put_texture("t.m32", t);
    const bytes base = test_pattern(512, 512, 8);
    write_bytes(dir / "base.tga", tga_with_origin(512, 512, base, 0x08));
    bytes expected = with_pixels(t, 0, base);
    const bytes level_1 = half_of(base, 512, 512), level_2 = half_of(level_1, 256, 256);
    std::copy(level_1.begin(), level_1.end(), expected.begin() + t.offset[1]);
    std::copy(level_2.begin(), level_2.end(), expected.begin() + t.offset[2]);
    expect(run({"--replace", "base.tga", "--mips", "t.m32"}), 0, listing(t) + replacing(0) + rebuilding(1) + rebuilding(2),
           "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), expected);
}

// A texture built from its parts in file order, as the M32 writer lays
// them out: bytes between and after the images, an absent slot with a
// size, a slot that points into the header, and the images stored out of
// index order. The test's model of the splice is this very construction
// with an image's new pixels in its place.
m32_texture spliced_texture(const std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>>& sizes,
                            const std::map<int, bytes>& pixels = {}, const std::string& between = "mid")
{
    m32_texture t = pattern_header();
    // Fields after the image table, as real textures have them: nothing
    // may take them for a 17th slot.
    t.flags = 0x411;
    t.contents = 0x20;
    t.body = {'g', 'a', 'p'};
    for (const auto& [index, size] : sizes) {
        const auto [w, h] = size;
        const auto given = pixels.find(index);
        t.add_image(index, w, h, given != pixels.end() ? given->second : test_pattern(w, h, static_cast<std::uint32_t>(index)));
        t.body.insert(t.body.end(), between.begin(), between.end());
    }
    t.body.insert(t.body.end(), {'e', 'n', 'd'});
    t.width[9] = 5;
    t.height[9] = 5;
    t.width[11] = 2;
    t.height[11] = 2;
    t.offset[11] = 100;
    return t;
}

// --resize: a TGA of another size goes in at its own size, the images
// after it move, the header follows, every other byte keeps its order;
// with bytes between the images, and with each image starting where the
// one before it ends.
TEST_F(Replacement, ResizeSplicesTheNewSizeIn)
{
    using sizes = std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>>;
    const sizes stored = {{3, {2, 2}}, {0, {8, 4}}, {5, {1, 1}}, {2, {4, 2}}};
    const m32_texture t = spliced_texture(stored);
    for (const std::string between : {"mid", ""}) {
        const m32_texture spliced = spliced_texture(stored, {}, between);
        const struct {
            const char* what;
            int index;
            std::uint32_t width, height;
        } cases[] = {
            {"the first image stored grows", 3, 6, 5},
            {"an image in the middle grows", 0, 16, 9},
            {"an image in the middle shrinks", 0, 3, 1},
            {"the last image grows", 2, 7, 7},
            {"the last image shrinks", 2, 1, 1},
            {"its own width and height swapped", 0, 4, 8},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (between.empty() ? ", images end to end" : ""));
            put_texture("t.m32", spliced);
            const bytes edit = test_pattern(c.width, c.height, 70);
            write_bytes(dir / "e.tga", tga_with_origin(static_cast<std::uint16_t>(c.width),
                                                       static_cast<std::uint16_t>(c.height), edit, 0x08));
            sizes resized = stored;
            for (auto& [index, size] : resized) {
                if (index == c.index)
                    size = {c.width, c.height};
            }
            const std::string index = std::to_string(c.index);
            expect(run({"--replace", "e.tga", "--resize", "-o", "new.m32", "t.m32", index}), 0,
                   listing(spliced) + replacing(c.index), "");
            EXPECT_EQ(read_bytes(dir / "new.m32"), m32_file_bytes(spliced_texture(resized, {{c.index, edit}}, between)));
            EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(spliced)) << "-o leaves the texture alone";
            expect(run({"--replace", "e.tga", "--resize", "t.m32", index}), 0, listing(spliced) + replacing(c.index), "");
            EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(spliced_texture(resized, {{c.index, edit}}, between)));
            fs::remove(dir / "new.m32");
        }
    }

    // Its own size: what the run without --resize gives, on every stream;
    // another size without --resize is refused as ever.
    put_texture("t.m32", t);
    const bytes same = test_pattern(8, 4, 71);
    write_bytes(dir / "e.tga", tga_with_origin(8, 4, same, 0x20));
    const program_result plain = run({"--replace", "e.tga", "-o", "plain.m32", "t.m32"});
    const program_result resized = run({"--resize", "--replace", "e.tga", "-o", "resized.m32", "t.m32"});
    EXPECT_EQ(plain.exit_status, resized.exit_status);
    EXPECT_EQ(plain.out, resized.out);
    EXPECT_EQ(plain.err, resized.err);
    EXPECT_EQ(read_bytes(dir / "plain.m32"), read_bytes(dir / "resized.m32"));
    write_bytes(dir / "e.tga", tga_with_origin(9, 4, test_pattern(9, 4, 72), 0x20));
    expect(run({"--replace", "e.tga", "t.m32"}), 1, listing(t) + replacing(0),
           "Wrong image size: e.tga is 9x4, the image at index 0 is 8x4 (give --resize to change the size)\n");

    // --all: each file at its own size.
    fs::create_directory(dir / "edits");
    const bytes first = test_pattern(3, 3, 73), last = test_pattern(4, 2, 74);
    write_bytes(dir / "edits/t_3.tga", tga_with_origin(3, 3, first, 0x20));
    write_bytes(dir / "edits/t_2.tga", tga_with_origin(4, 2, last, 0x20));
    put_texture("t.m32", t);
    expect(run({"--all", "--replace", "edits", "--resize", "t.m32"}), 0, listing(t) + replacing(2) + replacing(3), "");
    EXPECT_EQ(read_bytes(dir / "t.m32"),
              m32_file_bytes(spliced_texture({{3, {3, 3}}, {0, {8, 4}}, {5, {1, 1}}, {2, {4, 2}}}, {{3, first}, {2, last}})));
}

// --mips --resize: the chain keeps its number of levels, each half the new
// level above it; the images after the chain move.
TEST_F(Replacement, ResizeWithMipsRebuildsTheChainAtItsNewSizes)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chain;
        std::uint32_t width, height;
    } cases[] = {
        {"64 x 64 of 7 levels given 128 x 128", {{64, 64}, {32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}, 128, 128},
        {"200 x 100 of 8 levels given 50 x 25",
         {{200, 100}, {100, 50}, {50, 25}, {25, 12}, {12, 6}, {6, 3}, {3, 1}, {1, 1}},
         50,
         25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m32_texture t = pattern_header();
        std::size_t level = 0;
        for (const auto& [w, h] : c.chain) {
            t.add_image(static_cast<int>(level), w, h, test_pattern(w, h, static_cast<std::uint32_t>(level)));
            ++level;
        }
        // After the chain's break: its pixels stay, and it moves.
        t.add_image(static_cast<int>(level), 3, 3, test_pattern(3, 3, 99));
        put_texture("t.m32", t);
        const bytes edit = test_pattern(c.width, c.height, 75);
        write_bytes(dir / "e.tga", tga_with_origin(static_cast<std::uint16_t>(c.width),
                                                   static_cast<std::uint16_t>(c.height), edit, 0x20));
        m32_texture expected = pattern_header();
        bytes pixels = edit;
        std::uint32_t w = c.width, h = c.height;
        std::string out = listing(t) + replacing(0);
        for (std::size_t i = 0; i < c.chain.size(); ++i) {
            if (i > 0) {
                pixels = half_of(pixels, w, h);
                w = std::max<std::uint32_t>(1, w / 2);
                h = std::max<std::uint32_t>(1, h / 2);
                out += rebuilding(static_cast<int>(i));
            }
            expected.add_image(static_cast<int>(i), w, h, pixels);
        }
        expected.add_image(static_cast<int>(c.chain.size()), 3, 3, test_pattern(3, 3, 99));
        // The image after the chain takes the slot it would grow into.
        if (w > 1 || h > 1)
            out += chain_stops(static_cast<int>(c.chain.size()) - 1, w, h);
        expect(run({"--replace", "e.tga", "--mips", "--resize", "t.m32"}), 0, out, "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(expected));
    }
}

// --all --replace --mips: below each image with a file, the levels without
// one are rebuilt from the level above them, a level with a file takes it,
// and each chain follows its own files; with --resize too, each level at
// half the new size above it.
TEST_F(Replacement, AllWithMipsRebuildsTheLevelsWithoutAFile)
{
    // A chain of 4 from image 0, a 3 x 3 image that ends it, and a chain of
    // 2 from image 5.
    m32_texture t = pattern_header();
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{8, 8}, {4, 4}, {2, 2}, {1, 1},
                                                                        {3, 3}, {4, 2}, {2, 1}};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        t.add_image(static_cast<int>(i), sizes[i].first, sizes[i].second,
                    test_pattern(sizes[i].first, sizes[i].second, static_cast<std::uint32_t>(i)));
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "--resize" : "the same sizes");
        put_texture("t.m32", t);
        fs::remove_all(dir / "edits");
        fs::create_directory(dir / "edits");
        // Image 0 at its size, or twice it; image 2 at its size, or at half
        // the new size above it.
        const std::uint32_t w0 = resize ? 16 : 8, w2 = resize ? 4 : 2;
        const bytes first = test_pattern(w0, w0, 80), middle = test_pattern(w2, w2, 81), second = test_pattern(4, 2, 82);
        write_bytes(dir / "edits/t_0.tga", tga_with_origin(static_cast<std::uint16_t>(w0), static_cast<std::uint16_t>(w0), first, 0x20));
        write_bytes(dir / "edits/t_2.tga", tga_with_origin(static_cast<std::uint16_t>(w2), static_cast<std::uint16_t>(w2), middle, 0x20));
        write_bytes(dir / "edits/t_5.tga", tga_with_origin(4, 2, second, 0x20));
        m32_texture expected = pattern_header();
        const bytes level_1 = half_of(first, w0, w0), level_3 = half_of(middle, w2, w2);
        expected.add_image(0, w0, w0, first);
        expected.add_image(1, w0 / 2, w0 / 2, level_1);
        expected.add_image(2, w2, w2, middle);
        expected.add_image(3, std::max<std::uint32_t>(1, w2 / 2), std::max<std::uint32_t>(1, w2 / 2), level_3);
        expected.add_image(4, 3, 3, test_pattern(3, 3, 4));
        expected.add_image(5, 4, 2, second);
        expected.add_image(6, 2, 1, half_of(second, 4, 2));
        strings args = {"--all", "--replace", "edits", "--mips", "t.m32"};
        std::string out =
            listing(t) + replacing(0) + rebuilding(1) + replacing(2) + rebuilding(3) + replacing(5) + rebuilding(6);
        if (resize) {
            args.insert(args.begin(), "--resize");
            // The first two chains meet the next image; the last grows
            // into the free slot after it, its level after the last byte.
            out = listing(t) + replacing(0) + rebuilding(1) + chain_stops(1, 8, 8) + replacing(2) + rebuilding(3) +
                  chain_stops(3, 2, 2) + replacing(5) + rebuilding(6) + rebuilding(7);
            expected.add_image(7, 1, 1, half_of(half_of(second, 4, 2), 2, 1));
        }
        expect(run(args), 0, out, "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(expected));
    }
}

// A chain of 8 x 8 down to 1 x 1, and a 3 x 3 image at index 4 that halves
// no image above it and so heads a chain of its own.
static m32_texture chain_of_four()
{
    m32_texture t = pattern_header();
    for (const auto& [i, w] : {std::pair{0, 8u}, std::pair{1, 4u}, std::pair{2, 2u}, std::pair{3, 1u}})
        t.add_image(i, w, w, test_pattern(w, w, static_cast<std::uint32_t>(i)));
    t.add_image(4, 3, 3, test_pattern(3, 3, 4));
    return t;
}

// With --mips, no run leaves a chain that does not halve: a file that goes
// in below the image above it in a chain must take half that image's new
// size, or the run is refused before anything is written, naming the level
// and both sizes.
TEST_F(Replacement, ResizeWithMipsKeepsEveryChainHalving)
{
    const m32_texture t = chain_of_four();
    put_texture("t.m32", t);
    const auto tga = [](std::uint16_t side) { return tga_with_origin(side, side, test_pattern(side, side, side), 0x20); };
    write_bytes(dir / "big.tga", tga(16));
    fs::create_directory(dir / "edits");
    write_bytes(dir / "edits/t_0.tga", tga(16));
    write_bytes(dir / "edits/t_1.tga", tga(4));
    const struct {
        strings args;
        std::string err;
    } refused[] = {
        {{"--replace", "big.tga", "--resize", "--mips", "t.m32", "2"},
         "Wrong image size: big.tga is 16x16, the image at index 2 must be 2x2 below the image at index 1\n"},
        // The level below the upscaled image kept its own file, at its old
        // size.
        {{"--all", "--replace", "edits", "--resize", "--mips", "t.m32"},
         "Wrong image size: edits/t_1.tga is 4x4, the image at index 1 must be 8x8 below the image at index 0\n"},
    };
    const std::set<std::string> before = names_under(dir.path());
    for (const auto& c : refused) {
        expect(run(c.args), 1, listing(t), c.err);
        EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
        EXPECT_EQ(names_under(dir.path()), before);
    }
    // The chain's head may grow, and an image that heads a chain of its own
    // may take any size.
    expect(run({"--replace", "big.tga", "--resize", "--mips", "-o", "grown.m32", "t.m32", "0"}), 0,
           listing(t) + replacing(0) + rebuilding(1) + rebuilding(2) + rebuilding(3) + chain_stops(3, 2, 2), "");
    // An image that heads its chain grows one, into the free slots after
    // it, down to 1 x 1.
    expect(run({"--replace", "big.tga", "--resize", "--mips", "-o", "other.m32", "t.m32", "4"}), 0,
           listing(t) + replacing(4) + rebuilding(5) + rebuilding(6) + rebuilding(7) + rebuilding(8), "");
    bytes level = test_pattern(16, 16, 16);
    m32_texture grown = pattern_header();
    for (int i = 0; i < 4; ++i)
        grown.add_image(i, t.width[i], t.height[i], test_pattern(t.width[i], t.width[i], static_cast<std::uint32_t>(i)));
    grown.add_image(4, 16, 16, level);
    for (std::uint32_t side = 8, i = 5; side >= 1; side /= 2, ++i) {
        level = half_of(level, side * 2, side * 2);
        grown.add_image(static_cast<int>(i), side, side, level);
    }
    EXPECT_EQ(read_bytes(dir / "other.m32"), m32_file_bytes(grown));
}

// Of a whole export where only the head of a chain grew, the levels' files
// still hold the texture's pixels: those levels are rebuilt at the sizes
// the chain gives them, as if they had no file. A level's file that was
// edited is refused, as one that breaks the chain.
TEST_F(Replacement, ResizeWithMipsRebuildsLevelsWhoseFilesAreUnedited)
{
    const m32_texture t = chain_of_four();
    put_texture("t.m32", t);
    fs::create_directory(dir / "ed");
    ASSERT_EQ(run({"-q", "--all", "-f", "png", "-o", "ed/", "t.m32"}).exit_status, 0);
    write_bytes(dir / "big.tga", tga_with_origin(16, 16, test_pattern(16, 16, 9), 0x20));
    ASSERT_EQ(run({"-q", "--replace", "big.tga", "--resize", "--mips", "-o", "grown.m32", "t.m32", "0"}).exit_status, 0);
    fs::remove(dir / "ed/t_0.png");
    fs::copy_file(dir / "big.tga", dir / "ed/t_0.tga");
    expect(run({"--all", "--replace", "ed", "--resize", "--mips", "t.m32"}), 0,
           listing(t) + replacing(0) + rebuilding(1) + rebuilding(2) + rebuilding(3) + chain_stops(3, 2, 2) +
               replacing(4) + rebuilding(5),
           "");
    // Image 4 went in from its file too, and its chain grew into slot 5.
    ASSERT_EQ(run({"-q", "--replace", "ed/t_4.png", "--resize", "--mips", "-o", "both.m32", "grown.m32", "4"}).exit_status,
              0);
    EXPECT_EQ(read_bytes(dir / "t.m32"), read_bytes(dir / "both.m32"));

    put_texture("t.m32", t);
    write_bytes(dir / "ed/t_2.tga", tga_with_origin(2, 2, test_pattern(2, 2, 7), 0x20));
    fs::remove(dir / "ed/t_2.png");
    expect(run({"--all", "--replace", "ed", "--resize", "--mips", "t.m32"}), 1, listing(t),
           "Wrong image size: ed/t_2.tga is 2x2, the image at index 2 must be 4x4 below the image at index 1\n");
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
}

// Refused before anything is written, with only the listing: a changed
// image that shares bytes with another, or holds another's offset; one
// that would end past 2^31 - 1.
TEST_F(Replacement, ResizeRefusals)
{
    m32_texture t = pattern_header();
    t.add_image(0, 8, 4, test_pattern(8, 4, 0));
    t.add_image(2, 2, 2, test_pattern(2, 2, 2));
    t.width[1] = 2;
    t.height[1] = 2;
    t.offset[1] = t.offset[0] + 16;
    t.width[4] = 0;
    t.height[4] = 3;
    t.offset[4] = t.offset[2] + 4;
    put_texture("t.m32", t);
    write_bytes(dir / "e.tga", tga_with_origin(4, 4, test_pattern(4, 4, 1), 0x20));
    const std::set<std::string> before = names_under(dir.path());
    expect(run({"--replace", "e.tga", "--resize", "t.m32", "0"}), 1, listing(t),
           "Images overlap: the image at index 0 and the image at index 1\n");
    expect(run({"--replace", "e.tga", "--resize", "-o", "new.m32", "t.m32", "2"}), 1, listing(t),
           "Images overlap: the image at index 2 and the image at index 4\n");
    // An image that the growth would move past 2^31 - 1, where a
    // conversion could not reach it.
    m32_texture distant = pattern_header();
    distant.add_image(0, 4, 4, test_pattern(4, 4, 0));
    distant.width[1] = 2;
    distant.height[1] = 2;
    distant.offset[1] = 0x7FFFFFF0;
    put_texture("distant.m32", distant);
    write_bytes(dir / "big.tga", tga_with_origin(4, 8, test_pattern(4, 8, 1), 0x20));
    expect(run({"--replace", "big.tga", "--resize", "distant.m32", "0"}), 1, listing(distant),
           "Texture too large: the image at index 1 would end past byte 2147483647\n");
    EXPECT_EQ(read_bytes(dir / "distant.m32"), m32_file_bytes(distant));

    // A TGA of no pixels is no size an image can take.
    write_bytes(dir / "zero.tga", tga_with_origin(0, 4, {}, 0x20));
    const std::set<std::string> with_zero = names_under(dir.path());
    expect(run({"--replace", "zero.tga", "--resize", "--mips", "t.m32", "2"}), 1, listing(t),
           "Wrong image size: zero.tga is 0x4, the image at index 2 is 2x2\n");
    EXPECT_EQ(names_under(dir.path()), with_zero);
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
}

TEST_F(Replacement, OptionsThatDoNotMakeAReplacement)
{
    fs::create_directory(dir / "d");
    put("t.m32", gapped_texture());
    put("e.tga", tga_with_origin(8, 4, test_pattern(8, 4, 0), 0x20));
    const struct {
        strings args;
        std::string err;
    } cases[] = {
        {{"t.m32", "--replace"}, syntax},
        {{"--replace", "e.tga", "--replace", "e.tga", "t.m32"}, syntax},
        {{"--replace", "e.tga", "--replace", "f.tga", "t.m32"}, syntax},
        {{"--all", "--replace", "d", "t.m32", "1"}, syntax},
        {{"--all", "--replace", "e.tga", "t.m32"}, syntax},
        {{"--all", "--replace", "missing", "t.m32"}, syntax},
        {{"--mips", "t.m32"}, syntax},
        {{"--mips", "--all", "t.m32"}, syntax},
        {{"--resize", "--all", "t.m32"}, syntax},
        {{"--resize", "--resize", "--replace", "e.tga", "t.m32"}, syntax},
        {{"--mips", "--mips", "--replace", "e.tga", "t.m32"}, syntax},
        {{"--replace", "e.tga"}, syntax},
        {{"--", "--replace", "e.tga", "t.m32"}, syntax},
        {{"--replace", "e.tga", "t.m32", "16"}, "Wrong index specified\n"},
        {{"--replace", "e.tga", "t.txt"}, "Wrong filename\n"},
    };
    const std::set<std::string> before = names_under(dir.path());
    for (const auto& c : cases)
        expect(run(c.args), 1, "", c.err);
    EXPECT_EQ(names_under(dir.path()), before);
}

TEST_F(Replacement, RefusalsLeaveEverythingAsItWas)
{
    m32_texture t = gapped_texture();
    t.add_image(7, 2, 2, test_pattern(2, 2, 7));
    t.width[9] = 3; // absent: its offset is 0
    t.height[9] = 3;
    t.add_image(10, 0, 4, {});
    t.width[11] = 2;
    t.height[11] = 2;
    t.offset[11] = 900;
    t.width[12] = 2;
    t.height[12] = 2;
    t.offset[12] = static_cast<std::uint32_t>(m32_file_bytes(t).size()) - 12;
    put("t.m32", t);
    const bytes good = tga_with_origin(8, 4, test_pattern(8, 4, 1), 0x20);
    put("good.tga", good);
    put("small.tga", tga_with_origin(2, 2, test_pattern(2, 2, 1), 0x20));
    put("narrow.tga", tga_with_origin(7, 4, test_pattern(7, 4, 1), 0x20));
    put("tall.tga", tga_with_origin(8, 5, test_pattern(8, 5, 1), 0x20));
    bytes short_file = good;
    short_file.resize(good.size() - 1);
    put("short.tga", short_file);
    bytes deep = good;
    deep[16] = 12;
    put("deep.tga", deep);
    tga_header_fields long_run_fields;
    long_run_fields.image_type = 10;
    long_run_fields.descriptor = 0;
    long_run_fields.width = 2;
    long_run_fields.height = 2;
    bytes long_run = tga_header_bytes(long_run_fields);
    long_run.insert(long_run.end(), {0x84, 1, 2, 3, 4});
    put("long-run.tga", long_run);
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "out/t.m32");
    const std::string listed = listing(t);
    const struct {
        strings args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--replace", "small.tga", "t.m32"}, listed + replacing(0),
         "Wrong image size: small.tga is 2x2, the image at index 0 is 8x4 (give --resize to change the size)\n"},
        {{"--replace", "narrow.tga", "t.m32"}, listed + replacing(0),
         "Wrong image size: narrow.tga is 7x4, the image at index 0 is 8x4 (give --resize to change the size)\n"},
        {{"--replace", "tall.tga", "t.m32"}, listed + replacing(0),
         "Wrong image size: tall.tga is 8x5, the image at index 0 is 8x4 (give --resize to change the size)\n"},
        {{"--replace", "deep.tga", "t.m32"}, listed + replacing(0), "Unsupported TGA file: deep.tga\n"},
        {{"--replace", "long-run.tga", "t.m32", "7"}, listed + replacing(7), "Unsupported TGA file: long-run.tga\n"},
        {{"--replace", "good.tga", "t.m32", "9"}, listed, "Nothing to replace: the image at index 9 has no pixels\n"},
        {{"--replace", "good.tga", "t.m32", "10"}, listed, "Nothing to replace: the image at index 10 has no pixels\n"},
        {{"--replace", "good.tga", "t.m32", "13"}, listed, "Nothing to replace: the image at index 13 has no pixels\n"},
        {{"--all", "--replace", "empty", "t.m32"}, listed,
         "Nothing to replace: no file in empty for an image with pixels\n"},
        {{"--replace", "small.tga", "t.m32", "11"}, listed + replacing(11),
         "Image overlaps the header: the image at index 11 starts at byte 900\n"},
        {{"--replace", "small.tga", "t.m32", "12"}, listed + replacing(12),
         "File read error: the image at index 12 runs past the end of t.m32\n"},
        {{"--replace", "short.tga", "t.m32"}, listed + replacing(0), "File read error: short.tga\n"},
        {{"--replace", "missing.tga", "t.m32"}, listed + replacing(0), "File open error: missing.tga: No such file or directory\n"},
        {{"--replace", "good.tga", "missing.m32"}, "", "File open error: missing.m32: No such file or directory\n"},
        {{"--replace", "good.tga", "-o", "missing/new.m32", "t.m32"}, listed, "File open error: missing/new.m32: No such file or directory\n"},
        {{"--replace", "good.tga", "-o", "out", "t.m32"}, listed, "File open error: out/t.m32: Is a directory\n"},
        // An empty name names no file, and no folder either.
        {{"--replace", "good.tga", "-o", "", "t.m32"}, listed, "File open error\n"},
        {{"--replace", "good.tga", "-o", "good.tga", "t.m32"}, listed + replacing(0),
         "File open error: good.tga, the file being replaced\n"},
        {{"--replace", "t.m32", "t.m32", "0"}, listed + replacing(0),
         "File open error: t.m32, the file being replaced\n"},
    };
    const std::set<std::string> before = names_under(dir.path());
    for (const auto& c : cases) {
        expect(run(c.args), 1, c.out, c.err);
        EXPECT_EQ(names_under(dir.path()), before) << c.args[1] << " " << c.err;
    }
}

#ifndef _WIN32

// A tmpfs of size bytes at a new folder, for as long as it lives; not
// mounted where the machine does not let the test mount (it needs root).
class tmpfs_mount {
public:
    tmpfs_mount(const fs::path& at, std::uint64_t size)
        : at_(at), mounted_(fs::create_directory(at) &&
                            mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) == 0)
    {
    }
    tmpfs_mount(const tmpfs_mount&) = delete;
    tmpfs_mount& operator=(const tmpfs_mount&) = delete;
    ~tmpfs_mount()
    {
        if (mounted_)
            umount(at_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_;
};

// A TGA that ends inside its image ID is cut short, whatever size its
// header gives: File read error, not Wrong image size.
TEST_F(Replacement, TgaEndingInItsImageIdIsAReadError)
{
    const m32_texture t = gapped_texture();
    put_texture("t.m32", t);
    tga_header_fields fields;
    fields.width = 3;
    fields.height = 5;
    fields.id = std::string(40, 'i');
    bytes cut = tga_header_bytes(fields);
    cut.resize(18 + 10);
    put("e.tga", cut);
    expect(run({"--replace", "e.tga", "t.m32"}), 1, listing(t) + replacing(0), "File read error: e.tga\n");
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
}

// Among --all's files, one that is not a regular file is refused by name
// before any image is read: a FIFO would wait for a writer for ever, a
// folder or a device would be read as an image. Here a writer waits on the
// FIFO with a whole TGA, so that a run that reads it ends instead of
// hanging; the test lets the writer go once the run is over.
TEST_F(Replacement, AllRefusesAFileThatIsNotARegularFile)
{
    const m32_texture t = gapped_texture();
    const bytes edited = tga_with_origin(4, 2, test_pattern(4, 2, 99), 0x28);
    const struct {
        const char* what;
        void (*make)(const fs::path& at);
    } cases[] = {
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a link to a device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_texture("t.m32", t);
        fs::remove_all(dir / "edits");
        fs::create_directory(dir / "edits");
        write_bytes(dir / "edits/t_0.tga", tga_with_origin(8, 4, test_pattern(8, 4, 98), 0x28));
        const fs::path odd = dir / "edits/t_2.tga";
        c.make(odd);
        const bool fifo = fs::is_fifo(odd);
        std::thread writer([&] {
            if (!fifo)
                return;
            const int fd = open(odd.c_str(), O_WRONLY);
            if (fd >= 0) {
                (void)!write(fd, edited.data(), edited.size());
                close(fd);
            }
        });
        const program_result r = run({"--all", "--replace", "edits", "t.m32"});
        if (fifo) {
            const int release = open(odd.c_str(), O_RDONLY | O_NONBLOCK);
            writer.join();
            if (release >= 0)
                close(release);
        } else {
            writer.join();
        }
        expect(r, 1, listing(t), "File open error: edits/t_2.tga, not a regular file\n");
        EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
    }
}

// Every signal that ends a process by default and can be caught: the run
// must act on each. The last two it ignores when its own writes raise them.
constexpr int STOPPING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGXFSZ};

// A file-size limit and a full file system, partway through the new file.
TEST_F(Replacement, FailureMidWriteLeavesTheTextureWhole)
{
    const m32_texture t = pattern_texture(64, 64, false);
    const bytes texture = m32_file_bytes(t);
    put("t.m32", t);
    put("e.tga", tga_with_origin(64, 64, test_pattern(64, 64, 9), 0x20));
    const std::set<std::string> before = names_under(dir.path());
    // Above the listing's length, which goes to a file under the same limit.
    for (const std::uint64_t limit : {std::uint64_t{968}, std::uint64_t{968 + 4000}, std::uint64_t{texture.size() - 1}}) {
        run_options limited;
        limited.file_size_limit = limit;
        expect(run({"--replace", "e.tga", "t.m32"}, limited), 1, listing(t) + replacing(0), "File write error: t.m32\n");
        EXPECT_EQ(names_under(dir.path()), before) << limit;
    }

    const tmpfs_mount small(dir / "small", texture.size() + 8192);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small file system here (needs root): " << std::strerror(errno);
    write_bytes(dir / "small/t.m32", texture);
    expect(run({"--replace", "e.tga", "small/t.m32"}), 1, listing(t) + replacing(0), "File write error: small/t.m32\n");
    EXPECT_EQ(read_bytes(dir / "small/t.m32"), texture);
    EXPECT_EQ(names_under(dir / "small"), std::set<std::string>{"t.m32"});
}

// Onto another file system the kernel cannot copy the unchanged bytes, and
// they go through a buffer: all of them, well past its 256 KiB, as they
// stood.
TEST_F(Replacement, BufferedCopyToAnotherFileSystemIsWhole)
{
    m32_texture t = pattern_header();
    t.add_image(0, 8, 4, test_pattern(8, 4, 0));
    t.body.insert(t.body.end(), {'g', 'a', 'p'});
    t.add_image(1, 1024, 200, test_pattern(1024, 200, 1));
    t.body.insert(t.body.end(), {'e', 'n', 'd'});
    put_texture("t.m32", t);
    const bytes edited = test_pattern(8, 4, 30);
    put("e.tga", tga_with_origin(8, 4, edited, 0x20));
    const tmpfs_mount other(dir / "other", 8 << 20);
    if (!other.mounted())
        GTEST_SKIP() << "cannot mount a file system here (needs root): " << std::strerror(errno);
    expect(run({"-q", "--replace", "e.tga", "-o", "other/new.m32", "t.m32", "0"}), 0, "", "");
    EXPECT_EQ(read_bytes(dir / "other/new.m32"), with_pixels(t, 0, edited));
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
}

// A flush of the new texture that fails is a write error: the texture stays
// whole, and the new file goes.
TEST_F(Replacement, FailedFlushIsAWriteErrorAndLeavesNothing)
{
    const std::string shim = COMMIT_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = gapped_texture();
    put("t.m32", t);
    put("e.tga", tga_with_origin(8, 4, test_pattern(8, 4, 13), 0x20));
    const std::set<std::string> before = names_under(dir.path());
    run_options failing_sync;
    failing_sync.preload = shim;
    failing_sync.environment = {"COMMIT_SHIM=fsync-fails"};
    expect(run({"--replace", "e.tga", "t.m32"}, failing_sync), 1, listing(t) + replacing(0), "File write error: t.m32\n");
    EXPECT_EQ(names_under(dir.path()), before);
}

// Every signal inside the flush of the new texture leaves the old one, and
// just after the move the new one; nothing is left beside it either way.
// The run ends by the signal, or where the signal is one the program
// ignores (SIGPIPE, SIGXFSZ) with status 1 before the move and 0 after it.
TEST_F(Replacement, SignalsAroundTheMoveIntoPlace)
{
    const std::string shim = COMMIT_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = gapped_texture();
    const bytes edited = test_pattern(8, 4, 14);
    put("e.tga", tga_with_origin(8, 4, edited, 0x20));
    for (const bool moved : {false, true}) {
        for (const int signal : STOPPING_SIGNALS) {
            SCOPED_TRACE((moved ? "after the move, signal " : "in the flush, signal ") + std::to_string(signal));
            put_texture("t.m32", t);
            const std::set<std::string> before = names_under(dir.path());
            run_options at_commit;
            at_commit.preload = shim;
            at_commit.environment = {std::string("COMMIT_SHIM=") + (moved ? "signal-after-rename:" : "signal-in-fsync:") +
                                     std::to_string(signal)};
            const program_result r = run({"--replace", "e.tga", "t.m32"}, at_commit);
            const bool ignored = signal == SIGPIPE || signal == SIGXFSZ;
            EXPECT_EQ(r.exit_status, ignored ? (moved ? 0 : 1) : 128 + signal);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_bytes(dir / "t.m32"), moved ? with_pixels(t, 0, edited) : m32_file_bytes(t));
            EXPECT_EQ(names_under(dir.path()), before);
        }
    }
}

// A signal that arrives while a large image is being written is acted on
// within a block, not once the whole image is in: the run ends by it, the
// texture as it was and nothing left beside it.
TEST_F(Replacement, SignalInALargeImageIsActedOnWithinABlock)
{
    const std::string shim = COMMIT_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = pattern_texture(1024, 1024, false);
    put_texture("t.m32", t);
    put("e.tga", tga_with_origin(1024, 1024, test_pattern(1024, 1024, 17), 0x20));
    const std::set<std::string> before = names_under(dir.path());
    run_options in_write;
    in_write.preload = shim;
    in_write.environment = {"COMMIT_SHIM=signal-in-write:" + std::to_string(SIGTERM)};
    const program_result r = run({"-q", "--replace", "e.tga", "t.m32"}, in_write);
    EXPECT_EQ(r.exit_status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
    EXPECT_EQ(names_under(dir.path()), before);
}

// A run started with SIGINT or SIGHUP ignored, as nohup and a shell's
// background jobs start it, keeps them ignored: the signal arriving in the
// flush of the new texture leaves the run to finish normally.
TEST_F(Replacement, SignalsIgnoredAtTheStartStayIgnored)
{
    const std::string shim = COMMIT_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = gapped_texture();
    const bytes edited = test_pattern(8, 4, 16);
    put("e.tga", tga_with_origin(8, 4, edited, 0x20));
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        put_texture("t.m32", t);
        run_options at_commit;
        at_commit.preload = shim;
        at_commit.environment = {"COMMIT_SHIM=signal-in-fsync:" + std::to_string(signal)};
        at_commit.ignored_signals = {signal};
        // Quiet: under valgrind, the child that sends the signal flushes a
        // copy of what the run printed so far.
        expect(run({"-q", "--replace", "e.tga", "t.m32"}, at_commit), 0, "", "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, edited));
    }
}

// A look at a name that fails (EIO), at any moment: at a linked texture or
// -o file, at the file a link leads to, or at an image's file under --all.
// The run ends with one line, every file as it was and nothing beside it;
// the link stays a link, and the texture keeps its mode.
TEST_F(Replacement, FailedLookAtANameChangesNothing)
{
    const std::string shim = LOOKUP_FAILURE_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = gapped_texture();
    put("e.tga", tga_with_origin(8, 4, test_pattern(8, 4, 15), 0x20));
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "edits");
    put("edits/t_0.tga", tga_with_origin(8, 4, test_pattern(8, 4, 16), 0x20));
    fs::create_symlink("real/t.m32", dir / "link.m32");
    fs::create_symlink("real/o.m32", dir / "out.m32");
    const strings linked = {"--replace", "e.tga", "link.m32"};
    const strings linked_output = {"--replace", "e.tga", "-o", "out.m32", "t.m32"};
    const strings all = {"--all", "--replace", "edits", "t.m32"};
    const struct {
        const char* failing;
        const strings& args;
        bool replacing;
        const char* err;
    } cases[] = {
        {"lstat:link.m32", linked, false, "File open error: link.m32: Input/output error\n"},
        {"readlink:link.m32", linked, false, "File open error: link.m32: Input/output error\n"},
        {"lstat:real/t.m32", linked, false, "File open error: link.m32: Input/output error\n"},
        // Whether it is there; what it is; whether it is still what was read.
        {"stat:real/t.m32:1", linked, false, "File open error: link.m32: Input/output error\n"},
        {"stat:real/t.m32:2", linked, false, "File open error: link.m32: Input/output error\n"},
        {"stat:real/t.m32:3", linked, true, "File write error: link.m32\n"},
        {"lstat:out.m32", linked_output, false, "File open error: out.m32: Input/output error\n"},
        {"readlink:out.m32", linked_output, false, "File open error: out.m32: Input/output error\n"},
        {"stat:real/o.m32:2", linked_output, false, "File open error: out.m32: Input/output error\n"},
        {"lstat:edits/t_0.", all, false, "File open error: edits/t_0.tga\n"},
        {"stat:edits/t_0.", all, false, "File open error: edits/t_0.tga\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        put_texture("t.m32", t);
        put_texture("real/t.m32", t);
        put_texture("real/o.m32", t);
        for (const char* name : {"t.m32", "real/t.m32", "real/o.m32"})
            ASSERT_EQ(chmod((dir / name).c_str(), 0640), 0);
        const std::set<std::string> before = names_under(dir.path());
        run_options failing;
        failing.preload = shim;
        failing.environment = {std::string("LOOKUP_FAILURE=") + c.failing};
        expect(run(c.args, failing), 1, listing(t) + (c.replacing ? replacing(0) : ""), c.err);
        EXPECT_EQ(names_under(dir.path()), before);
        EXPECT_TRUE(fs::is_symlink(dir / "link.m32"));
        EXPECT_TRUE(fs::is_symlink(dir / "out.m32"));
        for (const char* name : {"t.m32", "real/t.m32", "real/o.m32"}) {
            EXPECT_EQ(read_bytes(dir / name), m32_file_bytes(t)) << name;
            struct stat st;
            ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        }
    }
}

// No memory while the chain of links at the texture's name is followed:
// the run stops there with its line, and the texture stays as it was.
TEST_F(Replacement, WithoutMemoryWhileFollowingALinkStopsThere)
{
    const std::string shim = MALLOC_FAILURE_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = gapped_texture();
    put("e.tga", tga_with_origin(8, 4, test_pattern(8, 4, 4), 0x20));
    // A name of its own length: the link's target is read into 38 bytes,
    // then joined to the link's folder into 38 more, the request that fails.
    const std::string target = "a-texture-behind-a-link-of-37-cha.m32";
    ASSERT_EQ(target.size() + 1, 38u);
    put_texture(target, t);
    fs::create_symlink(target, dir / "link.m32");
    run_options failing;
    failing.preload = shim;
    failing.environment = {"QUORVEX_FAILING_MALLOC=38:2"};
    expect(run({"--replace", "e.tga", "link.m32"}, failing), 1, listing(t), "Out of memory: link.m32\n");
    EXPECT_EQ(read_bytes(dir / target), m32_file_bytes(t));
    EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"e.tga", "link.m32", target}));
}

// A symbolic link at the texture's name is followed, from the link's own
// folder, and stays; the file it leads to keeps its mode (set-user-ID,
// set-group-ID and sticky bits too) and its owner, also when root replaces
// another user's; another hard link, and a file of the link's name beside
// the run, keep the old texture.
TEST_F(Replacement, KeepsPermissionsAndOwnerAndFollowsALink)
{
    const m32_texture t = gapped_texture();
    const bytes edited = test_pattern(8, 4, 4);
    put("e.tga", tga_with_origin(8, 4, edited, 0x20));
    put_texture("t.m32", t);
    fs::create_directory(dir / "sub");
    const struct {
        const char* link;
        const char* target;
        mode_t mode;
    } cases[] = {{"link.m32", "real/t.m32", 0640}, {"sub/link.m32", "../real/t.m32", 07755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove_all(dir / "real");
        fs::create_directory(dir / "real");
        put_texture("real/t.m32", t);
        const bool can_chown = chown((dir / "real/t.m32").c_str(), 4321, 4322) == 0;
        ASSERT_EQ(chmod((dir / "real/t.m32").c_str(), c.mode), 0);
        fs::remove(dir / c.link);
        fs::create_symlink(c.target, dir / c.link);
        fs::remove(dir / "other.m32");
        fs::create_hard_link(dir / "real/t.m32", dir / "other.m32");
        expect(run({"--replace", "e.tga", c.link}), 0, listing(t) + replacing(0), "");
        EXPECT_EQ(read_bytes(dir / "real/t.m32"), with_pixels(t, 0, edited));
        EXPECT_TRUE(fs::is_symlink(dir / c.link));
        EXPECT_EQ(read_bytes(dir / "other.m32"), m32_file_bytes(t)) << "another hard link keeps the old texture";
        EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t)) << "a file of the link's name beside the run";
        struct stat st;
        ASSERT_EQ(stat((dir / "real/t.m32").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (can_chown) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4322u);
        }
        EXPECT_EQ(names_under(dir / "real"), std::set<std::string>{"t.m32"});
    }
    EXPECT_EQ(names_under(dir / "sub"), std::set<std::string>{"link.m32"});
}

// A write-protected texture, or -o file, is not written by replacing it;
// the texture is only read when the new one goes elsewhere.
TEST_F(Replacement, WriteProtectedFilesStayAsTheyAre)
{
    const m32_texture t = gapped_texture();
    put_texture("t.m32", t);
    put_texture("old.m32", t);
    put("e.tga", tga_with_origin(8, 4, test_pattern(8, 4, 4), 0x20));
    for (const char* name : {"t.m32", "old.m32"})
        ASSERT_EQ(chmod((dir / name).c_str(), 0444), 0);
    expect(run({"--replace", "e.tga", "t.m32"}), 1, listing(t), "File open error: t.m32: Permission denied\n");
    expect(run({"--replace", "e.tga", "-o", "old.m32", "t.m32"}), 1, listing(t),
           "File open error: old.m32: Permission denied\n");
    for (const char* name : {"t.m32", "old.m32"}) {
        EXPECT_EQ(read_bytes(dir / name), m32_file_bytes(t)) << name;
        struct stat st;
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u) << name;
    }
    expect(run({"--replace", "e.tga", "-o", "new.m32", "t.m32"}), 0, listing(t) + replacing(0), "");
    EXPECT_EQ(read_bytes(dir / "new.m32"), with_pixels(t, 0, test_pattern(8, 4, 4)));
    EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"e.tga", "new.m32", "old.m32", "t.m32"}));
}

// The destination's attributes are kept, not the texture's: an existing -o
// file keeps its own mode, a new one gets any new file's, and the replaced
// file's extended attributes and ACL come over.
TEST_F(Replacement, KeepsTheDestinationsAttributes)
{
    const m32_texture t = gapped_texture();
    put_texture("t.m32", t);
    put_texture("old.m32", t);
    put("e.tga", tga_with_origin(8, 4, test_pattern(8, 4, 4), 0x20));
    ASSERT_EQ(chmod((dir / "t.m32").c_str(), 0640), 0);
    ASSERT_EQ(chmod((dir / "old.m32").c_str(), 0604), 0);
    const mode_t mask = umask(0);
    umask(mask);
    const auto mode_of = [&](const char* name) {
        struct stat st;
        return stat((dir / name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    expect(run({"--replace", "e.tga", "-o", "old.m32", "t.m32"}), 0, listing(t) + replacing(0), "");
    expect(run({"--replace", "e.tga", "-o", "new.m32", "t.m32"}), 0, listing(t) + replacing(0), "");
    EXPECT_EQ(mode_of("old.m32"), 0604u);
    EXPECT_EQ(mode_of("new.m32"), 0666u & ~mask);
    EXPECT_EQ(mode_of("t.m32"), 0640u);

    // A user attribute, and an ACL that gives user 1234 read access: a
    // version-2 header, then tag, permissions and id of each entry.
    const char note[] = "kept";
    if (setxattr((dir / "t.m32").c_str(), "user.note", note, sizeof note, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
    const unsigned char acl[] = {2, 0, 0, 0,    1, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 4, 0, 0xD2, 4, 0, 0,
                                 4, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const bool with_acl = setxattr((dir / "t.m32").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    const auto attribute = [&](const char* name) {
        char value[256];
        const ssize_t size = getxattr((dir / "t.m32").c_str(), name, value, sizeof value);
        return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
    };
    const std::string acl_before = attribute("system.posix_acl_access");
    const mode_t mode_before = mode_of("t.m32");
    expect(run({"--replace", "e.tga", "t.m32"}), 0, listing(t) + replacing(0), "");
    EXPECT_EQ(attribute("user.note"), std::string(note, sizeof note));
    if (with_acl) {
        EXPECT_EQ(attribute("system.posix_acl_access"), acl_before);
    }
    EXPECT_EQ(mode_of("t.m32"), mode_before);
}

// A user who may write another user's texture, but cannot give the new
// file its owner, keeps its group when a member of it, and else takes the
// group's and others' access away, so that the change of group gives no one
// access: the run as user 65534, with and without the texture's group.
TEST_F(Replacement, UserWhoCannotKeepTheGroupTakesItsAccessAway)
{
    if (geteuid() != 0 || !std::string(QUORVEX_EMULATOR).empty() ||
        std::system("setpriv --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, a native build and setpriv, to run the program as another user";
    const m32_texture t = gapped_texture();
    put("e.tga", tga_with_origin(8, 4, test_pattern(8, 4, 95), 0x20));
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const struct {
        const char* groups;
        mode_t mode;
        gid_t group;
    } cases[] = {{"--clear-groups", 0600, 65534}, {"--groups=4322", 02666, 4322}};
    for (const auto& c : cases) {
        const fs::path texture = put_texture("t.m32", t);
        ASSERT_EQ(chown(texture.c_str(), 0, 4322), 0);
        ASSERT_EQ(chmod(texture.c_str(), 06666), 0);
        const program_result r = run_program("/usr/bin/setpriv",
                                             {"--reuid=65534", "--regid=65534", c.groups, QUORVEX_EXE, "-q",
                                              "--replace", "e.tga", "t.m32"},
                                             dir.path());
        EXPECT_EQ(r.exit_status, 0) << c.groups << ": " << r.err;
        struct stat st;
        ASSERT_EQ(stat(texture.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << c.groups;
        EXPECT_EQ(st.st_gid, c.group) << c.groups;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.groups;
        EXPECT_EQ(read_bytes(texture), with_pixels(t, 0, test_pattern(8, 4, 95))) << c.groups;
    }
}

// --all finds each image's file with its extension in any case, refuses
// two files for one image before anything is written, and skips nothing
// that stands at a name: a link that leads nowhere is File open error.
TEST_F(Replacement, AllFindsEitherCaseAndSkipsNothing)
{
    const m32_texture t = gapped_texture();
    put_texture("t.m32", t);
    fs::create_directory(dir / "edits");
    const bytes first = test_pattern(8, 4, 50), second = test_pattern(4, 2, 51);
    write_bytes(dir / "edits/t_0.TGA", tga_with_origin(8, 4, first, 0x20));
    write_bytes(dir / "edits/t_2.Tga", tga_with_origin(4, 2, second, 0x20));
    expect(run({"--all", "--replace", "edits", "t.m32"}), 0, listing(t) + replacing(0) + replacing(2), "");
    bytes both = with_pixels(t, 0, first);
    std::copy(second.begin(), second.end(), both.begin() + t.offset[2]);
    EXPECT_EQ(read_bytes(dir / "t.m32"), both);

    put_texture("t.m32", t);
    fs::create_hard_link(dir / "edits/t_2.Tga", dir / "edits/t_2.tGA");
    // One file under two spellings.
    expect(run({"--all", "--replace", "edits", "t.m32"}), 0, listing(t) + replacing(0) + replacing(2), "");
    fs::remove(dir / "edits/t_2.tGA");

    const std::set<std::string> before = [&] {
        put_texture("t.m32", t);
        write_bytes(dir / "edits/t_2.tga", tga_with_origin(4, 2, first, 0x20));
        return names_under(dir.path());
    }();
    expect(run({"--all", "--replace", "edits", "t.m32"}), 1, listing(t), "File open error: edits/t_2.tga and edits/t_2.Tga, two files for one image\n");
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
    // A folder that cannot be looked at, a loop of links, is no syntax error.
    fs::create_symlink("loop", dir / "loop");
    expect(run({"--all", "--replace", "loop", "t.m32"}), 1, listing(t), "File open error: loop/t_0.tga\n");
    fs::remove(dir / "loop");
    fs::remove(dir / "edits/t_2.tga");
    fs::create_symlink("nowhere.tga", dir / "edits/t_5.tga");
    expect(run({"--all", "--replace", "edits", "t.m32"}), 1, listing(t) + replacing(0) + replacing(2) + replacing(5),
           "File open error: edits/t_5.tga: No such file or directory\n");
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
    EXPECT_EQ(names_under(dir.path()).size(), before.size());
}

// Images that share bytes: image 1 is the lower half of image 0's bytes
// (at another width) and image 3 is image 0 again, each more than a block.
// Files that agree on the shared bytes go in; files that disagree there are
// refused, since either could be the edit; an image without a file changes
// with the image it shares bytes with.
TEST_F(Replacement, AllWithOverlappingImagesTakesOnlyFilesThatAgree)
{
    constexpr std::uint16_t W = 160, H = 512;
    m32_texture t = pattern_header();
    t.add_image(0, W, H, test_pattern(W, H, 0));
    t.add_image(2, 2, 2, test_pattern(2, 2, 2));
    t.width[1] = W / 2;
    t.height[1] = H;
    t.offset[1] = t.offset[0] + W * H / 2 * 4;
    t.width[3] = W;
    t.height[3] = H;
    t.offset[3] = t.offset[0];
    const bytes edit = test_pattern(W, H, 60), other = test_pattern(W, H, 61);
    const bytes lower_half(edit.begin() + W * H / 2 * 4, edit.end());
    bytes lower_changed = lower_half;
    lower_changed.back() ^= 1;
    struct file {
        int index;
        std::uint16_t width, height;
        bytes rgba;
    };
    const struct {
        const char* what;
        std::vector<file> files;
        // The files that differ, or none.
        const char* differ;
    } cases[] = {
        {"two that agree", {{0, W, H, edit}, {1, W / 2, H, lower_half}}, nullptr},
        {"two that differ in the last byte", {{0, W, H, edit}, {1, W / 2, H, lower_changed}},
         "edits/t_1.tga and edits/t_0.tga"},
        {"one image, one file", {{1, W / 2, H, lower_half}}, nullptr},
        {"the same bytes, the same file", {{0, W, H, edit}, {3, W, H, edit}}, nullptr},
        {"the same bytes, two files", {{0, W, H, edit}, {3, W, H, other}}, "edits/t_3.tga and edits/t_0.tga"},
        // Each image whose bytes it shares is named.
        {"three, the last one differs", {{0, W, H, edit}, {1, W / 2, H, lower_half}, {3, W, H, other}},
         "edits/t_3.tga and edits/t_0.tga, edits/t_1.tga"},
    };
    for (const auto& c : cases) {
        put_texture("t.m32", t);
        fs::remove_all(dir / "edits");
        fs::create_directory(dir / "edits");
        std::string lines = listing(t);
        bytes expected = m32_file_bytes(t);
        for (const file& f : c.files) {
            write_bytes(dir / ("edits/t_" + std::to_string(f.index) + ".tga"),
                        tga_with_origin(f.width, f.height, f.rgba, 0x20));
            lines += replacing(f.index);
            std::copy(f.rgba.begin(), f.rgba.end(), expected.begin() + t.offset[static_cast<std::size_t>(f.index)]);
        }
        const std::set<std::string> before = names_under(dir.path());
        if (c.differ) {
            expect(run({"--all", "--replace", "edits", "t.m32"}), 1, lines,
                   std::string("Overlapping images differ: ") + c.differ + "\n");
            EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t)) << c.what;
        } else {
            expect(run({"--all", "--replace", "edits", "t.m32"}), 0, lines, "");
            EXPECT_EQ(read_bytes(dir / "t.m32"), expected) << c.what;
        }
        EXPECT_EQ(names_under(dir.path()), before) << c.what;
    }
}

// Names as long as a file name can be: the new file's name is cut short to
// fit beside them.
TEST_F(Replacement, LongestNamesWork)
{
    const m32_texture t = gapped_texture();
    const std::string longest = std::string(251, 'a') + ".m32";
    const std::string stem(248, 'b');
    put_texture(longest, t);
    put_texture(stem + ".m32", t);
    const bytes edited = test_pattern(8, 4, 60);
    put("e.tga", tga_with_origin(8, 4, edited, 0x20));
    fs::create_directory(dir / "edits");
    write_bytes(dir / "edits" / (stem + "_0.tga"), tga_with_origin(8, 4, edited, 0x20));
    expect(run({"--replace", "e.tga", longest}), 0, listing(t) + replacing(0), "");
    EXPECT_EQ(read_bytes(dir / longest), with_pixels(t, 0, edited));
    const std::string other = std::string(251, 'c') + ".bin";
    expect(run({"--replace", "e.tga", "-o", other, stem + ".m32"}), 0, listing(t) + replacing(0), "");
    EXPECT_EQ(read_bytes(dir / other), with_pixels(t, 0, edited));
    expect(run({"--all", "--replace", "edits", stem + ".m32"}), 0, listing(t) + replacing(0), "");
    EXPECT_EQ(read_bytes(dir / (stem + ".m32")), with_pixels(t, 0, edited));
    EXPECT_EQ(names_under(dir.path()),
              (std::set<std::string>{"e.tga", "edits", "edits/" + stem + "_0.tga", longest, other, stem + ".m32"}));
}

// -o naming the texture itself, however it is named, is the replacement in
// place.
TEST_F(Replacement, OutputOntoTheTextureItselfReplacesItInPlace)
{
    const m32_texture t = gapped_texture();
    put("e.tga", tga_with_origin(8, 4, test_pattern(8, 4, 70), 0x20));
    fs::create_symlink("t.m32", dir / "link.m32");
    for (const std::string& output : {std::string("t.m32"), std::string("./t.m32"), utf8_text(dir / "t.m32"),
                                     std::string("link.m32"), std::string("./")}) {
        put_texture("t.m32", t);
        ASSERT_EQ(chmod((dir / "t.m32").c_str(), 0604), 0);
        SCOPED_TRACE(output);
        expect(run({"--replace", "e.tga", "-o", output, "t.m32"}), 0, listing(t) + replacing(0), "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, test_pattern(8, 4, 70))) << output;
        struct stat st;
        ASSERT_EQ(stat((dir / "t.m32").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u) << output;
        EXPECT_TRUE(fs::is_symlink(dir / "link.m32")) << output;
        EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"e.tga", "link.m32", "t.m32"})) << output;
    }
}

// The TGA comes through a FIFO, so that the signal arrives while the new
// file is being written: the run ends by that signal, as it would have,
// after removing the new file.
TEST_F(Replacement, InterruptedRunRemovesTheNewFile)
{
    const m32_texture t = pattern_texture(512, 256, false);
    put("t.m32", t);
    const bytes tga = tga_with_origin(512, 256, test_pattern(512, 256, 6), 0x20);
    const fs::path fifo = dir / "e.tga";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::set<std::string> before = names_under(dir.path());
    const auto ignored_pipe = std::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE and SIGXFSZ, which the program ignores, stop it with status 1
    // when another process sends them.
    for (const int signal : STOPPING_SIGNALS) {
        run_options interrupted;
        interrupted.while_running = [&](int pid) {
            const int fd = open(fifo.c_str(), O_WRONLY);
            const std::size_t half = tga.size() / 2;
            ASSERT_GE(fd, 0);
            EXPECT_EQ(write(fd, tga.data(), half), static_cast<ssize_t>(half));
            kill(pid, signal);
            [[maybe_unused]] const ssize_t rest = write(fd, tga.data() + half, tga.size() - half);
            close(fd);
        };
        const program_result r = run({"--replace", "e.tga", "t.m32"}, interrupted);
        EXPECT_EQ(r.exit_status, signal == SIGPIPE || signal == SIGXFSZ ? 1 : 128 + signal) << signal;
        EXPECT_EQ(names_under(dir.path()), before) << signal;
    }
    std::signal(SIGPIPE, ignored_pipe);
}


// Whether the process ended within the time, seen without reaping it; if
// not, it is killed, so that a run that cannot be stopped fails its test
// instead of hanging it.
bool ends_within(int pid, std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Whether the process waits in the kernel at the named place.
bool waits_in(int pid, const std::string& place)
{
    std::ostringstream path;
    path << "/proc/" << pid << "/wchan";
    std::ifstream wchan(path.str());
    std::string at;
    return std::getline(wchan, at) && at.find(place) != std::string::npos;
}

// The SIGPIPE that its own printing into a pipe without a reader raises
// does not stop a replacement.
TEST_F(Replacement, StandardOutputWithoutAReaderDoesNotStopIt)
{
    const m32_texture t = gapped_texture();
    put_texture("t.m32", t);
    const bytes edited = test_pattern(8, 4, 90);
    put("e.tga", tga_with_origin(8, 4, edited, 0x20));
    const program_result r = run({"--replace", "e.tga", "t.m32"}, streams(stream_mode::abandoned_pipe));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, edited));
}

// A run that waits for its TGA on a FIFO, to be opened or to be read, is
// stopped by a signal there: it ends by that signal, the new file gone.
TEST_F(Replacement, RunWaitingOnAFifoCanBeInterrupted)
{
    const m32_texture t = gapped_texture();
    put_texture("t.m32", t);
    ASSERT_EQ(mkfifo((dir / "e.tga").c_str(), 0600), 0);
    const std::set<std::string> before = names_under(dir.path());
    const bytes tga = tga_with_origin(8, 4, test_pattern(8, 4, 80), 0x20);
    for (const bool opened : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM, SIGQUIT}) {
            int writer = -1;
            bool ended = false;
            run_options waiting;
            waiting.while_running = [&](int pid) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                if (opened) {
                    while ((writer = open((dir / "e.tga").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                           std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    if (writer >= 0) {
                        EXPECT_EQ(write(writer, tga.data(), 20), 20);
                    }
                }
                while (!waits_in(pid, opened ? "pipe_read" : "wait_for_partner") &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                kill(pid, signal);
                ended = ends_within(pid, std::chrono::seconds(5));
            };
            const program_result r = run({"--replace", "e.tga", "t.m32"}, waiting);
            if (writer >= 0)
                close(writer);
            EXPECT_TRUE(ended) << "blocked " << (opened ? "reading" : "opening") << ", signal " << signal;
            EXPECT_EQ(r.exit_status, 128 + signal) << opened << " " << signal;
            EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
            EXPECT_EQ(names_under(dir.path()), before) << opened << " " << signal;
        }
    }
}

// A run that waits for its TGA to be typed at a terminal is stopped by any
// of the signals there, with nothing changed.
TEST_F(Replacement, RunReadingATerminalCanBeInterrupted)
{
    const m32_texture t = gapped_texture();
    put_texture("t.m32", t);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string typed_at = ptsname(terminal);
    const std::set<std::string> before = names_under(dir.path());
    const auto ignored_pipe = std::signal(SIGPIPE, SIG_IGN);
    for (const int signal : STOPPING_SIGNALS) {
        bool ended = false;
        run_options waiting;
        waiting.while_running = [&](int pid) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!waits_in(pid, "wait_woken") && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            kill(pid, signal);
            ended = ends_within(pid, std::chrono::seconds(5));
        };
        const program_result r = run({"--replace", typed_at, "t.m32"}, waiting);
        EXPECT_TRUE(ended) << "signal " << signal;
        EXPECT_EQ(r.exit_status, signal == SIGPIPE || signal == SIGXFSZ ? 1 : 128 + signal) << signal;
        EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t)) << signal;
        EXPECT_EQ(names_under(dir.path()), before) << signal;
    }
    std::signal(SIGPIPE, ignored_pipe);
    close(terminal);
}

// Feeds a FIFO once a reader has opened it, or gives up at the deadline, so
// that a run that never opens it fails the test instead of hanging it.
bool feed_fifo(const fs::path& fifo, const bytes& content, std::chrono::steady_clock::time_point deadline)
{
    int fd = -1;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fcntl(fd, F_SETFL, 0);
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    return written;
}

// Whether the process waits for a lock, as /proc/locks shows its waiters.
bool waits_for_lock(int pid)
{
    std::ifstream locks("/proc/locks");
    std::ostringstream waiter;
    waiter << ' ' << pid << ' ';
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(waiter.str()) != std::string::npos)
            return true;
    }
    return false;
}

// Two replacements of different images of one texture, made to overlap for
// certain: the first holds the texture while it waits for its TGA on a
// FIFO, and the second is seen waiting for the lock before the first is
// fed. Both edits land.
TEST_F(Replacement, TwoRunsAtOnceKeepBothEdits)
{
    const m32_texture t = gapped_texture();
    const fs::path texture = put_texture("t.m32", t);
    for (const char* fifo : {"a.tga", "b.tga"})
        ASSERT_EQ(mkfifo((dir / fifo).c_str(), 0600), 0);
    const bytes first = test_pattern(8, 4, 40), second = test_pattern(4, 2, 41);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto ignored_pipe = std::signal(SIGPIPE, SIG_IGN);
    std::atomic<int> second_pid{0};
    program_result second_run;
    std::thread second_thread;
    run_options overlapping;
    overlapping.while_running = [&](int) {
        // Once the first run reads its TGA, it holds the lock.
        const int fd = [&] {
            int f;
            while ((f = open((dir / "a.tga").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return f;
        }();
        second_thread = std::thread([&] {
            run_options noted;
            noted.while_running = [&](int pid) { second_pid = pid; };
            second_run = run({"--replace", "b.tga", "t.m32", "2"}, noted);
        });
        bool waited = false;
        while (!waited && std::chrono::steady_clock::now() < deadline) {
            waited = second_pid != 0 && waits_for_lock(second_pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(waited) << "the second run did not wait for the first";
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            const bytes tga = tga_with_origin(8, 4, first, 0x20);
            EXPECT_EQ(write(fd, tga.data(), tga.size()), static_cast<ssize_t>(tga.size()));
            close(fd);
        }
    };
    const program_result first_run = run({"--replace", "a.tga", "t.m32", "0"}, overlapping);
    EXPECT_TRUE(feed_fifo(dir / "b.tga", tga_with_origin(4, 2, second, 0x20), deadline));
    second_thread.join();
    std::signal(SIGPIPE, ignored_pipe);
    EXPECT_EQ(first_run.exit_status, 0) << first_run.err;
    EXPECT_EQ(second_run.exit_status, 0) << second_run.err;
    m32_texture both = t;
    std::copy(first.begin(), first.end(), both.body.begin() + (t.offset[0] - 968));
    std::copy(second.begin(), second.end(), both.body.begin() + (t.offset[2] - 968));
    EXPECT_EQ(read_bytes(texture), m32_file_bytes(both));
    EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"a.tga", "b.tga", "t.m32"}));
}

// Another program, one that takes no lock, writes the texture while the
// run waits for its TGA: that program's version stays, and the run says
// it could not put its own in place.
TEST_F(Replacement, TextureRewrittenMeanwhileIsLeftAsTheOtherProgramWroteIt)
{
    const m32_texture t = gapped_texture();
    const fs::path texture = put_texture("t.m32", t);
    ASSERT_EQ(mkfifo((dir / "e.tga").c_str(), 0600), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bytes rewritten = m32_file_bytes(t);
    rewritten.back() ^= 0xFF;
    const auto ignored_pipe = std::signal(SIGPIPE, SIG_IGN);
    for (const bool moved_over : {false, true}) {
        write_bytes(texture, m32_file_bytes(t));
        run_options meanwhile;
        meanwhile.while_running = [&](int) {
            int fd;
            while ((fd = open((dir / "e.tga").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (moved_over) {
                write_bytes(dir / "other", rewritten);
                fs::rename(dir / "other", texture);
            } else {
                // Its own size, so that only the time of the write tells.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                write_bytes(texture, rewritten);
            }
            if (fd >= 0) {
                fcntl(fd, F_SETFL, 0);
                const bytes tga = tga_with_origin(8, 4, test_pattern(8, 4, 7), 0x20);
                EXPECT_EQ(write(fd, tga.data(), tga.size()), static_cast<ssize_t>(tga.size()));
                close(fd);
            }
        };
        expect(run({"--replace", "e.tga", "t.m32"}, meanwhile), 1, listing(t) + replacing(0), "File write error: t.m32\n");
        EXPECT_EQ(read_bytes(texture), rewritten) << moved_over;
        EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"e.tga", "t.m32"})) << moved_over;
    }
    std::signal(SIGPIPE, ignored_pipe);
}
#else

// A symbolic link from the folder, relative to it: made by Windows where it
// can, and under Wine, whose links are silently not made, by the host's ln,
// which Wine starts as it would a program of its own.
bool make_link(const fs::path& folder, const std::string& target, const std::string& link)
{
    std::error_code ignored;
    fs::create_symlink(utf8_path(target), folder / utf8_path(link), ignored);
    if (fs::exists(folder / utf8_path(link)))
        return true;
    std::wstring line = L"ln -s " + utf8_path(target).wstring() + L" " + utf8_path(link).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\ln", line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Wine does not wait for a host program: the link is looked for until
    // it comes.
    for (int tries = 0; tries < 100; ++tries) {
        if (fs::exists(folder / utf8_path(link)))
            return true;
        Sleep(50);
    }
    return false;
}

// A texture reached through a symbolic link: the file it leads to is
// replaced, from the link's own folder, and the link stays.
TEST_F(Replacement, FollowsALinkOnWindows)
{
    const m32_texture t = gapped_texture();
    const bytes edited = test_pattern(8, 4, 4);
    put("e.tga", tga_with_origin(8, 4, edited, 0x20));
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "sub");
    put_texture("real/t.m32", t);
    if (!make_link(dir / "sub", "../real/t.m32", "link.m32"))
        GTEST_SKIP() << "no symbolic link can be made here";
    expect(run({"--replace", "e.tga", "sub/link.m32"}), 0, listing(t) + replacing(0), "");
    EXPECT_EQ(read_bytes(dir / "real/t.m32"), with_pixels(t, 0, edited)) << "the file the link leads to";
    EXPECT_EQ(read_bytes(dir / "sub/link.m32"), with_pixels(t, 0, edited));
    EXPECT_EQ(names_under(dir / "real"), std::set<std::string>{"t.m32"});
    EXPECT_EQ(names_under(dir / "sub"), std::set<std::string>{"link.m32"});
}

// A read-only texture, or -o file, is not replaced and stays read-only; a
// hidden texture stays hidden.
TEST_F(Replacement, KeepsWindowsAttributes)
{
    const m32_texture t = gapped_texture();
    const bytes edited = test_pattern(8, 4, 4);
    put("e.tga", tga_with_origin(8, 4, edited, 0x20));
    put_texture("t.m32", t);
    put_texture("old.m32", t);
    const auto attributes = [this](const char* name) { return GetFileAttributesW((dir / name).c_str()); };
    for (const char* name : {"t.m32", "old.m32"})
        ASSERT_TRUE(SetFileAttributesW((dir / name).c_str(), FILE_ATTRIBUTE_READONLY));
    expect(run({"--replace", "e.tga", "t.m32"}), 1, listing(t), "File open error: t.m32: Permission denied\n");
    expect(run({"--replace", "e.tga", "-o", "old.m32", "t.m32"}), 1, listing(t),
           "File open error: old.m32: Permission denied\n");
    for (const char* name : {"t.m32", "old.m32"}) {
        EXPECT_EQ(read_bytes(dir / name), m32_file_bytes(t)) << name;
        EXPECT_TRUE(attributes(name) & FILE_ATTRIBUTE_READONLY) << name;
        ASSERT_TRUE(SetFileAttributesW((dir / name).c_str(), FILE_ATTRIBUTE_NORMAL));
    }
    EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"e.tga", "old.m32", "t.m32"}));

    ASSERT_TRUE(SetFileAttributesW((dir / "t.m32").c_str(), FILE_ATTRIBUTE_HIDDEN));
    const bool hides = attributes("t.m32") & FILE_ATTRIBUTE_HIDDEN;
    expect(run({"--replace", "e.tga", "t.m32"}), 0, listing(t) + replacing(0), "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, edited));
    if (hides) {
        EXPECT_TRUE(attributes("t.m32") & FILE_ATTRIBUTE_HIDDEN);
    }
}
#endif

} // namespace

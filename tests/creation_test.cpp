// --create: a new texture from image files, its header from --header's JSON
// and --set, the images end to end after it; and --header on a texture
// that exists. The round trip of --json, --all and --create gives the
// texture back byte for byte.
#include "conversion_fixture.h"
#include "mip_model.h"
#include "png_file_writer.h"
#include "tga_file_writer.h"

#include <csignal>
#include <cstring>

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

constexpr std::size_t HEADER_BYTES = 968;

// Every kind of field at its edges, a text of 127 bytes among them, images
// laid end to end.
m32_texture edge_texture()
{
    m32_texture t = awkward_fields();
    t.name = std::string(127, 'n');
    t.add_image(0, 5, 3, test_pattern(5, 3, 1));
    t.add_image(1, 2, 1, test_pattern(2, 1, 2));
    t.add_image(7, 1, 4, test_pattern(1, 4, 7));
    return t;
}

// A new texture as --create writes it: version 4 and the name, zeros
// elsewhere, and the images end to end.
m32_texture created(const std::string& name, const std::vector<std::pair<int, bytes>>& images,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes)
{
    m32_texture t;
    t.version = 4;
    t.name = name;
    for (std::size_t i = 0; i < images.size(); ++i)
        t.add_image(images[i].first, sizes[i].first, sizes[i].second, images[i].second);
    return t;
}

class Creation : public Conversion {
protected:
    // --json of the texture, into name.
    void json_of(const std::string& texture, const std::string& name)
    {
        const program_result r = run({"--json", texture});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        write_bytes(dir / name, bytes(r.out.begin(), r.out.end()));
    }

    // A file that the run may change: not checked as an input.
    void put_changing(const std::string& name, const bytes& data) { write_bytes(dir / name, data); }
};

TEST_F(Creation, JsonAndTheExportGiveTheTextureBack)
{
    const m32_texture t = edge_texture();
    put("t.m32", t);
    json_of("t.m32", "t.json");
    for (const char* format : {"tga", "png"}) {
        SCOPED_TRACE(format);
        fs::remove_all(dir / "export");
        fs::create_directories(dir / "export");
        fs::create_directories(dir / "new");
        expect(run({"-q", "--all", "-f", format, "-o", "export/", "t.m32"}), 0, "", "");
        expect(run({"-q", "--all", "--create", "new/t.m32", "--header", "t.json", "-y", "export"}), 0, "", "");
        EXPECT_EQ(read_bytes(dir / "new/t.m32"), m32_file_bytes(t));
    }
    // Laid out otherwise, the images come back end to end.
    m32_texture gapped = t;
    gapped.body.insert(gapped.body.begin(), 16, 0xEE);
    for (const std::size_t slot : {0u, 1u, 7u})
        gapped.offset[slot] += 16;
    fs::create_directories(dir / "g");
    put("g/t.m32", gapped);
    fs::remove_all(dir / "export");
    fs::create_directories(dir / "export");
    expect(run({"-q", "--all", "-o", "export/", "g/t.m32"}), 0, "", "");
    expect(run({"-q", "--all", "--create", "new/t.m32", "--header", "t.json", "-y", "export"}), 0, "", "");
    EXPECT_EQ(read_bytes(dir / "new/t.m32"), m32_file_bytes(t));
}

TEST_F(Creation, OneImageWithItsChainAndTheFieldsGiven)
{
    const bytes pixels = test_pattern(5, 3, 4);
    tga_form bottom_up_rle;
    bottom_up_rle.image_type = 10;
    bottom_up_rle.depth = 24;
    bottom_up_rle.descriptor = 0;
    bytes opaque = pixels;
    for (std::size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    put("wall.tga", tga_file_bytes(5, 3, opaque, bottom_up_rle));
    m32_texture want = created("wall", {{0, opaque}}, {{5, 3}});
    want.flags = 7;
    want.scale_x = 1;
    want.scale_y = 1;
    expect(run({"--create", "w.m32", "--set", "name=wall", "--set=flags=7", "--set", "scale_x=1", "--set", "scale_y=1",
                "wall.tga"}),
           0, listing(want) + "Writing the image at index 0\n", "");
    EXPECT_EQ(read_bytes(dir / "w.m32"), m32_file_bytes(want));

    // The chain to 1 x 1 in the slots after it, from a PNG.
    png_form rgba;
    rgba.colour_type = 6;
    rgba.depth = 8;
    std::vector<std::uint16_t> samples(pixels.begin(), pixels.end());
    put("wall.png", png_file_bytes(5, 3, samples, rgba));
    const bytes level_1 = model_mip_level(pixels, 5, 3, false);
    const bytes level_2 = model_mip_level(level_1, 2, 1, false);
    const m32_texture chained = created("", {{0, pixels}, {1, level_1}, {2, level_2}}, {{5, 3}, {2, 1}, {1, 1}});
    expect(run({"--create", "c.m32", "--mips", "wall.png"}),
           0,
           listing(chained) + "Writing the image at index 0\nBuilding the image at index 1\n"
                              "Building the image at index 2\n",
           "");
    EXPECT_EQ(read_bytes(dir / "c.m32"), m32_file_bytes(chained));
}

// A chain longer than the slots: 16 levels, and the line that says where it
// stops.
TEST_F(Creation, AChainLongerThanTheSlotsStopsWithALine)
{
    png_form grey;
    grey.colour_type = 0;
    put("long.png", png_file_bytes(1u << 17, 1, std::vector<std::uint16_t>(1u << 17, 9), grey));
    const program_result r = run({"--create", "l.m32", "--mips", "long.png"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string tail = platform_text("Building the image at index 15\nThe mip chain ends at the image at index "
                                           "15, 4x1: no free slot follows it\n");
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    const bytes made = read_bytes(dir / "l.m32");
    ASSERT_GE(made.size(), HEADER_BYTES);
    std::uint64_t end = HEADER_BYTES;
    for (std::size_t slot = 0; slot < 16; ++slot) {
        const std::uint32_t width = (1u << 17) >> slot;
        EXPECT_EQ(made[516 + 4 * slot] | made[517 + 4 * slot] << 8 | made[518 + 4 * slot] << 16, width) << slot;
        end += std::uint64_t{width} * 4;
    }
    EXPECT_EQ(made.size(), end);
}

TEST_F(Creation, RefusalsLeaveNoFile)
{
    put("e.tga", tga_file_bytes(2, 2, test_pattern(2, 2, 3), tga_form{}));
    put("empty.tga", tga_file_bytes(0, 2, {}, tga_form{}));
    const std::string note = "not an image, only some words in a file\n";
    put("note.txt", bytes(note.begin(), note.end()));
    put_changing("old.m32", bytes{1, 2, 3});
    fs::create_directories(dir / "none");
    put("bad.json", bytes{'{', '"', 'x', '"', ':', '1', '}'});
    const struct {
        strings args;
        std::string err;
    } cases[] = {
        {{"--create", "old.m32", "e.tga"}, "File exists: old.m32 (give -y to write over it)\n"},
        {{"--create", "n.m32", "missing.tga"}, "File open error: missing.tga: No such file or directory\n"},
        {{"--create", "n.m32", "note.txt"}, "Unsupported TGA file: note.txt\n"},
        {{"--create", "n.m32", "empty.tga"}, "Wrong image size: empty.tga is 0x2, an image of no pixels\n"},
        {{"--create", "n.m32", "--all", "none"}, "Nothing to replace: no file in none for an image\n"},
        {{"--create", "n.m32", "--header", "bad.json", "e.tga"}, "Unknown field: bad.json: x\n"},
        {{"--create", "n.m32", "--set", "flags=x", "e.tga"}, "Wrong field value: flags=x\n"},
        {{"--create", "n.tga", "e.tga"}, "Wrong filename\n"},
        {{"--create", "n.m32", "--all", "--mips", "none"}, syntax},
        {{"--create", "n.m32", "-o", "x.m32", "e.tga"}, syntax},
        {{"--create", "n.m32", "--resize", "e.tga"}, syntax},
        {{"--create", "n.m32", "--srgb", "e.tga"}, syntax},
        {{"--create", "n.m32", "e.tga", "0"}, syntax},
        {{"--create", "n.m32"}, syntax},
        {{"-y", "old.m32"}, syntax},
        {{"--all", "--create", "n.m32", "e.tga"}, syntax},
    };
    const std::set<std::string> before = names_under(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const program_result r = run(c.args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, platform_text(c.err));
        EXPECT_EQ(names_under(dir.path()), before);
    }
    EXPECT_EQ(read_bytes(dir / "old.m32"), (bytes{1, 2, 3}));
    // Asked, it writes over the file.
    expect(run({"-q", "--create", "old.m32", "-y", "e.tga"}), 0, "", "");
    EXPECT_EQ(read_bytes(dir / "old.m32"), m32_file_bytes(created("", {{0, test_pattern(2, 2, 3)}}, {{2, 2}})));
}

class HeaderFile : public Creation {};

TEST_F(HeaderFile, EditsTheFieldsItGivesAndNothingElse)
{
    m32_texture t = pattern_texture(4, 2, true);
    t.extra.fill(0xA5);
    t.body.insert(t.body.end(), {1, 2, 3});
    put_changing("t.m32", m32_file_bytes(t));
    const std::string json = R"({"name": "brick", "scale_x": 0.5, "dt_v": "0x7f800000", "animname": {"hex": ")" +
                             std::string(2, '4') + std::string(254, '0') + R"("}, "images": [{"index": 9}],
                                 "extra": ")" + std::string(144, 'f') + R"(", "flags": 3})";
    put("h.json", bytes(json.begin(), json.end()));
    expect(run({"--header", "h.json", "--set", "flags=9", "t.m32"}), 0, "", "");
    m32_texture want = t;
    want.name = "brick";
    want.scale_x = 0.5f;
    want.dt_v = float_from_bits(0x7f800000);
    want.animname = "D";
    want.extra.fill(0xFF);
    want.flags = 9;
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(want));
}

TEST_F(HeaderFile, RefusesByNameBeforeAnythingIsWritten)
{
    put("t.m32", pattern_texture(4, 2, false));
    const struct {
        const char* json;
        const char* err;
    } cases[] = {
        {R"({"colour": 1})", "Unknown field: h.json: colour\n"},
        {R"({"width": 1})", "Unknown field: h.json: width\n"},
        {R"({"flags": 2147483648})", "Wrong field value: h.json: flags=2147483648\n"},
        {R"({"flags": 1.5})", "Wrong field value: h.json: flags=1.5\n"},
        {R"({"flags": "1"})", "Wrong field value: h.json: flags=1\n"},
        {R"({"scale_x": 1e39})", "Wrong field value: h.json: scale_x=1e39\n"},
        {R"({"scale_x": "1.5"})", "Wrong field value: h.json: scale_x=1.5\n"},
        {R"({"scale_x": null})", "Wrong field value: h.json: scale_x=null\n"},
        {R"({"name": 5})", "Wrong field value: h.json: name=5\n"},
        {R"({"name": {"hex": "00"}})", "Wrong field value: h.json: name\n"},
        {R"({"name": {"text": "a"}})", "Wrong field value: h.json: name\n"},
        {R"({"name": ["a"]})", "Wrong field value: h.json: name\n"},
        {R"({"extra": "00"})", "Wrong field value: h.json: extra=00\n"},
        {R"({"name": "a", "name": "b"})", "Wrong header file: h.json: name given twice\n"},
        {R"([])", "Wrong header file: h.json: not a JSON object\n"},
        {R"("name")", "Wrong header file: h.json: not a JSON object\n"},
        {R"({"name": "a"} {})",
         "Wrong header file: h.json: parse error at line 1, column 15: syntax error while parsing value - unexpected "
         "'{'; expected end of input\n"},
        {"", "Wrong header file: h.json: parse error at line 1, column 1: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal\n"},
    };
    const bytes texture = read_bytes(dir / "t.m32");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        put("h.json", bytes(c.json, c.json + std::strlen(c.json)));
        const std::set<std::string> before = names_under(dir.path());
        expect(run({"--header", "h.json", "t.m32"}), 1, "", c.err);
        EXPECT_EQ(read_bytes(dir / "t.m32"), texture);
        EXPECT_EQ(names_under(dir.path()), before);
    }
    expect(run({"--header", "missing.json", "t.m32"}), 1, "",
           "File open error: missing.json: No such file or directory\n");
    for (const strings& args : {strings{"--header", "h.json", "--all", "t.m32"}, strings{"--header", "h.json", "--json", "t.m32"},
                                strings{"--header", "h.json", "t.m32", "0"}})
        expect(run(args), 1, "", syntax);
}

#ifndef _WIN32
// A flush of the new file that fails is a write error: what was there stays
// whole, and the new file goes.
TEST_F(HeaderFile, FailedFlushIsAWriteErrorAndLeavesNothing)
{
    const std::string shim = COMMIT_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = pattern_texture(4, 2, false);
    put("t.m32", t);
    put("e.tga", tga_file_bytes(2, 2, test_pattern(2, 2, 3), tga_form{}));
    const std::set<std::string> before = names_under(dir.path());
    run_options failing_sync;
    failing_sync.preload = shim;
    failing_sync.environment = {"COMMIT_SHIM=fsync-fails"};
    expect(run({"--set", "name=x", "t.m32"}, failing_sync), 1, "", "File write error: t.m32\n");
    expect(run({"-q", "--create", "n.m32", "e.tga"}, failing_sync), 1, "", "File write error: n.m32\n");
    EXPECT_EQ(names_under(dir.path()), before);
}

// Every signal inside the flush of the new file leaves what was there,
// and just after the move the new texture; nothing is left beside it.
TEST_F(HeaderFile, SignalsAroundTheMoveIntoPlace)
{
    const std::string shim = COMMIT_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = pattern_texture(4, 2, false);
    put("e.tga", tga_file_bytes(2, 2, test_pattern(2, 2, 3), tga_form{}));
    m32_texture named = t;
    named.name = "x";
    const bytes made = m32_file_bytes(created("", {{0, test_pattern(2, 2, 3)}}, {{2, 2}}));
    for (const bool moved : {false, true})
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE((moved ? "after the move, signal " : "in the flush, signal ") + std::to_string(signal));
            fs::remove(dir / "n.m32");
            put_changing("t.m32", m32_file_bytes(t));
            const std::set<std::string> before = names_under(dir.path());
            run_options at_commit;
            at_commit.preload = shim;
            at_commit.environment = {std::string("COMMIT_SHIM=") + (moved ? "signal-after-rename:" : "signal-in-fsync:") +
                                     std::to_string(signal)};
            EXPECT_EQ(run({"--set", "name=x", "t.m32"}, at_commit).exit_status, 128 + signal);
            EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(moved ? named : t));
            EXPECT_EQ(names_under(dir.path()), before);
            EXPECT_EQ(run({"-q", "--create", "n.m32", "e.tga"}, at_commit).exit_status, 128 + signal);
            EXPECT_EQ(exists("n.m32"), moved);
            if (moved) {
                EXPECT_EQ(read_bytes(dir / "n.m32"), made);
            }
        }
}
#endif

} // namespace

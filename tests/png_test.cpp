// PNG both ways: images out as PNG (-f png, or an -o name ending in .png),
// and PNG edits back in, told from TGA by the signature. The files are
// checked byte by byte where the format fixes them, and decoded by Pillow
// and ImageMagick, independent decoders, where they are installed.
#include "conversion_fixture.h"
#include "png_chunks.h"

#include <array>
#include <cstdlib>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

bool succeeds(const std::string& command)
{
#ifdef _WIN32
    (void)command;
    return false;
#else
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

bool have_pillow()
{
    return succeeds("/usr/bin/python3 -c 'import PIL.Image'");
}

bool have_imagemagick()
{
    return succeeds("convert -version | grep -q ImageMagick");
}

// The RGBA bytes that Pillow decodes the file to.
bytes pillow_rgba(const fs::path& png)
{
    const fs::path raw = png.string() + ".raw";
    const std::string command = "/usr/bin/python3 -c 'import sys, PIL.Image; open(sys.argv[2], \"wb\").write("
                                "PIL.Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' '" +
                                png.string() + "' '" + raw.string() + "'";
    return succeeds(command) ? read_bytes(raw) : bytes{};
}

class Png : public Conversion {
protected:
    fs::path put_texture(const std::string& name, const m32_texture& t)
    {
        write_bytes(dir / name, m32_file_bytes(t));
        return dir / name;
    }

    // Runs a shell command in the test's folder.
    bool shell(const std::string& command) { return succeeds("cd '" + dir.path().string() + "' && " + command); }
};

// A PNG of colour type 6, 8 bits, not interlaced, the image's bytes, for
// -f png and for an -o name ending in .png in any case; -f wins over the
// name. The listing and the saving lines are the TGA's.
TEST_F(Png, OutNamesAndFormats)
{
    const m32_texture t = pattern_texture(37, 11, true);
    put("t.m32", t);
    fs::create_directory(dir / "out");
    const struct {
        strings args;
        std::vector<std::pair<std::string, int>> outputs;
        bool png;
    } cases[] = {
        {{"-f", "png", "t.m32"}, {{"t.png", 0}}, true},
        {{"--format", "png", "t.m32", "2"}, {{"t.png", 2}}, true},
        {{"-o", "x.png", "t.m32"}, {{"x.png", 0}}, true},
        {{"-o", "X.PNG", "t.m32", "1"}, {{"X.PNG", 1}}, true},
        {{"-o", "x.pNg", "t.m32"}, {{"x.pNg", 0}}, true},
        {{"-f", "tga", "-o", "tga.png", "t.m32"}, {{"tga.png", 0}}, false},
        {{"-f", "png", "-o", "image.bin", "t.m32"}, {{"image.bin", 0}}, true},
        {{"-f", "png", "-o", "out", "t.m32"}, {{"out/t.png", 0}}, true},
        {{"--all", "-f", "png", "-o", "out/", "t.m32"}, {{"out/t_0.png", 0}, {"out/t_1.png", 1}, {"out/t_5.png", 5}}, true},
        {{"--all", "-o", "out", "-f", "png", "t.m32"}, {{"out/t_0.png", 0}, {"out/t_3.png", 3}}, true},
    };
    const bool pillow = have_pillow();
    for (const auto& c : cases) {
        const program_result r = run(c.args);
        EXPECT_EQ(r.exit_status, 0) << c.args[0] << " " << r.err;
        const std::string listed = platform_text(listing(t));
        EXPECT_EQ(r.out.substr(0, listed.size()), listed);
        for (const auto& [name, index] : c.outputs) {
            EXPECT_NE(r.out.find(platform_text(saving(index))), std::string::npos) << name;
            const bytes file = read_bytes(dir / name);
            if (!c.png) {
                EXPECT_EQ(file, tga_of(t, index)) << name;
                continue;
            }
            ASSERT_GT(file.size(), 33u) << name;
            EXPECT_EQ(bytes(file.begin(), file.begin() + 8), PNG_FILE_SIGNATURE) << name;
            EXPECT_EQ(u32be_at(file, 16), t.width[index]) << name;
            EXPECT_EQ(u32be_at(file, 20), t.height[index]) << name;
            // 8 bits, colour type 6, compression, filter and interlace 0.
            EXPECT_EQ(bytes(file.begin() + 24, file.begin() + 29), (bytes{8, 6, 0, 0, 0})) << name;
            EXPECT_EQ(bytes(file.end() - 12, file.end()), chunk("IEND", {})) << name;
            if (pillow) {
                EXPECT_EQ(pillow_rgba(dir / name), t.pixels(index)) << name;
            }
        }
    }
    if (!pillow)
        GTEST_SKIP() << "the files' pixels need Pillow (Debian: python3-pil) to be checked";
}

// Images of several strips of compressed data, which the threads compress
// apart: every decoder installed reads each as one stream, to the image's
// bytes. Noise does not compress: its strips are coded blocks larger than
// the strips themselves, one strip or many, whatever the threads.
TEST_F(Png, OutOfSeveralStripsDecodesInEveryDecoder)
{
    std::mt19937 random(11);
    const auto noise = [&](std::uint32_t width, std::uint32_t height) {
        bytes out(std::size_t{width} * height * 4);
        for (unsigned char& b : out)
            b = static_cast<unsigned char>(random());
        return out;
    };
    // Flat rows, whose piece of compressed data is small, then noise past a
    // strip, whose piece is 64 KiB or more.
    bytes flat_then_noise = noise(512, 200);
    std::fill(flat_then_noise.begin(), flat_then_noise.begin() + 512 * 40 * 4, 0x33);
    // Paeth's ties where left and above differ: 128 + x - y.
    bytes gradient(std::size_t{300} * 200 * 4);
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x)
            for (unsigned k = 0; k < 4; ++k)
                gradient[(std::size_t{y} * 300 + x) * 4 + k] = static_cast<unsigned char>(128 + x - y + k);
    const struct {
        const char* what;
        std::uint32_t width, height;
        bytes pixels;
    } cases[] = {
        {"a pattern", 640, 480, test_pattern(640, 480, 3)},
        {"flat rows, then noise past a strip", 512, 200, flat_then_noise},
        {"a gradient of Paeth's ties", 300, 200, gradient},
        {"noise of one strip's filtered rows and a little", 256, 256, noise(256, 256)},
        {"noise of many strips", 1024, 700, noise(1024, 700)},
    };
    const bool pillow = have_pillow(), magick = have_imagemagick(), ffmpeg = succeeds("ffmpeg -version");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m32_texture t = pattern_header();
        t.add_image(0, c.width, c.height, c.pixels);
        put_texture("t.m32", t);
        expect(run({"-q", "-f", "png", "t.m32"}), 0, "", "");
        if (pillow) {
            EXPECT_EQ(pillow_rgba(dir / "t.png"), c.pixels);
        }
        if (magick) {
            ASSERT_TRUE(shell("convert t.png -depth 8 rgba:magick.raw"));
            EXPECT_EQ(read_bytes(dir / "magick.raw"), c.pixels);
        }
        if (ffmpeg) {
            ASSERT_TRUE(shell("ffmpeg -v error -y -i t.png -f rawvideo -pix_fmt rgba ffmpeg.raw"));
            EXPECT_EQ(read_bytes(dir / "ffmpeg.raw"), c.pixels);
        }
    }
    if (!pillow || !magick || !ffmpeg)
        GTEST_SKIP() << "Pillow, ImageMagick and ffmpeg (Debian: python3-pil, imagemagick, ffmpeg) decode the file";
}

// An unknown format, -f twice, -f without its value, and -f on the way
// back: the syntax line, and nothing written.
TEST_F(Png, OutCommandLineRefusals)
{
    put("t.m32", pattern_texture(4, 4, false));
    const std::set<std::string> before = names_under(dir.path());
    for (const strings& args : {strings{"-f", "gif", "t.m32"}, strings{"-f", "PNG", "t.m32"},
                                strings{"-f", "png", "-f", "png", "t.m32"}, strings{"t.m32", "-f"},
                                strings{"--format", "t.m32"}, strings{"-f", "png", "--replace", "e.png", "t.m32"}}) {
        expect(run(args), 1, "", syntax);
        EXPECT_EQ(names_under(dir.path()), before) << args[0] << " " << args[1];
    }
}

// As for TGA: an image without pixels is listed and saves nothing; a
// texture cut inside the image is a read error; the input itself, or a
// link to it, is never the output.
TEST_F(Png, OutCasesAsForTga)
{
    m32_texture empty = pattern_header();
    empty.add_image(0, 0, 4, {});
    put("empty.m32", empty);
    expect(run({"-f", "png", "empty.m32"}), 0, listing(empty), "");
    EXPECT_FALSE(exists("empty.png"));

    const m32_texture t = pattern_texture(8, 8, false);
    bytes cut = m32_file_bytes(t);
    cut.resize(cut.size() - 5);
    put("cut.m32", cut);
    write_bytes(dir / "cut.png", bytes(100, 'x'));
    expect(run({"-q", "-f", "png", "cut.m32"}), 1, "", "File read error\n");
    // Begun only once every pixel is there: the file is left empty.
    EXPECT_TRUE(read_bytes(dir / "cut.png").empty());

    put("t.m32", t);
    expect(run({"-q", "-f", "png", "-o", "t.m32", "t.m32"}), 1, "", "File open error\n");
#ifndef _WIN32
    fs::create_symlink("t.m32", dir / "link.png");
    expect(run({"-q", "-o", "link.png", "t.m32"}), 1, "", "File open error\n");
#endif
    expect(run({"-q", "-f", "png", "t.m32"}), 0, "", "");
}

// --replace tells a PNG by its signature: a PNG named e.tga, a TGA named
// e.png and a PNG named E.PNG all go in; --all takes _<index>.png and
// .PNG beside .tga, and refuses two files for one image.
TEST_F(Png, BackRecognisedBySignature)
{
    m32_texture t = pattern_texture(8, 4, true);
    put_texture("t.m32", t);
    put_texture("source.m32", t);
    expect(run({"-q", "-f", "png", "-o", "made.png", "source.m32"}), 0, "", "");
    const bytes png = read_bytes(dir / "made.png");
    write_bytes(dir / "e.tga", png);
    write_bytes(dir / "E.PNG", png);
    write_bytes(dir / "t.png", tga_of(t, 0));
    for (const char* name : {"e.tga", "E.PNG", "t.png"}) {
        expect(run({"-q", "--replace", name, "t.m32"}), 0, "", "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t)) << name;
    }

    fs::create_directory(dir / "edits");
    const bytes level_1 = test_pattern(4, 2, 9), level_2 = test_pattern(2, 1, 10);
    bytes changed_bytes = with_pixels(t, 1, level_1);
    std::copy(level_2.begin(), level_2.end(), changed_bytes.begin() + t.offset[2]);
    write_bytes(dir / "c.m32", changed_bytes);
    expect(run({"-q", "--all", "-f", "png", "-o", "edits", "c.m32"}), 0, "", "");
    fs::rename(dir / "edits/c_1.png", dir / "edits/t_1.PNG");
    fs::rename(dir / "edits/c_2.png", dir / "edits/t_2.png");
    expect(run({"--all", "--replace", "edits", "t.m32"}), 0, listing(t) + replacing(1) + replacing(2), "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), changed_bytes);
    write_bytes(dir / "edits/t_2.tga", tga_of(t, 2));
    expect(run({"-q", "--all", "--replace", "edits", "t.m32"}), 1, "",
           "File open error: edits/t_2.tga and edits/t_2.png, two files for one image\n");
    EXPECT_EQ(read_bytes(dir / "t.m32"), changed_bytes);
}

// Every image out as PNG and back gives the texture byte for byte, with
// --resize too.
TEST_F(Png, RoundTripGivesTheSameBytes)
{
    m32_texture t = pattern_texture(16, 8, true);
    t.body.insert(t.body.end(), {'e', 'n', 'd'});
    put_texture("t.m32", t);
    const bytes before = read_bytes(dir / "t.m32");
    fs::create_directory(dir / "out");
    expect(run({"-q", "--all", "-f", "png", "-o", "out/", "t.m32"}), 0, "", "");
    expect(run({"-q", "--all", "--replace", "out/", "t.m32"}), 0, "", "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), before);
    expect(run({"-q", "--replace", "out/t_0.png", "--resize", "t.m32"}), 0, "", "");
    EXPECT_EQ(read_bytes(dir / "t.m32"), before);
}

// The bad files, each refused with the texture and its folder as they were:
// cut short anywhere, a size that does not match, and what is not a PNG
// Quorvex reads.
TEST_F(Png, BackRefusesBadFiles)
{
    const m32_texture t = pattern_texture(8, 4, false);
    put_texture("source.m32", t);
    expect(run({"-q", "-f", "png", "-o", "good.png", "source.m32"}), 0, "", "");
    const bytes good = read_bytes(dir / "good.png");
    const std::map<std::string, std::size_t> at = chunks_of(good);
    ASSERT_TRUE(at.count("IHDR") && at.count("IDAT") && at.count("IEND"));
    const std::size_t idat = at.at("IDAT");
    const bytes rest(good.begin() + static_cast<long>(at.at("IHDR") + 25), good.end());
    bytes bad_crc = good;
    bad_crc[29] ^= 1;
    const bytes idat_and_end(good.begin() + static_cast<long>(idat), good.end());
    const struct {
        const char* name;
        bytes file;
        std::string err;
    } cases[] = {
        {"signature.png", PNG_FILE_SIGNATURE, "File read error"},
        {"in-ihdr.png", bytes(good.begin(), good.begin() + 20), "File read error"},
        {"in-idat.png", bytes(good.begin(), good.begin() + static_cast<long>(idat + 12)), "File read error"},
        {"no-end.png", bytes(good.begin(), good.begin() + static_cast<long>(at.at("IEND"))), "File read error"},
        {"small.png", joined_bytes({PNG_FILE_SIGNATURE, ihdr(4, 4), idat_and_end}), "Wrong image size"},
        {"critical.png", joined_bytes({PNG_FILE_SIGNATURE, ihdr(8, 4), chunk("ZZZZ", {1, 2}), idat_and_end}),
         "Unsupported PNG file"},
        {"depth.png", joined_bytes({PNG_FILE_SIGNATURE, ihdr(8, 4, 3, 6), idat_and_end}), "Unsupported PNG file"},
        {"colour.png", joined_bytes({PNG_FILE_SIGNATURE, ihdr(8, 4, 8, 5), idat_and_end}), "Unsupported PNG file"},
        {"interlace.png", joined_bytes({PNG_FILE_SIGNATURE, ihdr(8, 4, 8, 6, 2), idat_and_end}), "Unsupported PNG file"},
    };
    for (const auto& c : cases)
        write_bytes(dir / c.name, c.file);
    put_texture("t.m32", t);
    const bytes before = read_bytes(dir / "t.m32");
    const std::set<std::string> names = names_under(dir.path());
    for (const auto& c : cases) {
        const program_result r = run({"-q", "--replace", c.name, "t.m32"});
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err.substr(0, c.err.size() + 2), c.err + ": ") << c.name;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name;
        EXPECT_EQ(read_bytes(dir / "t.m32"), before) << c.name;
        EXPECT_EQ(names_under(dir.path()), names) << c.name;
    }
    // A damaged checksum, and a palette image without its palette: damage.
    write_bytes(dir / "crc.png", bad_crc);
    write_bytes(dir / "no-plte.png", joined_bytes({PNG_FILE_SIGNATURE, ihdr(8, 4, 8, 3), idat_and_end}));
    for (const char* name : {"crc.png", "no-plte.png"}) {
        const program_result r = run({"-q", "--replace", name, "t.m32"});
        EXPECT_EQ(r.exit_status, 1) << name;
        EXPECT_EQ(r.err, platform_text("File read error: " + std::string(name) + "\n"));
        EXPECT_EQ(read_bytes(dir / "t.m32"), before) << name;
    }
    EXPECT_EQ(run({"-q", "--replace", "small.png", "t.m32"}).err,
              platform_text("Wrong image size: small.png is 4x4, the image at index 0 is 8x4 (give --resize to change the size)\n"));
}

// An editor's file, a bit of its image data flipped and the chunk's CRC
// made right, as damage on a disk or in a transfer may leave it: it goes in
// with the editor's pixels, or is refused as damage with the texture as it
// was.
TEST_F(Png, BackFlippedBitsOfAnEditorsFile)
{
    if (!have_pillow())
        GTEST_SKIP() << "needs Pillow (Debian: python3-pil)";
    constexpr std::uint32_t W = 64, H = 64;
    m32_texture t = pattern_header();
    t.add_image(0, W, H, test_pattern(W, H, 0));
    const bytes edited = test_pattern(W, H, 8);
    write_bytes(dir / "edited.raw", edited);
    ASSERT_TRUE(shell("/usr/bin/python3 -c 'import PIL.Image as I; I.frombytes(\"RGBA\", (64, 64), "
                      "open(\"edited.raw\", \"rb\").read()).save(\"pillow.png\")'"));
    const bytes file = read_bytes(dir / "pillow.png");
    std::vector<bytes> chunks = split_chunks(file);
    std::size_t idat = 0;
    while (idat < chunks.size() && std::string(chunks[idat].begin() + 4, chunks[idat].begin() + 8) != "IDAT")
        ++idat;
    ASSERT_LT(idat, chunks.size());
    put_texture("t.m32", t);
    const bytes before = read_bytes(dir / "t.m32");
    std::mt19937 random(5);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<bytes> damaged = chunks;
        const std::size_t bit = 64 + random() % ((damaged[idat].size() - 12) * 8);
        damaged[idat][bit / 8] ^= static_cast<unsigned char>(1u << bit % 8);
        fix_crc(damaged[idat]);
        write_bytes(dir / "flipped.png", png_of_chunks(damaged));
        const program_result r = run({"-q", "--replace", "flipped.png", "t.m32"});
        if (r.exit_status == 0) {
            ++accepted;
            EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, edited)) << "bit " << bit;
            put_texture("t.m32", t);
        } else {
            ++refused;
            EXPECT_EQ(r.err, platform_text("File read error: flipped.png\n")) << "bit " << bit;
            EXPECT_EQ(read_bytes(dir / "t.m32"), before) << "bit " << bit;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(accepted + refused, 40);
}

// A tiny file that declares a huge image is refused at once by its size;
// one that declares the image's own huge size with three rows of data ends
// at its fourth row, before the texture is touched.
TEST_F(Png, BackBombs)
{
    const m32_texture t = pattern_texture(8, 4, false);
    put_texture("source.m32", t);
    expect(run({"-q", "-f", "png", "-o", "good.png", "source.m32"}), 0, "", "");
    const bytes good = read_bytes(dir / "good.png");
    const std::size_t idat = chunks_of(good).at("IDAT");
    const bytes idat_and_end(good.begin() + static_cast<long>(idat), good.end());
    write_bytes(dir / "wide.png", joined_bytes({PNG_FILE_SIGNATURE, ihdr(1000000, 1000000), idat_and_end}));
    put_texture("t.m32", t);
    expect(run({"-q", "--replace", "wide.png", "t.m32"}), 1, "",
           "Wrong image size: wide.png is 1000000x1000000, the image at index 0 is 8x4 (give --resize to change the size)\n");

    // The image's own size, 16384 x 16384, in a sparse texture; the PNG's
    // data holds the 8 x 4 image's rows, three of them and a bit.
    constexpr std::uint32_t SIDE = 16384;
    m32_texture huge = pattern_header();
    huge.width[0] = huge.height[0] = SIDE;
    huge.offset[0] = 968;
    bytes header = m32_file_bytes(huge);
    write_bytes(dir / "huge.m32", header);
    fs::resize_file(dir / "huge.m32", 968 + std::uint64_t{SIDE} * SIDE * 4);
    write_bytes(dir / "bomb.png", joined_bytes({PNG_FILE_SIGNATURE, ihdr(SIDE, SIDE), idat_and_end}));
    const auto size_before = fs::file_size(dir / "huge.m32");
    const std::set<std::string> names = names_under(dir.path());
    const program_result r = run({"-q", "--replace", "bomb.png", "huge.m32"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, platform_text("File read error: bomb.png\n"));
    EXPECT_EQ(fs::file_size(dir / "huge.m32"), size_before);
    EXPECT_EQ(names_under(dir.path()), names);
}

// PNGs as Pillow and ImageMagick write them: every colour type, palettes
// with transparency, interlaced, 16 bits (rounded to 8, so that 8-bit
// values widened come back as they were). Each goes in as the editor's own
// decoder reads it.
TEST_F(Png, BackReadsEditorsForms)
{
    if (!have_pillow())
        GTEST_SKIP() << "needs Pillow (Debian: python3-pil)";
    constexpr std::uint32_t W = 37, H = 11;
    m32_texture t = pattern_header();
    t.add_image(0, W, H, test_pattern(W, H, 0));
    bytes source = test_pattern(W, H, 5);
    // Fewer than 256 colours, so that a palette holds them all.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(source[i] & 0xF0);
    m32_texture s = pattern_header();
    s.add_image(0, W, H, source);
    put_texture("s.m32", s);
    expect(run({"-q", "-f", "png", "-o", "s.png", "s.m32"}), 0, "", "");
    const std::string pillow = "/usr/bin/python3 -c 'import PIL.Image as I; i = I.open(\"s.png\"); ";
    // Pillow clips 16-bit grey where the reader rounds it to 8 bits: that
    // form is compared with the 8-bit grey it was made from.
    const struct {
        const char* name;
        std::string command;
        const char* same_as = nullptr;
    } forms[] = {
        {"rgba.png", pillow + "i.save(\"rgba.png\")'"},
        {"rgb.png", pillow + "i.convert(\"RGB\").save(\"rgb.png\")'"},
        {"grey.png", pillow + "i.convert(\"L\").save(\"grey.png\")'"},
        {"grey-alpha.png", pillow + "i.convert(\"LA\").save(\"grey-alpha.png\")'"},
        {"palette.png", pillow + "i.convert(\"RGB\").convert(\"P\", palette=I.ADAPTIVE, colors=255).save(\"palette.png\")'"},
        {"palette-alpha.png", pillow + "i.convert(\"P\").save(\"palette-alpha.png\", transparency=0)'"},
        {"interlaced.png", pillow + "i.save(\"interlaced.png\", interlace=1)'"},
        {"bits-1.png", pillow + "i.convert(\"1\").save(\"bits-1.png\")'"},
        {"grey-16.png",
         pillow + "i.convert(\"L\").convert(\"I\").point(lambda v: v * 257).convert(\"I;16\").save(\"grey-16.png\")'",
         "grey.png"},
    };
    for (const auto& f : forms) {
        ASSERT_TRUE(shell(f.command)) << f.command;
        const bytes expected = pillow_rgba(dir / (f.same_as ? f.same_as : f.name));
        ASSERT_EQ(expected.size(), std::size_t{W} * H * 4) << f.name;
        put_texture("t.m32", t);
        expect(run({"-q", "--replace", f.name, "t.m32"}), 0, "", "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, expected)) << f.name;
    }
    if (have_imagemagick()) {
        ASSERT_TRUE(shell("convert s.png -depth 16 rgba16.png"));
        put_texture("t.m32", t);
        expect(run({"-q", "--replace", "rgba16.png", "t.m32"}), 0, "", "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, source)) << "16-bit RGBA from ImageMagick";
    }
}

// PNG edits as ffmpeg and netpbm's pnmtopng write them, from raw pixels
// whose RGBA is known: each form goes in as the pixels it was made from.
TEST_F(Png, BackReadsFfmpegAndNetpbmForms)
{
    const bool ffmpeg = succeeds("ffmpeg -version"), netpbm = succeeds("command -v pnmtopng");
    if (!ffmpeg && !netpbm)
        GTEST_SKIP() << "needs ffmpeg or netpbm (Debian: ffmpeg, netpbm)";
    constexpr std::uint32_t W = 23, H = 9;
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    m32_texture t = pattern_header();
    t.add_image(0, W, H, test_pattern(W, H, 0));
    const bytes rgba = test_pattern(W, H, 6);
    // A 16-bit sample as the reader takes it: rounded to the nearest 8-bit
    // value.
    const auto rounded = [](unsigned v) { return static_cast<unsigned char>((v * 255 + 32767) / 65535); };
    bytes rgb, grey, grey_alpha, opaque, grey_rgba, grey_alpha_rgba, grey16, grey16_rgba;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned char r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
        rgb.insert(rgb.end(), {r, g, b});
        opaque.insert(opaque.end(), {r, g, b, 255});
        grey.push_back(r);
        grey_alpha.insert(grey_alpha.end(), {r, a});
        grey_rgba.insert(grey_rgba.end(), {r, r, r, 255});
        grey_alpha_rgba.insert(grey_alpha_rgba.end(), {r, r, r, a});
        // Another low byte, which moves the rounding.
        const unsigned char low = static_cast<unsigned char>(g ^ 0x5A);
        grey16.insert(grey16.end(), {r, low});
        const unsigned char e = rounded(r * 256u + low);
        grey16_rgba.insert(grey16_rgba.end(), {e, e, e, 255});
    }
    write_bytes(dir / "rgba.raw", rgba);
    write_bytes(dir / "grey.raw", grey);
    write_bytes(dir / "grey-alpha.raw", grey_alpha);
    const auto netpbm_file = [&](const char* magic, unsigned maxval, const bytes& samples) {
        const std::string head = std::string(magic) + "\n" + std::to_string(W) + " " + std::to_string(H) + "\n" +
                                 std::to_string(maxval) + "\n";
        bytes file(head.begin(), head.end());
        file.insert(file.end(), samples.begin(), samples.end());
        return file;
    };
    bytes alpha;
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        alpha.push_back(rgba[i]);
    write_bytes(dir / "image.ppm", netpbm_file("P6", 255, rgb));
    write_bytes(dir / "grey.pgm", netpbm_file("P5", 255, grey));
    write_bytes(dir / "alpha.pgm", netpbm_file("P5", 255, alpha));
    write_bytes(dir / "grey16.pgm", netpbm_file("P5", 65535, grey16));
    const std::string raw = "ffmpeg -v error -y -f rawvideo -s " + size + " ";
    const struct {
        bool tool;
        const char* name;
        std::string command;
        const bytes& expected;
    } forms[] = {
        {ffmpeg, "ffmpeg-rgba.png", raw + "-pix_fmt rgba -i rgba.raw -pix_fmt rgba ffmpeg-rgba.png", rgba},
        {ffmpeg, "ffmpeg-rgb.png", raw + "-pix_fmt rgba -i rgba.raw -pix_fmt rgb24 ffmpeg-rgb.png", opaque},
        {ffmpeg, "ffmpeg-grey.png", raw + "-pix_fmt gray -i grey.raw -pix_fmt gray ffmpeg-grey.png", grey_rgba},
        {ffmpeg, "ffmpeg-grey16.png", raw + "-pix_fmt gray -i grey.raw -pix_fmt gray16be ffmpeg-grey16.png",
         grey_rgba},
        {ffmpeg, "ffmpeg-grey-alpha.png", raw + "-pix_fmt ya8 -i grey-alpha.raw -pix_fmt ya8 ffmpeg-grey-alpha.png",
         grey_alpha_rgba},
        {netpbm, "pnm-rgb.png", "(pnmtopng image.ppm > pnm-rgb.png)", opaque},
        {netpbm, "pnm-rgba.png", "(pnmtopng -alpha=alpha.pgm image.ppm > pnm-rgba.png)", rgba},
        {netpbm, "pnm-grey.png", "(pnmtopng grey.pgm > pnm-grey.png)", grey_rgba},
        {netpbm, "pnm-grey-alpha.png", "(pnmtopng -alpha=alpha.pgm grey.pgm > pnm-grey-alpha.png)", grey_alpha_rgba},
        {netpbm, "pnm-grey16.png", "(pnmtopng grey16.pgm > pnm-grey16.png)", grey16_rgba},
    };
    for (const auto& f : forms) {
        if (!f.tool)
            continue;
        ASSERT_TRUE(shell(f.command)) << f.command;
        put_texture("t.m32", t);
        expect(run({"-q", "--replace", f.name, "t.m32"}), 0, "", "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, f.expected)) << f.name;
    }
    // ffmpeg widens 8-bit samples to 16 bits by its own rounding: the file
    // goes in as what ffmpeg itself decodes from it, rounded to 8 bits.
    if (ffmpeg) {
        ASSERT_TRUE(shell(raw + "-pix_fmt rgba -i rgba.raw -pix_fmt rgba64be ffmpeg-rgba64.png"));
        ASSERT_TRUE(shell("ffmpeg -v error -y -i ffmpeg-rgba64.png -f rawvideo -pix_fmt rgba64be decoded.raw"));
        const bytes decoded = read_bytes(dir / "decoded.raw");
        ASSERT_EQ(decoded.size(), rgba.size() * 2);
        bytes narrowed;
        for (std::size_t i = 0; i < decoded.size(); i += 2)
            narrowed.push_back(rounded(decoded[i] * 256u + decoded[i + 1]));
        put_texture("t.m32", t);
        expect(run({"-q", "--replace", "ffmpeg-rgba64.png", "t.m32"}), 0, "", "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, narrowed)) << "16-bit RGBA from ffmpeg";
    }
    if (!ffmpeg || !netpbm)
        GTEST_SKIP() << "the forms of " << (ffmpeg ? "netpbm" : "ffmpeg") << " need it installed";
}

} // namespace

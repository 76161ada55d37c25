// --replace on TGA files as image editors and converters write them:
// Pillow, ImageMagick, ffmpeg and netpbm's pamtotga, in every form each of
// them writes. Each tool's test is skipped, saying why, where the tool is
// not installed.
#include "conversion_fixture.h"

#include <cstdlib>
#include <functional>
#include <iostream>

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

constexpr std::uint16_t WIDTH = 37;
constexpr std::uint16_t HEIGHT = 11;
constexpr std::size_t COLOURS = 50;

// Runs of 4 equal pixels that cross the rows' ends (37 is no multiple of 4),
// drawn from 50 colours, so that run-length forms have runs and colour maps
// hold every colour exactly.
std::size_t colour_at(std::size_t x, std::size_t y)
{
    return (x / 4 + 3 * y) % COLOURS;
}

unsigned char red(std::size_t k) { return static_cast<unsigned char>(k * 5); }
unsigned char green(std::size_t k) { return static_cast<unsigned char>(255 - k * 3); }
unsigned char blue(std::size_t k) { return static_cast<unsigned char>(k * 37); }
unsigned char alpha(std::size_t k) { return static_cast<unsigned char>(k * 5 + 3); }

enum class form { rgba, rgb, grey, grey_alpha, mapped };

// The image in one form, one byte per channel, top row first: what the
// tools are given, and (as RGBA) what the texture must get back.
bytes image(form f, bool as_rgba)
{
    bytes out;
    for (std::size_t y = 0; y < HEIGHT; ++y) {
        for (std::size_t x = 0; x < WIDTH; ++x) {
            const std::size_t k = colour_at(x, y);
            const unsigned char g = red(k);
            bytes px;
            switch (f) {
            case form::rgba: px = {red(k), green(k), blue(k), alpha(k)}; break;
            case form::rgb: px = {red(k), green(k), blue(k), 255}; break;
            case form::grey: px = {g, g, g, 255}; break;
            case form::grey_alpha: px = {g, g, g, alpha(k)}; break;
            case form::mapped: px = {red(k), green(k), blue(k), 255}; break;
            }
            if (!as_rgba) {
                const std::size_t channels[] = {4, 3, 1, 2, 3};
                const std::size_t n = channels[static_cast<int>(f)];
                px = n == 2 ? bytes{px[0], px[3]} : bytes(px.begin(), px.begin() + static_cast<long>(n));
            }
            out.insert(out.end(), px.begin(), px.end());
        }
    }
    return out;
}

void write_pam(const fs::path& path, form f)
{
    const char* types[] = {"RGB_ALPHA", "RGB", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB"};
    const int depths[] = {4, 3, 1, 2, 3};
    const std::string header = "P7\nWIDTH " + std::to_string(WIDTH) + "\nHEIGHT " + std::to_string(HEIGHT) +
                               "\nDEPTH " + std::to_string(depths[static_cast<int>(f)]) + "\nMAXVAL 255\nTUPLTYPE " +
                               types[static_cast<int>(f)] + "\nENDHDR\n";
    bytes data(header.begin(), header.end());
    const bytes pixels = image(f, false);
    data.insert(data.end(), pixels.begin(), pixels.end());
    write_bytes(path, data);
}

bool succeeds(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct encoding {
    std::string command; // $1 the source, $2 the TGA file
    form source;
    unsigned char type;  // what the TGA's header must say
    unsigned char depth;
    bool top_first;
    // The rows stored in the other order than the header says.
    bool upside_down = false;
};

bytes upside_down(const bytes& rgba)
{
    bytes out;
    for (std::size_t y = HEIGHT; y-- > 0;)
        out.insert(out.end(), rgba.begin() + static_cast<long>(y * WIDTH * 4),
                   rgba.begin() + static_cast<long>((y + 1) * WIDTH * 4));
    return out;
}

class Encoders : public Conversion {
protected:
    // Writes each form with the tool and puts it into a texture's image 1.
    void check(const std::string& tool, const std::vector<encoding>& encodings)
    {
        for (const form f : {form::rgba, form::rgb, form::grey, form::grey_alpha})
            write_pam(dir / ("src" + std::to_string(static_cast<int>(f)) + ".pam"), f);
        m32_texture t = pattern_header();
        t.add_image(0, 2, 2, test_pattern(2, 2, 0));
        t.add_image(1, WIDTH, HEIGHT, test_pattern(WIDTH, HEIGHT, 1));
        t.add_image(2, 3, 1, test_pattern(3, 1, 2));
        for (const encoding& e : encodings) {
            const std::string source = "src" + std::to_string(static_cast<int>(e.source)) + ".pam";
            const std::string command = "cd '" + dir.path().string() + "' && sh -c '" + e.command + "' sh " + source +
                                        " e.tga >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << tool << ": " << e.command;
            const bytes tga = read_bytes(dir / "e.tga");
            ASSERT_GE(tga.size(), 18u) << e.command;
            EXPECT_EQ(tga[2], e.type) << tool << " " << e.command;
            EXPECT_EQ(tga[16], e.depth) << tool << " " << e.command;
            EXPECT_EQ((tga[17] & 0x20) != 0, e.top_first) << tool << " " << e.command;
            write_bytes(dir / "t.m32", m32_file_bytes(t));
            expect(run({"--replace", "e.tga", "t.m32", "1"}), 0, listing(t) + replacing(1), "");
            const bytes expected = e.upside_down ? upside_down(image(e.source, true)) : image(e.source, true);
            EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 1, expected)) << tool << " " << e.command;
        }
        std::cout << tool << ": " << encodings.size() << " forms read\n";
    }
};

TEST_F(Encoders, Pillow)
{
    if (!succeeds("/usr/bin/python3 -c 'import PIL.Image'"))
        GTEST_SKIP() << "Pillow for Python (python3-pil) is not installed";
    // Pillow reads no PAM: the script takes the pixels after its header.
    const std::string script =
        "import sys, PIL.Image as I; d = open(sys.argv[1], \"rb\").read(); d = d[d.index(b\"ENDHDR\\n\") + 7:]; "
        "mode, rle, top = sys.argv[3:6]; "
        "p = [int(x) for x in sys.argv[6].split(\",\")] if len(sys.argv) > 6 else None; "
        "im = I.frombytes(\"RGB\" if mode == \"P\" else mode, (37, 11), d); "
        "im = im.quantize(50, method=I.Quantize.MEDIANCUT) if p else im; "
        "im.save(sys.argv[2], compression=\"tga_rle\" if rle == \"1\" else None, orientation=1 if top == \"1\" else -1)";
    const std::string python = "/usr/bin/python3 -c '\\''" + script + "'\\'' \"$1\" \"$2\" ";
    std::vector<encoding> encodings;
    const struct {
        const char* mode;
        form source;
        unsigned char type, depth;
    } modes[] = {{"RGBA", form::rgba, 2, 32}, {"RGB", form::rgb, 2, 24}, {"L", form::grey, 3, 8},
                 {"LA", form::grey_alpha, 3, 16}, {"P", form::mapped, 1, 8}};
    for (const auto& m : modes) {
        for (const int rle : {0, 1}) {
            for (const int top : {0, 1}) {
                const std::string extra = m.source == form::mapped ? " 1" : "";
                encodings.push_back({python + m.mode + " " + std::to_string(rle) + " " + std::to_string(top) + extra,
                                     m.source == form::mapped ? form::rgb : m.source,
                                     static_cast<unsigned char>(m.type + 8 * rle), m.depth, top == 1});
            }
        }
    }
    check("Pillow", encodings);
}

TEST_F(Encoders, ImageMagick)
{
    if (!succeeds("/usr/bin/convert -version | grep -q ImageMagick"))
        GTEST_SKIP() << "ImageMagick (imagemagick) is not installed";
    // ImageMagick 6 writes the top row first, but unless told the image's
    // orientation it marks the file as starting with the bottom row. Read as
    // the header says, as Pillow and ffmpeg read it too, such an image is
    // upside down.
    const std::string im = "/usr/bin/convert \"$1\" ";
    check("ImageMagick", {
                             {im + "\"$2\"", form::rgba, 2, 32, false, true},
                             {im + "-compress RLE \"$2\"", form::rgba, 10, 32, false, true},
                             {im + "-orient TopLeft \"$2\"", form::rgba, 2, 32, true},
                             {im + "-orient TopLeft -compress RLE \"$2\"", form::rgba, 10, 32, true},
                             {im + "-orient BottomLeft -flip \"$2\"", form::rgb, 2, 24, false},
                             {im + "-compress RLE \"$2\"", form::rgb, 10, 24, false, true},
                             {im + "-orient TopLeft \"$2\"", form::rgb, 2, 24, true},
                             {im + "-orient TopLeft \"$2\"", form::grey, 3, 8, true},
                             {im + "-compress RLE \"$2\"", form::grey, 11, 8, false, true},
                             {im + "-orient TopLeft \"$2\"", form::grey_alpha, 2, 32, true},
                             {im + "-orient TopLeft -type Palette \"$2\"", form::rgb, 1, 8, true},
                             {im + "-type Palette -compress RLE \"$2\"", form::rgb, 9, 8, false, true},
                         });
}

TEST_F(Encoders, Ffmpeg)
{
    if (!succeeds("ffmpeg -version"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string ff = "ffmpeg -loglevel error -y -i \"$1\" -pix_fmt ";
    std::vector<encoding> encodings;
    const struct {
        const char* pix_fmt;
        form source;
        unsigned char type, depth;
    } formats[] = {{"bgra", form::rgba, 2, 32}, {"bgr24", form::rgb, 2, 24}, {"gray", form::grey, 3, 8},
                   {"pal8", form::rgb, 1, 8}};
    for (const auto& f : formats) {
        for (const int rle : {0, 1})
            encodings.push_back({ff + f.pix_fmt + " -rle " + std::to_string(rle) + " \"$2\"", f.source,
                                 static_cast<unsigned char>(f.type + 8 * rle), f.depth, true});
    }
    // ffmpeg maps colours to a palette of its own, which changes them: the
    // source for its mapped forms is what they hold, read back by ffmpeg.
    const auto mapped = std::remove_if(encodings.begin(), encodings.end(),
                                       [](const encoding& e) { return e.command.find("pal8") != std::string::npos; });
    std::vector<encoding> palette_forms(mapped, encodings.end());
    encodings.erase(mapped, encodings.end());
    check("ffmpeg", encodings);
    m32_texture t = pattern_header();
    t.add_image(0, WIDTH, HEIGHT, test_pattern(WIDTH, HEIGHT, 1));
    write_pam(dir / "src1.pam", form::rgb);
    for (const encoding& e : palette_forms) {
        const std::string command = "cd '" + dir.path().string() + "' && sh -c '" + e.command +
                                    "' sh src1.pam e.tga && ffmpeg -loglevel error -y -i e.tga -f rawvideo "
                                    "-pix_fmt rgba e.rgba";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const bytes tga = read_bytes(dir / "e.tga");
        EXPECT_EQ(tga[2], e.type) << e.command;
        write_bytes(dir / "t.m32", m32_file_bytes(t));
        expect(run({"--replace", "e.tga", "t.m32"}), 0, listing(t) + replacing(0), "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, read_bytes(dir / "e.rgba"))) << e.command;
    }
}

// 15- or 16-bit little-endian pixels, 5 bits each of blue, green and red
// from the low bits up, as RGBA: each v widened to (v << 3) | (v >> 2),
// alpha 255.
bytes widened_555(const unsigned char* pixels, std::size_t count)
{
    bytes rgba;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned v = pixels[2 * i] | pixels[2 * i + 1] << 8;
        for (const unsigned shift : {10u, 5u, 0u}) {
            const unsigned five = v >> shift & 31;
            rgba.push_back(static_cast<unsigned char>(five << 3 | five >> 2));
        }
        rgba.push_back(255);
    }
    return rgba;
}

class SixteenBitEncoders : public Conversion {
protected:
    // Puts the TGA that command writes from src.pam into a texture's image,
    // which must then hold expected.
    void check(const std::string& command, const std::function<bytes()>& expected)
    {
        SCOPED_TRACE(command);
        write_pam(dir / "src.pam", form::rgb);
        const std::string line = "cd '" + dir.path().string() + "' && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
        m32_texture t = pattern_header();
        t.add_image(0, WIDTH, HEIGHT, test_pattern(WIDTH, HEIGHT, 1));
        write_bytes(dir / "t.m32", m32_file_bytes(t));
        expect(run({"--replace", "e.tga", "t.m32"}), 0, listing(t) + replacing(0), "");
        EXPECT_EQ(read_bytes(dir / "t.m32"), with_pixels(t, 0, expected())) << command;
    }
};

// ffmpeg's rgb555le, raw and run-length: its own 5-bit colours, taken from
// the same conversion into raw video.
TEST_F(SixteenBitEncoders, Ffmpeg)
{
    if (!succeeds("ffmpeg -version"))
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const int rle : {0, 1}) {
        check("ffmpeg -loglevel error -y -i src.pam -pix_fmt rgb555le -rle " + std::to_string(rle) +
                  " e.tga && ffmpeg -loglevel error -y -i src.pam -f rawvideo -pix_fmt rgb555le e.raw",
              [this] {
                  const bytes raw = read_bytes(dir / "e.raw");
                  EXPECT_EQ(raw.size(), std::size_t{WIDTH} * HEIGHT * 2);
                  return widened_555(raw.data(), raw.size() / 2);
              });
        const bytes tga = read_bytes(dir / "e.tga");
        EXPECT_EQ(tga[2], 2 + 8 * rle);
        EXPECT_EQ(tga[16], 16);
    }
}

// pamtotga -cmap16: a colour map of 15-bit entries, the rows bottom first.
// The raw form's map and indices are taken apart here; the run-length form
// must give the same image.
TEST_F(SixteenBitEncoders, Pamtotga)
{
    if (!succeeds("command -v pamtotga"))
        GTEST_SKIP() << "netpbm's pamtotga (netpbm) is not installed";
    bytes image;
    check("pamtotga -cmap16 -norle src.pam > e.tga", [&] {
        const bytes tga = read_bytes(dir / "e.tga");
        EXPECT_EQ(tga[2], 1);
        EXPECT_EQ(tga[7], 15);
        const std::size_t first = tga[3] | tga[4] << 8, length = tga[5] | tga[6] << 8;
        const std::size_t map_at = 18 + tga[0], pixels_at = map_at + 2 * length;
        const bytes map = widened_555(tga.data() + map_at, length);
        bytes bottom_first;
        for (std::size_t i = 0; i < std::size_t{WIDTH} * HEIGHT && pixels_at + i < tga.size(); ++i) {
            const std::size_t entry = tga[pixels_at + i] - first;
            bottom_first.insert(bottom_first.end(), map.begin() + static_cast<long>(4 * entry),
                                map.begin() + static_cast<long>(4 * entry + 4));
        }
        image = upside_down(bottom_first);
        return image;
    });
    check("pamtotga -cmap16 src.pam > e.tga", [&] {
        EXPECT_EQ(read_bytes(dir / "e.tga")[2], 9);
        return image;
    });
}

TEST_F(Encoders, Pamtotga)
{
    if (!succeeds("command -v pamtotga"))
        GTEST_SKIP() << "netpbm's pamtotga (netpbm) is not installed";
    check("pamtotga", {
                          {"pamtotga \"$1\" > \"$2\"", form::rgba, 10, 32, false},
                          {"pamtotga -norle \"$1\" > \"$2\"", form::rgba, 2, 32, false},
                          {"pamtotga -rgb \"$1\" > \"$2\"", form::rgb, 10, 24, false},
                          {"pamtotga -rgb -norle \"$1\" > \"$2\"", form::rgb, 2, 24, false},
                          {"pamtotga -mono \"$1\" > \"$2\"", form::grey, 11, 8, false},
                          {"pamtotga -mono -norle \"$1\" > \"$2\"", form::grey, 3, 8, false},
                          {"pamtotga -cmap \"$1\" > \"$2\"", form::rgb, 9, 8, false},
                          {"pamtotga -cmap -norle \"$1\" > \"$2\"", form::rgb, 1, 8, false},
                      });
}

#endif

} // namespace

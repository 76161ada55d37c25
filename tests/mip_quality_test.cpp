// --mips --srgb and --keep-coverage against the model written plainly in
// double precision (tools/mip_model.h): sRGB decoded and encoded by its
// formulas, colour weighted by alpha, each level's alpha scaled so that its
// share of pixels that pass the alpha test comes nearest to the image's.
#include "conversion_fixture.h"
#include "mip_model.h"
#include "tga_file_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

struct level {
    std::uint32_t width, height;
    bytes rgba;
};

double coverage(const level& l, unsigned reference)
{
    return model_coverage(l.rgba, reference);
}

std::vector<level> model_chain(const level& image, int count, bool srgb, unsigned reference)
{
    std::vector<level> chain = {image};
    for (int i = 1; i < count; ++i) {
        const level& above = chain.back();
        chain.push_back({std::max<std::uint32_t>(1, above.width / 2), std::max<std::uint32_t>(1, above.height / 2),
                         model_mip_level(above.rgba, above.width, above.height, srgb)});
    }
    if (reference != 0)
        for (int i = 1; i < count; ++i)
            model_keep_coverage(chain[static_cast<std::size_t>(i)].rgba, coverage(image, reference), reference);
    return chain;
}

// Images whose alpha is what the options are for: noise with every alpha;
// dark noise, opaque, whose averages fall halfway between two encodings;
// a fence, alpha 0 or 255 in bars; foliage, soft blobs of alpha over
// transparent pixels of another colour.
bytes test_image(const std::string& kind, std::uint32_t w, std::uint32_t h)
{
    std::mt19937 noise(static_cast<unsigned>(w * 131 + h));
    bytes rgba;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            unsigned char a = static_cast<unsigned char>(noise());
            if (kind == "fence") {
                // Diagonal wires, their edges antialiased as a painter's are.
                const auto edge = [](double d) { return std::clamp((2.5 - d) / 1.5, 0.0, 1.0); };
                const double d = std::min(std::fabs(std::fmod(x + y + 0.5, 13.0) - 6.5),
                                          std::fabs(std::fmod(x + 2.0 * h - y + 0.5, 17.0) - 8.5));
                a = static_cast<unsigned char>(255 * edge(d));
                // Not a pattern repeated exactly: no two wires quite alike.
                if (a != 0 && a != 255)
                    a = static_cast<unsigned char>(std::clamp(static_cast<int>(a) + static_cast<int>(noise() % 17) - 8, 1, 254));
            }
            else if (kind == "foliage")
                a = static_cast<unsigned char>(std::max(0.0, 255 * std::sin(x * 0.3) * std::cos(y * 0.21)));
            if (kind == "dark") {
                rgba.insert(rgba.end(), {static_cast<unsigned char>(noise() % 3), static_cast<unsigned char>(noise() % 2),
                                         static_cast<unsigned char>(noise() % 5), 255});
                continue;
            }
            const bool clear = a == 0 && kind != "noise";
            rgba.insert(rgba.end(), {static_cast<unsigned char>(clear ? 255 : noise()),
                                     static_cast<unsigned char>(clear ? 0 : noise()),
                                     static_cast<unsigned char>(clear ? 255 : noise()), a});
        }
    }
    return rgba;
}

class MipQuality : public Conversion {
protected:
    // A texture with a chain below an image of w x h, the image replaced
    // from a TGA with --mips and the options; the levels it then holds.
    std::vector<level> run_chain(const bytes& image, std::uint32_t w, std::uint32_t h, const strings& options)
    {
        const m32_texture t = pattern_texture(w, h, true);
        write_bytes(dir / "t.m32", m32_file_bytes(t));
        write_bytes(dir / "e.tga", tga_file_bytes(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), image, {}));
        strings args = {"-q", "--replace", "e.tga", "--mips"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"t.m32", "0"});
        const program_result r = run(args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        const bytes file = read_bytes(dir / "t.m32");
        std::vector<level> chain;
        for (int i = 0; i < 16 && t.offset[i] != 0; ++i) {
            const std::size_t at = t.offset[i], size = std::size_t{t.width[i]} * t.height[i] * 4;
            chain.push_back({t.width[i], t.height[i], bytes(file.begin() + static_cast<long>(at),
                                                           file.begin() + static_cast<long>(at + size))});
        }
        return chain;
    }
};

// --mip-filter kaiser: every level within 1 of the model's, which computes
// the kernel at every tap in double precision where the program samples
// it from a table and sums in single precision; so rounding may differ by
// a step, never more, and a pixel whose alpha filters to half a step may
// fall on either side of the weighting's edge. The box chain's levels are
// built from the level above as the program built it.
TEST_F(MipQuality, KaiserLevelsMatchTheModelWithinAStep)
{
    for (const auto& [w, h] : {std::pair{37u, 21u}, std::pair{64u, 64u}, std::pair{1u, 9u}, std::pair{16u, 1u}, std::pair{3u, 3u}}) {
        for (const std::string kind : {"noise", "fence", "foliage"}) {
            for (const bool srgb : {false, true}) {
                SCOPED_TRACE(kind + " " + std::to_string(w) + "x" + std::to_string(h) + (srgb ? " srgb" : ""));
                strings options = {"--mip-filter", "kaiser"};
                if (srgb)
                    options.push_back("--srgb");
                const std::vector<level> got = run_chain(test_image(kind, w, h), w, h, options);
                for (std::size_t i = 1; i < got.size(); ++i) {
                    const level& above = got[i - 1];
                    EXPECT_LE(kaiser_level_distance(got[i].rgba, above.rgba, above.width, above.height, srgb), 1)
                        << "level " << i;
                }
            }
        }
    }
    expect(run({"--replace", "e.tga", "--mips", "--mip-filter", "lanczos", "t.m32"}), 1, "", syntax);
}

// One colour under an alpha of hard edges: the kernel's lobes ring at the
// edges, taking alpha past 1 before it is clamped, and colour divided back
// by that alpha keeps its value there, in stored values and in linear
// light.
TEST_F(MipQuality, KaiserKeepsAColourAloneWhereAlphaRings)
{
    constexpr std::uint32_t SIDE = 64;
    bytes image;
    for (std::uint32_t y = 0; y < SIDE; ++y)
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            const bool wire = (x + y) % 13 < 3 || (x + 2 * SIDE - y) % 17 < 2;
            image.insert(image.end(), {static_cast<unsigned char>(wire ? 200 : 255), static_cast<unsigned char>(wire ? 120 : 0),
                                       static_cast<unsigned char>(wire ? 40 : 255), static_cast<unsigned char>(wire ? 255 : 0)});
        }
    for (const bool srgb : {false, true}) {
        strings options = {"--mip-filter", "kaiser"};
        if (srgb)
            options.push_back("--srgb");
        const std::vector<level> got = run_chain(image, SIDE, SIDE, options);
        for (std::size_t i = 1; i < got.size(); ++i) {
            int worst = 0;
            for (std::size_t k = 0; k < got[i].rgba.size(); k += 4)
                if (got[i].rgba[k + 3] >= 128)
                    for (std::size_t c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(static_cast<int>(got[i].rgba[k + c]) - image[c]));
            EXPECT_LE(worst, 1) << "level " << i << (srgb ? ", srgb" : "");
        }
    }
}

// A large image's levels are built on a thread of their own, beside the
// one that reads and writes the image: the same within a step of the
// model, transparent pixels (colour unweighted) included; a write that
// fails in a level the other thread built is the run's failure, and the
// texture is left as it was.
TEST_F(MipQuality, KaiserLevelsOfALargeImageComeFromAThreadOfTheirOwn)
{
    constexpr std::uint32_t SIDE = 1024;
    const std::vector<level> got = run_chain(test_image("foliage", SIDE, SIDE), SIDE, SIDE, {"--mip-filter", "kaiser"});
    ASSERT_EQ(got.size(), 11u);
    for (std::size_t i = 1; i < got.size(); ++i) {
        const level& above = got[i - 1];
        EXPECT_LE(kaiser_level_distance(got[i].rgba, above.rgba, above.width, above.height, false), 1) << "level " << i;
    }
#ifndef _WIN32
    const m32_texture t = pattern_texture(SIDE, SIDE, true);
    write_bytes(dir / "t.m32", m32_file_bytes(t));
    const std::set<std::string> before = names_under(dir.path());
    run_options limited;
    limited.file_size_limit = t.offset[1] + std::uint64_t{SIDE / 2} * (SIDE / 2) * 2;
    expect(run({"-q", "--replace", "e.tga", "--mips", "--mip-filter", "kaiser", "t.m32"}, limited), 1, "",
           "File write error: t.m32\n");
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(t));
    EXPECT_EQ(names_under(dir.path()), before);
#endif
}

// Every level exactly as the model gives it, for odd sizes and sizes one
// pixel wide, with each option alone and both together; the box filter
// without them stays the classic one.
TEST_F(MipQuality, LevelsMatchTheModel)
{
    const struct {
        strings options;
        bool srgb;
        unsigned reference;
    } runs[] = {
        {{}, false, 0},
        {{"--srgb"}, true, 0},
        {{"--keep-coverage", "128"}, false, 128},
        {{"--srgb", "--keep-coverage=200"}, true, 200},
    };
    for (const auto& [w, h] : {std::pair{37u, 21u}, std::pair{64u, 64u}, std::pair{1u, 9u}, std::pair{16u, 1u}}) {
        for (const std::string kind : {"noise", "dark", "fence", "foliage"}) {
            const bytes image = test_image(kind, w, h);
            for (const auto& c : runs) {
                SCOPED_TRACE(kind + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                             (c.options.empty() ? "box" : c.options[0]));
                const std::vector<level> got = run_chain(image, w, h, c.options);
                const std::vector<level> want =
                    model_chain({w, h, image}, static_cast<int>(got.size()), c.srgb, c.reference);
                for (std::size_t i = 0; i < got.size(); ++i)
                    EXPECT_EQ(got[i].rgba, want[i].rgba) << "level " << i;
            }
        }
    }
}

// A fence keeps its coverage within two percentage points at every level
// of 32 x 32 or more (below, a pixel is a point or more; and a level's
// alpha takes fewer values than 8 bits hold, so that the nearest share may
// lie a point or so off); without the option it fades.
TEST_F(MipQuality, FenceKeepsItsCoverage)
{
    const std::uint32_t side = 256;
    const bytes fence = test_image("fence", side, side);
    const double wanted = coverage({side, side, fence}, 128);
    const std::vector<level> kept = run_chain(fence, side, side, {"--keep-coverage", "128"});
    for (const level& l : kept) {
        if (l.width >= 32) {
            EXPECT_NEAR(coverage(l, 128), wanted, 0.02) << l.width;
        }
    }
    const std::vector<level> faded = run_chain(fence, side, side, {});
    EXPECT_GT(std::fabs(coverage(faded[3], 128) - wanted), 0.05);
}

TEST_F(MipQuality, OptionsNeedMips)
{
    write_bytes(dir / "t.m32", m32_file_bytes(pattern_texture(4, 4, true)));
    for (const strings& args : {strings{"--replace", "e.tga", "--srgb", "t.m32"},
                                strings{"--replace", "e.tga", "--keep-coverage", "128", "t.m32"},
                                strings{"--srgb", "t.m32"},
                                strings{"--replace", "e.tga", "--mips", "--keep-coverage", "0", "t.m32"},
                                strings{"--replace", "e.tga", "--mips", "--keep-coverage", "256", "t.m32"},
                                strings{"--replace", "e.tga", "--mips", "--keep-coverage", "-1", "t.m32"},
                                strings{"--replace", "e.tga", "--mips", "--keep-coverage"}})
        expect(run(args), 1, "", syntax);
}

} // namespace

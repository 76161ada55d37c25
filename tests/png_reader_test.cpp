// The PNG reader on files built here by the project's own PNG writer,
// which reaches every form the format allows: every colour type at every
// depth, tRNS keys and palette alpha, every filter type, Adam7, image data
// over several IDAT chunks and ancillary chunks around it. Each file is read
// through blocks that split rows and blocks that hold several.
#include "pixels/pixel_block.h"
#include "png/png_reader.h"
#include "png_file_writer.h"
#include "scratch_stream.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t WIDTH = 13, HEIGHT = 9;

// A sample of depth bits as the reader gives it in 8: 16 bits by the high
// byte, fewer by repeating the bits (1 gives 255, 2 bits v * 85).
unsigned char to_8_bits(std::uint16_t v, unsigned depth)
{
    if (depth == 16)
        return static_cast<unsigned char>(v >> 8);
    return static_cast<unsigned char>(v * 255u / ((1u << depth) - 1u));
}

// What the reader must make of the samples.
bytes expected_rgba(const std::vector<std::uint16_t>& samples, const png_form& form,
                    const std::vector<std::array<unsigned char, 4>>& palette)
{
    const unsigned channels = png_channels(form.colour_type);
    bytes out;
    for (std::size_t i = 0; i < samples.size(); i += channels) {
        const auto s = [&](unsigned k) { return to_8_bits(samples[i + k], form.depth); };
        switch (form.colour_type) {
        case 0: {
            const bool keyed = form.transparency && samples[i] == form.key[0];
            out.insert(out.end(), {s(0), s(0), s(0), static_cast<unsigned char>(keyed ? 0 : 255)});
            break;
        }
        case 2: {
            const bool keyed = form.transparency && samples[i] == form.key[0] && samples[i + 1] == form.key[1] &&
                               samples[i + 2] == form.key[2];
            out.insert(out.end(), {s(0), s(1), s(2), static_cast<unsigned char>(keyed ? 0 : 255)});
            break;
        }
        case 3: {
            const auto& entry = palette[samples[i]];
            out.insert(out.end(), {entry[0], entry[1], entry[2], form.transparency ? entry[3] : static_cast<unsigned char>(255)});
            break;
        }
        case 4:
            out.insert(out.end(), {s(0), s(0), s(0), s(1)});
            break;
        default:
            out.insert(out.end(), {s(0), s(1), s(2), s(3)});
        }
    }
    return out;
}

status read_all(const bytes& file, std::size_t block_pixels, bytes& rgba)
{
    const scratch_stream in(file);
    unsigned char prefix[PNG_SIGNATURE_SIZE];
    const std::size_t got = std::fread(prefix, 1, sizeof prefix, in.get());
    png_image_reader reader;
    if (const status s = begin_png_image(reader, in.get(), prefix, got); s != status::ok)
        return s;
    if (reader.width != WIDTH || reader.height != HEIGHT)
        return status::wrong_image_size;
    rgba.assign(std::size_t{WIDTH} * HEIGHT * PIXEL_SIZE, 0);
    bytes block(block_pixels * PIXEL_SIZE);
    for (std::uint64_t done = 0; done < std::uint64_t{WIDTH} * HEIGHT;) {
        pixel_band band{0, 0};
        if (const status s = reader.read({block.data(), block_pixels}, band); s != status::ok)
            return s;
        std::copy(block.begin(), block.begin() + static_cast<long>(band.count * PIXEL_SIZE),
                  rgba.begin() + static_cast<long>(band.first * PIXEL_SIZE));
        done += band.count;
    }
    return status::ok;
}

TEST(PngReader, TakesEveryColourTypeDepthFilterAndLayout)
{
    const struct {
        unsigned char colour_type;
        std::vector<unsigned char> depths;
    } types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::uint32_t seed = 11;
    const auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const auto& type : types) {
        for (const unsigned char depth : type.depths) {
            const unsigned channels = png_channels(type.colour_type);
            const std::uint32_t limit = type.colour_type == 3 ? std::min(1u << depth, 200u) : 1u << depth;
            std::vector<std::array<unsigned char, 4>> palette(type.colour_type == 3 ? limit : 0);
            for (auto& entry : palette)
                entry = {static_cast<unsigned char>(noise()), static_cast<unsigned char>(noise()),
                         static_cast<unsigned char>(noise()), static_cast<unsigned char>(noise())};
            std::vector<std::uint16_t> samples(std::size_t{WIDTH} * HEIGHT * channels);
            for (auto& v : samples)
                v = static_cast<std::uint16_t>(noise() % limit);
            for (const bool interlaced : {false, true}) {
                for (const unsigned char filter : {0, 1, 2, 3, 4, 5}) {
                    for (const bool transparency : {false, true}) {
                        if (transparency && (type.colour_type == 4 || type.colour_type == 6))
                            continue;
                        png_form form;
                        form.colour_type = type.colour_type;
                        form.depth = depth;
                        form.interlaced = interlaced;
                        form.filter = filter;
                        form.transparency = transparency;
                        // The first pixel's colour is the key, so that it occurs.
                        form.key = {samples[0], samples[std::min(1u, channels - 1)], samples[std::min(2u, channels - 1)]};
                        form.idat_size = filter % 2 ? 7 : 0;
                        form.ancillary = filter >= 3;
                        const bytes file = png_file_bytes(WIDTH, HEIGHT, samples, form, palette);
                        const bytes expected = expected_rgba(samples, form, palette);
                        for (const std::size_t block_pixels : {std::size_t{5}, std::size_t{40}, std::size_t{500}}) {
                            bytes rgba;
                            const std::string what = "type " + std::to_string(type.colour_type) + ", depth " +
                                                     std::to_string(depth) + (interlaced ? ", Adam7" : "") +
                                                     ", filter " + std::to_string(filter) +
                                                     (transparency ? ", tRNS" : "") + ", block " +
                                                     std::to_string(block_pixels);
                            ASSERT_EQ(read_all(file, block_pixels, rgba), status::ok) << what;
                            ASSERT_EQ(rgba, expected) << what;
                        }
                    }
                }
            }
        }
    }
}

} // namespace

// The PNG reader on files built here by the project's own PNG writer,
// which reaches every form the format allows: every colour type at every
// depth, tRNS keys and palette alpha, every filter type, Adam7, image data
// over several IDAT chunks and ancillary chunks around it. Each file is read
// through blocks that split rows and blocks that hold several.
#include "m32/m32_image_reader.h"
#include "pixels/pixel_block.h"
#include "png/png_reader.h"
#include "png/png_writer.h"
#include "png_chunks.h"
#include "png_file_writer.h"
#include "scratch_stream.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Wider and taller than Adam7's 8x8 cell, so none of its seven passes is empty. The odd width also
// leaves rows that end inside a byte at low depths: 13 pixels of 1 bit fill one byte and 5 bits of
// the next.
constexpr std::uint32_t WIDTH = 13, HEIGHT = 9;

// A sample of depth bits as the reader gives it in 8: 16 bits rounded to
// the nearest, fewer by repeating the bits (1 gives 255, 2 bits v * 85).
unsigned char to_8_bits(std::uint16_t v, unsigned depth)
{
    if (depth == 16)
        return static_cast<unsigned char>(std::lround(v * 255.0 / 65535.0));
    return static_cast<unsigned char>(v * 255u / ((1u << depth) - 1u));
}

// What the reader must make of the samples.
bytes expected_rgba(const std::vector<std::uint16_t>& samples, const png_form& form,
                    const std::vector<std::array<unsigned char, 4>>& palette)
{
    const unsigned channels = png_channels(form.colour_type);
    bytes out;
    // Samples are interleaved, so each step of i is one pixel and s(k) is its channel k.
    for (std::size_t i = 0; i < samples.size(); i += channels) {
        const auto s = [&](unsigned k) { return to_8_bits(samples[i + k], form.depth); };
        switch (form.colour_type) {
        case 0: {
            // The key is compared with the sample at full depth, before reduction: with key
            // 0x1234, a 16-bit sample 0x12FF stays opaque although both reduce to 0x12.
            const bool keyed = form.transparency && samples[i] == form.key[0];
            out.insert(out.end(), {s(0), s(0), s(0), static_cast<unsigned char>(keyed ? 0 : 255)});
            break;
        }
        case 2: {
            // All three channels must match; a pixel that shares only one or two with the key
            // stays opaque.
            const bool keyed = form.transparency && samples[i] == form.key[0] && samples[i + 1] == form.key[1] &&
                               samples[i + 2] == form.key[2];
            out.insert(out.end(), {s(0), s(1), s(2), static_cast<unsigned char>(keyed ? 0 : 255)});
            break;
        }
        case 3: {
            // The sample is an index here, so it is used as it stands and not scaled to 8 bits.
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

// The whole image read through blocks of block_pixels, as the runs read it:
// its size first, then every band; the status, and the pixels.
status read_png(const bytes& file, std::uint32_t width, std::uint32_t height, std::size_t block_pixels, bytes& rgba)
{
    const scratch_stream in(file);
    unsigned char prefix[PNG_SIGNATURE_SIZE];
    const std::size_t got = std::fread(prefix, 1, sizeof prefix, in.get());
    png_image_reader reader;
    if (const status s = begin_png_image(reader, in.get(), prefix, got); s != status::ok)
        return s;
    if (reader.width != width || reader.height != height)
        return status::wrong_image_size;
    rgba.assign(std::size_t{width} * height * PIXEL_SIZE, 0);
    bytes block(block_pixels * PIXEL_SIZE);
    for (std::uint64_t done = 0; done < std::uint64_t{width} * height;) {
        pixel_band band{0, 0};
        if (const status s = reader.read({block.data(), block_pixels}, band); s != status::ok)
            return s;
        std::copy(block.begin(), block.begin() + static_cast<long>(band.count * PIXEL_SIZE),
                  rgba.begin() + static_cast<long>(band.first * PIXEL_SIZE));
        done += band.count;
    }
    return status::ok;
}

status read_all(const bytes& file, std::size_t block_pixels, bytes& rgba)
{
    return read_png(file, WIDTH, HEIGHT, block_pixels, rgba);
}

TEST(PngReader, TakesEveryColourTypeDepthFilterAndLayout)
{
    const struct {
        unsigned char colour_type;
        std::vector<unsigned char> depths;
    } types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::uint32_t seed = 11;
    const auto noise = [&seed] {
        // A fixed seed makes every run test the same files. The low bits of such a generator
        // repeat quickly, the lowest merely alternating, so they are shifted out before the
        // remainder by a small limit is taken.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const auto& type : types) {
        for (const unsigned char depth : type.depths) {
            const unsigned channels = png_channels(type.colour_type);
            // Samples stay below this limit. At depth 8 the palette has 200 entries rather than
            // 256, so it is shorter than the depth allows, and each index still has an entry.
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
                        // These two types carry their own alpha channel, and PNG forbids tRNS with
                        // them.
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
                        // Tying both settings to the filter varies them without more loops: filter
                        // 1 has only the small IDAT size, 4 only the ancillary chunks, 3 and 5
                        // have both, 0 and 2 neither.
                        form.idat_size = filter % 2 ? 7 : 0;
                        form.ancillary = filter >= 3;
                        const bytes file = png_file_bytes(WIDTH, HEIGHT, samples, form, palette);
                        const bytes expected = expected_rgba(samples, form, palette);
                        // Against 13 pixels a row and 117 in all: 5 splits each row, 40 holds
                        // three rows and one pixel more, 500 exceeds the image.
                        for (const std::size_t block_pixels : {std::size_t{5}, std::size_t{40}, std::size_t{500}}) {
                            bytes rgba;
                            const std::string what = "type " + std::to_string(type.colour_type) + ", depth " +
                                                     std::to_string(depth) + (interlaced ? ", Adam7" : "") +
                                                     ", filter " + std::to_string(filter) +
                                                     (transparency ? ", tRNS" : "") + ", block " +
                                                     std::to_string(block_pixels);
                            // Asserting ends the test at the first bad combination, which the text
                            // names; the pixels are compared only after a complete read.
                            ASSERT_EQ(read_all(file, block_pixels, rgba), status::ok) << what;
                            ASSERT_EQ(rgba, expected) << what;
                        }
                    }
                }
            }
        }
    }
}

// A PNG of the program's own writer, compressed as it writes every file:
// flat stretches, ramps and a little noise, which compress well.
bytes written_png(std::uint32_t width, std::uint32_t height, bytes& pixels)
{
    pixels.resize(std::size_t{width} * height * PIXEL_SIZE);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i / 4 % width < width / 2 ? 0x40 + i % 4 : (i / 4 * 7 + i % 4) % 251);
    const scratch_stream in(pixels), out;
    bytes block(64 * PIXEL_SIZE);
    m32_image_reader reader(in.get(), std::uint64_t{width} * height);
    if (write_png_image(reader, out.get(), width, height, {block.data(), 64}) != status::ok)
        return {};
    return stream_bytes(out.get());
}

// The project's own writer's file, of stored deflate blocks in IDATs of 7
// bytes, with text around them: a bit flipped in stored data changes the
// pixels, which only the stream's Adler-32 tells.
bytes stored_png(bytes& pixels)
{
    std::vector<std::uint16_t> samples(std::size_t{WIDTH} * HEIGHT * 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(i * 37 % 256);
    png_form form;
    form.idat_size = 7;
    form.ancillary = true;
    pixels = expected_rgba(samples, form, {});
    return png_file_bytes(WIDTH, HEIGHT, samples, form);
}

std::string chunk_type(const bytes& whole_chunk)
{
    return std::string(whole_chunk.begin() + 4, whole_chunk.begin() + 8);
}

// Every bit (or every step-th) of the image data and of the ancillary
// chunks flipped, one at a time, with the chunk's CRC left as it was and
// made right again: each file goes in with the right pixels or is refused
// as damage, never as a PNG that is not taken, never with other pixels.
// With the CRC left, every one is refused.
TEST(PngReader, AFlippedBitGoesInRightOrIsRefusedAsDamage)
{
    bytes own_pixels, stored_pixels;
    const struct {
        const char* what;
        bytes file;
        const bytes& pixels;
        std::uint32_t width, height;
        std::size_t step;
    } sources[] = {
        {"the program's own", written_png(48, 40, own_pixels), own_pixels, 48, 40, 3},
        {"stored blocks", stored_png(stored_pixels), stored_pixels, WIDTH, HEIGHT, 1},
    };
    std::size_t accepted = 0;
    for (const auto& source : sources) {
        ASSERT_FALSE(source.file.empty()) << source.what;
        const std::vector<bytes> chunks = split_chunks(source.file);
        std::size_t refused = 0;
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            const std::string type = chunk_type(chunks[c]);
            if (type != "IDAT" && std::islower(static_cast<unsigned char>(type[0])) == 0)
                continue;
            for (std::size_t bit = 64; bit < (chunks[c].size() - 4) * 8; bit += source.step) {
                for (const bool fixed : {false, true}) {
                    std::vector<bytes> damaged = chunks;
                    damaged[c][bit / 8] ^= static_cast<unsigned char>(1u << bit % 8);
                    if (fixed)
                        fix_crc(damaged[c]);
                    bytes rgba;
                    const status s = read_png(png_of_chunks(damaged), source.width, source.height, 500, rgba);
                    const std::string what = std::string(source.what) + ", " + type + " " + std::to_string(c) +
                                             ", bit " + std::to_string(bit) + (fixed ? ", CRC made right" : "");
                    if (s == status::ok) {
                        ++accepted;
                        ASSERT_TRUE(fixed) << what;
                        ASSERT_EQ(rgba, source.pixels) << what;
                    } else {
                        ++refused;
                        ASSERT_EQ(s, status::read_failure) << what;
                    }
                    if (fixed && type != "IDAT") {
                        ASSERT_EQ(s, status::ok) << what << ": an ancillary chunk's data is not needed";
                    }
                }
            }
        }
        EXPECT_GT(refused, 0u) << source.what;
    }
    EXPECT_GT(accepted, 0u);
}

// What the format forbids, each with its checksums right wherever the file
// has them: refused as damage.
TEST(PngReader, RefusesDamageThatKeepsTheChecksums)
{
    bytes pixels;
    const bytes own = written_png(48, 40, pixels);
    const std::vector<bytes> chunks = split_chunks(own);
    ASSERT_EQ(chunk_type(chunks.back()), "IEND");
    std::size_t last_idat = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c)
        if (chunk_type(chunks[c]) == "IDAT")
            last_idat = c;
    // The last IDAT's data changed by edit, its CRC made right.
    const auto with_last_idat = [&](void (*edit)(bytes& data)) {
        std::vector<bytes> changed = chunks;
        bytes& idat = changed[last_idat];
        bytes data(idat.begin() + 8, idat.end() - 4);
        edit(data);
        idat = chunk("IDAT", data);
        return png_of_chunks(changed);
    };
    const auto inserted_before_end = [&](const bytes& extra) {
        std::vector<bytes> changed = chunks;
        changed.insert(changed.end() - 1, extra);
        return png_of_chunks(changed);
    };
    bytes bad_text = chunk("tEXt", {'k', 0, 'v'});
    bad_text.back() ^= 1;
    bytes bad_private = chunk("prVt", {1, 2, 3});
    bad_private[9] ^= 0x10;

    // A palette of two entries, with an index of 2 among the samples.
    std::vector<std::uint16_t> indices(std::size_t{WIDTH} * HEIGHT, 1);
    indices[WIDTH + 3] = 2;
    const std::vector<std::array<unsigned char, 4>> two = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
    png_form palette_form;
    palette_form.colour_type = 3;
    palette_form.depth = 2;
    png_form interlaced_palette = palette_form;
    interlaced_palette.interlaced = true;
    // A palette of two entries and alpha for three.
    png_form alpha_form = palette_form;
    alpha_form.transparency = true;
    std::vector<bytes> long_trns = split_chunks(png_file_bytes(WIDTH, HEIGHT, std::vector<std::uint16_t>(WIDTH * HEIGHT, 1), alpha_form, two));
    for (bytes& c : long_trns)
        if (chunk_type(c) == "tRNS")
            c = chunk("tRNS", {9, 9, 9});

    const struct {
        const char* what;
        bytes file;
        std::uint32_t width, height;
    } cases[] = {
        {"data after the zlib stream, in its last IDAT",
         with_last_idat([](bytes& data) { data.insert(data.end(), {0, 0, 0, 0}); }), 48, 40},
        {"an IDAT after the stream's end", inserted_before_end(chunk("IDAT", {1, 2, 3})), 48, 40},
        {"the stream's Adler-32 missing", with_last_idat([](bytes& data) { data.resize(data.size() - 4); }), 48, 40},
        {"the stream's Adler-32 wrong", with_last_idat([](bytes& data) { data.back() ^= 0x40; }), 48, 40},
        {"a bad CRC in a text chunk", inserted_before_end(bad_text), 48, 40},
        {"a bad CRC in a private chunk", inserted_before_end(bad_private), 48, 40},
        {"an ancillary chunk's type not letters", inserted_before_end(chunk("te1t", {'k', 0, 'v'})), 48, 40},
        {"a palette index past the palette", png_file_bytes(WIDTH, HEIGHT, indices, palette_form, two), WIDTH, HEIGHT},
        {"a palette index past the palette, interlaced", png_file_bytes(WIDTH, HEIGHT, indices, interlaced_palette, two),
         WIDTH, HEIGHT},
        {"tRNS longer than the palette", png_of_chunks(long_trns), WIDTH, HEIGHT},
        {"a text chunk before IHDR", [&] {
             std::vector<bytes> changed = chunks;
             changed.insert(changed.begin(), chunk("tEXt", {'k', 0, 'v'}));
             return png_of_chunks(changed);
         }(),
         48, 40},
    };
    for (const auto& c : cases) {
        bytes rgba;
        EXPECT_EQ(read_png(c.file, c.width, c.height, 500, rgba), status::read_failure) << c.what;
    }

    // Cut short at every chunk's start, inside its header, in its data and
    // in its CRC: the end chunk's CRC included.
    std::size_t at = PNG_FILE_SIGNATURE.size();
    for (const bytes& c : chunks) {
        for (const std::size_t into : {std::size_t{0}, std::size_t{4}, std::size_t{8}, c.size() / 2, c.size() - 4,
                                       c.size() - 1}) {
            bytes rgba;
            const bytes cut(own.begin(), own.begin() + static_cast<long>(at + into));
            const status s = read_png(cut, 48, 40, 500, rgba);
            EXPECT_EQ(s, status::read_failure) << chunk_type(c) << ", cut " << into << " bytes in";
        }
        at += c.size();
    }
}

// Chunks that the pixels do not need, however large or many: skipped, their
// CRC checked, the image as it is.
TEST(PngReader, SkipsLargeAndManyAncillaryChunks)
{
    bytes pixels;
    const std::vector<bytes> chunks = split_chunks(written_png(48, 40, pixels));
    const auto compressed = [](std::size_t size) {
        const bytes plain(size, 'a');
        uLongf room = compressBound(static_cast<uLong>(size));
        bytes out(room);
        compress(out.data(), &room, plain.data(), static_cast<uLong>(size));
        out.resize(room);
        return out;
    };
    const auto with_before_image = [&](const std::vector<bytes>& extra) {
        std::vector<bytes> changed = chunks;
        changed.insert(changed.begin() + 1, extra.begin(), extra.end());
        return png_of_chunks(changed);
    };
    bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.resize(text.size() + 5 * 1024 * 1024, 'x');
    const bytes ztxt = joined_bytes({{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0}, compressed(5 * 1024 * 1024)});
    const bytes iccp = joined_bytes({{'i', 'c', 'c', 0, 0}, compressed(5 * 1024 * 1024)});
    const std::vector<bytes> many(100000, chunk("tEXt", {'k', 0, 'v'}));
    const struct {
        const char* what;
        bytes file;
    } cases[] = {
        {"a 5 MiB tEXt", with_before_image({chunk("tEXt", text)})},
        {"a zTXt that inflates to 5 MiB", with_before_image({chunk("zTXt", ztxt)})},
        {"an iCCP that inflates to 5 MiB", with_before_image({chunk("iCCP", iccp)})},
        {"100,000 tEXt chunks", with_before_image(many)},
    };
    for (const auto& c : cases) {
        bytes rgba;
        ASSERT_EQ(read_png(c.file, 48, 40, 500, rgba), status::ok) << c.what;
        EXPECT_EQ(rgba, pixels) << c.what;
    }
}

} // namespace

// The TGA reader on files built here byte by byte, for the forms and
// corners that editors and converters do not all reach.
#include "scratch_stream.h"
#include "test_files.h"
#include "tga/tga_pixels.h"
#include "tga/tga_reader.h"
#include "tga_file_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// The header's fields as tga_header_fields has them, then the map and the
// pixels as the file holds them, packets included. (Its own fields, not that
// record's: GCC for Windows takes the strings of a table of records built on
// it for uninitialised.)
struct tga_spec {
    // The low two bits choose 1 for colour-mapped, 2 for true-colour and 3 for greyscale, and
    // adding 8 makes the pixels run-length packets, so 10 is run-length true-colour. The cases
    // fill this struct by position, so a field moved or inserted here shifts every initialiser in
    // the file.
    unsigned char type;
    // Bits per stored pixel. For colour-mapped images this is the size of the index, while
    // entry_size gives the size of the colours.
    unsigned char depth;
    // The low four bits count the alpha bits, 0x10 marks rows stored right to left and 0x20 marks
    // the top row first.
    unsigned char descriptor = 0;
    std::uint16_t width = 2;
    std::uint16_t height = 2;
    std::string id;
    unsigned char map_type = 0;
    // The pixel value that selects the map's first entry: with 2 here, pixel value 3 picks the
    // second entry stored.
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    unsigned char entry_size = 0;
    // Entries in stored byte order, blue first for 24 and 32 bits.
    bytes map;
    bytes pixels;
};

// The lengths in the header come from the spec's own fields and are not checked against the sizes
// of map and pixels. The failure cases rely on this to declare more entries or pixels than the
// file holds.
bytes tga_bytes(const tga_spec& s)
{
    tga_header_fields fields;
    fields.image_type = s.type;
    fields.depth = s.depth;
    fields.descriptor = s.descriptor;
    fields.width = s.width;
    fields.height = s.height;
    fields.id = s.id;
    fields.map_type = s.map_type;
    fields.map_first = s.map_first;
    fields.map_length = s.map_length;
    fields.map_entry_size = s.entry_size;
    bytes b = tga_header_bytes(fields);
    // The map has to precede the pixels, since the reader goes through the file in that order.
    for (const bytes* part : {&s.map, &s.pixels})
        b.insert(b.end(), part->begin(), part->end());
    return b;
}

struct decoded {
    ::status status;
    // Four bytes a pixel. Compare it only when status is ok: after a failed read it also holds the
    // part buffer of the failing call.
    bytes rgba;
};

// Every pixel in file order, read count_per_call pixels at a time through a
// buffer of buffer_size bytes.
decoded decode(const bytes& file, std::size_t buffer_size = 64 * 1024, std::size_t count_per_call = 3)
{
    const scratch_stream in(file);
    std::vector<unsigned char> buffer(buffer_size);
    tga_image_reader r;
    // Only the header stage has run at this point, so a refusal here returns with rgba empty. The
    // reader keeps using the stream and the buffer in the later calls, so both must outlive the
    // loop below.
    decoded d{begin_tga_image(r, in.get(), buffer.data(), buffer.size()), {}};
    if (d.status != status::ok)
        return d;
    // Widened before multiplying, so that the product of the two dimensions is computed in
    // std::size_t.
    std::size_t left = std::size_t{r.width} * r.height;
    while (left > 0 && d.status == status::ok) {
        // The last call may be shorter: four pixels at three a call are read as 3, then 1. Asking
        // for more than remain would go past the image.
        const std::size_t n = std::min(left, count_per_call);
        std::vector<unsigned char> part(n * 4);
        d.status = read_tga_pixels(r, part.data(), n);
        d.rgba.insert(d.rgba.end(), part.begin(), part.end());
        left -= n;
    }
    return d;
}

// Every byte differs, so a swapped channel or a pixel out of place shows in the comparison.
const bytes four_rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(TgaReader, TakesEveryTypeAndDepth)
{
    const struct {
        const char* what;
        // In the packets, the top bit of the first byte marks a run and the low seven bits hold
        // the count less one. 0x82 is thus a run of 3 pixels with one colour after it, and 0x02 is
        // 3 raw pixels with three colours after it.
        tga_spec spec;
        bytes rgba;
    } cases[] = {
        {"true-colour 32: alpha as stored, whatever the descriptor says",
         {2, 32, 0, 2, 2, "", 0, 0, 0, 0, {}, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
         four_rgba},
        {"true-colour 24: alpha 255",
         {2, 24, 0x20, 2, 2, "", 0, 0, 0, 0, {}, {3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13}},
         {1, 2, 3, 255, 5, 6, 7, 255, 9, 10, 11, 255, 13, 14, 15, 255}},
        {"greyscale 8", {3, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, {0, 9, 128, 255}},
         {0, 0, 0, 255, 9, 9, 9, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        {"greyscale 16: grey, then alpha", {3, 16, 8, 2, 2, "", 0, 0, 0, 0, {}, {10, 1, 20, 2, 30, 3, 40, 4}},
         {10, 10, 10, 1, 20, 20, 20, 2, 30, 30, 30, 3, 40, 40, 40, 4}},
        {"colour-mapped, 24-bit entries from pixel value 2",
         {1, 8, 0, 2, 2, "", 1, 2, 2, 24, {3, 2, 1, 7, 6, 5}, {2, 3, 3, 2}},
         {1, 2, 3, 255, 5, 6, 7, 255, 5, 6, 7, 255, 1, 2, 3, 255}},
        {"colour-mapped, 32-bit entries",
         {1, 8, 0, 2, 2, "", 1, 0, 2, 32, {3, 2, 1, 4, 7, 6, 5, 8}, {1, 0, 0, 1}},
         {5, 6, 7, 8, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"run-length true-colour: a run across the row's end, then raw pixels",
         {10, 32, 0, 2, 2, "", 0, 0, 0, 0, {}, {0x82, 3, 2, 1, 4, 0x00, 15, 14, 13, 16}},
         {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 13, 14, 15, 16}},
        {"run-length true-colour 24: raw pixels across the row's end",
         {10, 24, 0, 2, 2, "", 0, 0, 0, 0, {}, {0x02, 3, 2, 1, 7, 6, 5, 11, 10, 9, 0x80, 15, 14, 13}},
         {1, 2, 3, 255, 5, 6, 7, 255, 9, 10, 11, 255, 13, 14, 15, 255}},
        {"run-length greyscale", {11, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, {0x83, 7}},
         {7, 7, 7, 255, 7, 7, 7, 255, 7, 7, 7, 255, 7, 7, 7, 255}},
        {"run-length greyscale 16", {11, 16, 0, 2, 2, "", 0, 0, 0, 0, {}, {0x81, 7, 1, 0x01, 8, 2, 9, 3}},
         {7, 7, 7, 1, 7, 7, 7, 1, 8, 8, 8, 2, 9, 9, 9, 3}},
        {"run-length colour-mapped",
         {9, 8, 0, 2, 2, "", 1, 0, 1, 24, {3, 2, 1}, {0x83, 0}},
         {1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255}},
        // 0x7FFF white, 0x801F blue with bit 15, 0x0421 five-bit 1s, 0x5294
        // five-bit 20s: v becomes (v << 3) | (v >> 2).
        {"true-colour 16 without alpha bits: bit 15 is not alpha",
         {2, 16, 0x20, 2, 2, "", 0, 0, 0, 0, {}, {0xFF, 0x7F, 0x1F, 0x80, 0x21, 0x04, 0x94, 0x52}},
         {255, 255, 255, 255, 0, 0, 255, 255, 8, 8, 8, 255, 165, 165, 165, 255}},
        {"true-colour 16 with one alpha bit: bit 15 clear is transparent",
         {2, 16, 0x21, 2, 2, "", 0, 0, 0, 0, {}, {0xFF, 0x7F, 0x1F, 0x80, 0x21, 0x04, 0x94, 0x52}},
         {255, 255, 255, 0, 0, 0, 255, 255, 8, 8, 8, 0, 165, 165, 165, 0}},
        {"true-colour 15", {2, 15, 0x20, 2, 2, "", 0, 0, 0, 0, {}, {0xFF, 0x7F, 0x1F, 0x80, 0x21, 0x04, 0x94, 0x52}},
         {255, 255, 255, 255, 0, 0, 255, 255, 8, 8, 8, 255, 165, 165, 165, 255}},
        {"colour-mapped, 16-bit entries with one alpha bit, from pixel value 1",
         {1, 8, 0x21, 2, 2, "", 1, 1, 2, 16, {0x00, 0x7C, 0xE0, 0x83}, {1, 2, 2, 1}},
         {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 0}},
        {"run-length colour-mapped, 15-bit entries", {9, 8, 0, 2, 2, "", 1, 0, 1, 15, {0xE0, 0x03}, {0x83, 0}},
         {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}},
        {"run-length true-colour 16: a run across the row's end, then a raw pixel",
         {10, 16, 0x20, 2, 2, "", 0, 0, 0, 0, {}, {0x82, 0x1F, 0x00, 0x00, 0x00, 0x7C}},
         {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255}},
        {"an image ID and an unused map before true-colour pixels",
         {2, 32, 0, 2, 2, std::string(255, 'i'), 1, 0, 3, 15, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
         four_rgba},
    };
    for (const auto& c : cases) {
        // A buffer of one byte is smaller than any pixel of 15 bits or more, and 5 is no multiple
        // of 2, 3 or 4, so multi-byte pixels get split across refills. The large buffer takes each
        // of these small files whole.
        for (const std::size_t buffer_size : {std::size_t{1}, std::size_t{5}, std::size_t{64 * 1024}}) {
            // With rows of two pixels, 3 a call stops in the middle of a row and often inside a
            // packet, so the reader must carry the rest of the packet to the next call. 4 takes
            // the whole image at once.
            for (const std::size_t per_call : {std::size_t{1}, std::size_t{3}, std::size_t{4}}) {
                const decoded d = decode(tga_bytes(c.spec), buffer_size, per_call);
                EXPECT_EQ(d.status, status::ok) << c.what;
                EXPECT_EQ(d.rgba, c.rgba) << c.what << ", buffer " << buffer_size << ", " << per_call << " a call";
            }
        }
    }
}

// The kernels on every count up to 80, widening apart and forward in
// place, against the plain ones.
TEST(TgaPixels, VectorKernelsMatchThePlainOnes)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::uint32_t seed = 3;
    const auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a short period, so the byte is taken from
        // higher up.
        return static_cast<unsigned char>(seed >> 16);
    };
    using kernel = void (*)(const unsigned char*, std::size_t, unsigned char*);
    const struct {
        const char* what;
        // Stored bytes per pixel; the output is four bytes for either kernel.
        std::size_t size;
        kernel vector;
        // The plain kernels take one more std::size_t, which the test passes as 0, so they need a
        // pointer type of their own.
        void (*plain)(const unsigned char*, std::size_t, unsigned char*, std::size_t);
    } kernels[] = {{"B G R", 3, widen_bgr, widen_bgr_plain}, {"grey", 1, widen_grey, widen_grey_plain}};
    for (const auto& k : kernels) {
        // Running through consecutive counts leaves every possible remainder after a whole vector
        // of 4, 8, 16 or 32 pixels, and 0 checks that nothing is touched when there is nothing to
        // widen.
        for (std::size_t count = 0; count <= 80; ++count) {
            bytes stored(count * k.size);
            for (unsigned char& b : stored)
                b = noise();
            bytes plain(count * 4), apart(count * 4), in_place(count * 4);
            k.plain(stored.data(), count, plain.data(), 0);
            k.vector(stored.data(), count, apart.data());
            // The stored bytes are set against the end of the output buffer: 10 pixels of B G R
            // are 30 bytes starting at offset 10 of 40.
            std::copy(stored.begin(), stored.end(), in_place.end() - static_cast<long>(stored.size()));
            // From that offset, widening front to back works in place: output pixel i ends at 4i +
            // 4, and the next stored pixel starts at or after that byte. A kernel that writes
            // further ahead than it has loaded destroys its own input and fails the comparison
            // below.
            k.vector(in_place.data() + count * (4 - k.size), count, in_place.data());
            ASSERT_EQ(apart, plain) << k.what << ", " << count << " pixels";
            ASSERT_EQ(in_place, plain) << k.what << ", " << count << " pixels in place";
        }
    }
    for (std::size_t count = 0; count <= 80; ++count) {
        const std::uint32_t pixel = rgba_word(1, 2, 3, 4);
        // The four extra bytes of 9 lie past the pixels to be filled. No byte of the pixel is 9,
        // so a vector store that runs over the end changes them and the buffers differ.
        bytes plain(count * 4 + 4, 9), vector(count * 4 + 4, 9);
        fill_pixels_plain(plain.data(), pixel, count);
        fill_pixels(vector.data(), pixel, count);
        ASSERT_EQ(vector, plain) << count << " copies";
        if (count > 0) {
            // Comparing the two fills cannot show a word built in the wrong byte order, as both
            // would repeat it; this checks the bytes in memory. The inner parentheses keep the
            // macro from splitting the braced list at its commas.
            ASSERT_EQ(bytes(vector.begin(), vector.begin() + 4), (bytes{1, 2, 3, 4}));
        }
    }
}

// What the reader makes of an RGBA pixel that the TGA writer stored in a
// form: the writer keeps grey as the red channel, and 15 and 16 bits as the
// top 5 bits of each colour and bit 15 for alpha of 128 or more, which only
// one alpha bit in the descriptor makes alpha.
bytes as_read(const bytes& rgba, const tga_form& form)
{
    // Masking with 3 drops the run-length bit: 9, 10 and 11 give 1, 2 and 3 just as the raw types
    // do.
    const bool mapped = (form.image_type & 3) == 1, grey = (form.image_type & 3) == 3;
    // A mapped pixel is only an index, so the precision that survives is that of the map's
    // entries.
    const unsigned bits = mapped ? form.map_entry_size : form.depth;
    const bool alpha_bit = (form.descriptor & 15) == 1;
    bytes out;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned char r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
        // Keeps the top five bits and refills the low three from the highest of them: 200 becomes
        // 25, then 200 | 6 = 206, while 255 becomes 31 and comes back as 255.
        const auto five = [](unsigned char v) { return static_cast<unsigned char>((v >> 3) << 3 | (v >> 3) >> 2); };
        // Grey must be tested before the depth, because its 8 and 16 bits would otherwise fall
        // into the five-bit branch.
        if (grey)
            out.insert(out.end(), {r, r, r, bits == 16 ? a : static_cast<unsigned char>(255)});
        else if (bits <= 16)
            out.insert(out.end(), {five(r), five(g), five(b), alpha_bit && a < 128 ? static_cast<unsigned char>(0)
                                                                                    : static_cast<unsigned char>(255)});
        else
            out.insert(out.end(), {r, g, b, bits == 32 ? a : static_cast<unsigned char>(255)});
    }
    return out;
}

// Images large enough for every path of the reader: whole packets read
// straight from a full buffer, packets and pixels that straddle its end,
// stretches longer than it, and the vector kernels, in every form, from
// flat rows of long runs and from noise of one- and two-pixel packets (200
// colours, so that a map holds them).
TEST(TgaReader, LargeImagesInEveryFormAndEveryShapeOfRead)
{
    // These are 21000 pixels. Stored raw at 32 bits they take 84000 bytes, more than the 64 KiB
    // buffer, so even the largest buffer has to be refilled there.
    constexpr std::uint16_t width = 300, height = 70;
    std::vector<std::array<unsigned char, 4>> colours(200);
    std::uint32_t seed = 1;
    for (auto& colour : colours) {
        for (unsigned char& c : colour) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<unsigned char>(seed >> 16);
        }
    }
    // A hash of the position instead of a running generator: the same x and y give the same value,
    // which lets the two pixels of a pair agree on a colour.
    const auto mixed = [](std::uint32_t x, std::uint32_t y) {
        std::uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u;
        h ^= h >> 15;
        return h * 0xC2B2AE3Du >> 8;
    };
    bytes image;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // In the top half, row y is 150 pixels of colour y, then 150 of colour y + 1, which
            // the next row starts with, so equal pixels also continue over the row's end. A packet
            // holds at most 128 pixels, so such a stretch needs several. Below, two thirds or so
            // of the pairs draw a colour for each pixel and the others share one; y + 1000 keeps
            // that shared draw apart from the one that made the choice.
            const std::uint32_t k = y < height / 2         ? (x / 150 + y) % 200
                                    : mixed(x / 2, y) % 3 ? mixed(x, y) % 200
                                                          : mixed(x / 2, y + 1000) % 200;
            image.insert(image.end(), colours[k].begin(), colours[k].end());
        }
    }
    struct form_case {
        unsigned char type, depth, entry_size, descriptor;
    };
    std::vector<form_case> forms;
    for (const unsigned char run_length : {0, 8}) {
        // The low four bits of 0x28 are 8, not 1, so as_read expects bit 15 of the 16-bit form to
        // be ignored.
        for (const unsigned char depth : {15, 16, 24, 32})
            forms.push_back({static_cast<unsigned char>(2 | run_length), depth, 0, 0x28});
        // The same 16-bit pixels with one alpha bit declared, so bit 15 now decides between alpha
        // 0 and 255.
        forms.push_back({static_cast<unsigned char>(2 | run_length), 16, 0, 0x21});
        for (const unsigned char entry : {15, 16, 24, 32})
            forms.push_back({static_cast<unsigned char>(1 | run_length), 8, entry, 0x28});
        for (const unsigned char depth : {8, 16})
            forms.push_back({static_cast<unsigned char>(3 | run_length), depth, 0, 0x28});
    }
    const struct {
        // In order: the whole image in one call, calls that end inside rows, very short calls,
        // calls of up to 4000 output bytes through a 700-byte buffer, and a buffer that must be
        // refilled for every byte.
        std::size_t buffer_size, per_call;
    } reads[] = {{64 * 1024, std::size_t{width} * height}, {64 * 1024, 1000}, {64 * 1024, 3}, {700, 1000}, {1, 5}};
    for (const form_case& f : forms) {
        tga_form form;
        form.image_type = f.type;
        form.depth = f.depth;
        // An entry_size of 0 marks a form without a map. The 24 put in its place does not affect
        // the expected pixels, as as_read looks at it for mapped types only.
        form.map_entry_size = f.entry_size ? f.entry_size : 24;
        form.descriptor = f.descriptor;
        const bytes file = tga_file_bytes(width, height, image, form);
        // Derived from the source image and not from the file, so it does not depend on the reader
        // under test.
        const bytes expected = as_read(image, form);
        for (const auto& read : reads) {
            const decoded d = decode(file, read.buffer_size, read.per_call);
            // std::to_string turns the unsigned char fields into numbers; streamed directly they
            // would print as characters.
            const std::string what = "type " + std::to_string(f.type) + ", depth " + std::to_string(f.depth) +
                                     ", entries " + std::to_string(f.entry_size) + ", descriptor " +
                                     std::to_string(f.descriptor) + ", buffer " + std::to_string(read.buffer_size) +
                                     ", " + std::to_string(read.per_call) + " a call";
            ASSERT_EQ(d.status, status::ok) << what;
            ASSERT_EQ(d.rgba, expected) << what;
        }
    }
}

// A map longer than 8-bit pixels reach: the entries past 255 are read and
// left out, never stored past the palette's end.
TEST(TgaReader, MapOfMoreEntriesThanPixelValues)
{
    bytes map;
    // Entry k is stored as blue k, green 3k modulo 256 and red 7. Entry 255 therefore has green
    // 765 - 512 = 253 and is read as 7, 253, 255.
    for (unsigned k = 0; k < 257; ++k)
        map.insert(map.end(), {static_cast<unsigned char>(k), static_cast<unsigned char>(k * 3), 7});
    // The map takes 257 * 3 = 771 bytes. If the last entry were left unread, its three bytes would
    // be taken for the first pixels.
    const decoded d = decode(tga_bytes({1, 8, 0x20, 2, 2, "", 1, 0, 257, 24, map, {0, 255, 255, 1}}));
    EXPECT_EQ(d.status, status::ok);
    EXPECT_EQ(d.rgba, (bytes{7, 0, 0, 255, 7, 253, 255, 255, 7, 253, 255, 255, 7, 3, 1, 255}));
}

TEST(TgaReader, ReportsTheOriginAndTheSize)
{
    // 0x28 and 0x0F have low bits set as well, which must not disturb the two origin flags.
    for (const unsigned char descriptor : {0x00, 0x10, 0x20, 0x30, 0x28, 0x0F}) {
        // The file has no pixels at all: starting an image must succeed on the header alone. Each
        // dimension has two different bytes, so a wrong byte order shows.
        const scratch_stream in(tga_bytes({2, 24, descriptor, 0x1234, 0x0102, "", 0, 0, 0, 0, {}, {}}));
        unsigned char buffer[64];
        tga_image_reader r;
        ASSERT_EQ(begin_tga_image(r, in.get(), buffer, sizeof buffer), status::ok);
        EXPECT_EQ(r.width, 0x1234);
        EXPECT_EQ(r.height, 0x0102);
        EXPECT_EQ(r.right_to_left, (descriptor & 0x10) != 0) << int{descriptor};
        EXPECT_EQ(r.top_first, (descriptor & 0x20) != 0) << int{descriptor};
    }
}

TEST(TgaReader, RefusesWhatItDoesNotTakeAndWhatEndsEarly)
{
    // Four bytes are enough for 2x2 at 8 bits, so these cases are refused for their type and not
    // for running short.
    const bytes two_grey = {1, 2, 3, 4};
    const struct {
        const char* what;
        tga_spec spec;
        ::status status;
    } cases[] = {
        {"no image data", {0, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, two_grey}, status::unsupported_tga},
        {"an unknown type", {4, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, two_grey}, status::unsupported_tga},
        {"a compressed type beyond run-length", {32, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, two_grey},
         status::unsupported_tga},
        {"true-colour 8", {2, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, bytes(4)}, status::unsupported_tga},
        {"true-colour 12", {2, 12, 0, 2, 2, "", 0, 0, 0, 0, {}, bytes(8)}, status::unsupported_tga},
        {"greyscale 24", {3, 24, 0, 2, 2, "", 0, 0, 0, 0, {}, bytes(12)}, status::unsupported_tga},
        {"colour-mapped 16", {1, 16, 0, 2, 2, "", 1, 0, 1, 24, {1, 2, 3}, bytes(8)}, status::unsupported_tga},
        {"colour-mapped without a map", {1, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, bytes(4)}, status::unsupported_tga},
        {"colour-mapped without a map, its spec filled in", {1, 8, 0, 2, 2, "", 0, 0, 2, 24, bytes(6), bytes(4)},
         status::unsupported_tga},
        {"8-bit map entries", {1, 8, 0, 2, 2, "", 1, 0, 1, 8, {1}, bytes(4)}, status::unsupported_tga},
        {"an unknown map type", {2, 24, 0, 2, 2, "", 2, 0, 0, 0, {}, bytes(12)}, status::unsupported_tga},
        {"an index below the map", {1, 8, 0, 2, 2, "", 1, 1, 1, 24, {1, 2, 3}, {1, 1, 0, 1}},
         status::unsupported_tga},
        {"an index past the map", {1, 8, 0, 2, 2, "", 1, 0, 2, 24, {1, 2, 3, 4, 5, 6}, {0, 1, 2, 1}},
         status::unsupported_tga},
        {"an index past the map, then the end of the file", {1, 8, 0, 2, 2, "", 1, 0, 1, 24, {1, 2, 3}, {0, 5, 0}},
         status::unsupported_tga},
        {"a run past the last pixel", {11, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, {0x84, 7}}, status::unsupported_tga},
        {"raw pixels past the last one", {11, 8, 0, 2, 2, "", 0, 0, 0, 0, {}, {0x01, 7, 7, 0x02, 1, 2, 3}},
         status::unsupported_tga},
        {"pixels that end early", {2, 32, 0, 2, 2, "", 0, 0, 0, 0, {}, bytes(15)}, status::read_failure},
        {"packets that end early", {10, 24, 0, 2, 2, "", 0, 0, 0, 0, {}, {0x81, 1, 2, 3, 0x81}},
         status::read_failure},
        {"a map that ends early", {1, 8, 0, 2, 2, "", 1, 0, 300, 24, bytes(10), {}}, status::read_failure},
        {"16-bit pixels that end inside one", {2, 16, 0, 2, 2, "", 0, 0, 0, 0, {}, bytes(7)}, status::read_failure},
        {"a 15-bit map that ends inside an entry", {1, 8, 0, 2, 2, "", 1, 0, 2, 15, bytes(3), {}},
         status::read_failure},
    };
    // Read whole or a pixel at a time, the first fault in the file's order is
    // the one reported.
    for (const auto& c : cases) {
        EXPECT_EQ(decode(tga_bytes(c.spec)).status, c.status) << c.what;
        EXPECT_EQ(decode(tga_bytes(c.spec), 1, 1).status, c.status) << c.what << ", a pixel at a time";
        // Here one call wants all four pixels. For the pixels 0, 5, 0 with a one-entry map, the
        // bad index 5 comes before the missing fourth byte, so the answer must be unsupported_tga
        // even though the data also runs out within that call.
        EXPECT_EQ(decode(tga_bytes(c.spec), 1024, 4).status, c.status) << c.what << ", whole";
    }
    // The fixed header is 18 bytes, so every length from an empty file to one byte short must be a
    // read failure.
    for (std::size_t size = 0; size < 18; ++size) {
        bytes header = tga_bytes({2, 24, 0, 1, 1, "", 0, 0, 0, 0, {}, {}});
        header.resize(size);
        EXPECT_EQ(decode(header).status, status::read_failure) << size << " header bytes";
    }
    EXPECT_EQ(decode(tga_bytes({2, 24, 0, 1, 1, "abc", 0, 0, 0, 0, {}, {}})).status, status::read_failure)
        << "an image ID that ends early";
}

} // namespace

/*
 * Checks how an M32 header is decoded, read from a stream and queried for its image slots. Most
 * tests start from one texture whose fields have distinct values, turn it into file bytes with the
 * test writer, and compare what comes back with the values put in. The slot rules for presence and
 * area are checked on slots written out by hand.
 */
#include "m32/m32_header.h"
#include "m32_writer.h"
#include "scratch_stream.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

std::string text_of(const m32_text& t)
{
    // The length is bounded by the field's size, so a name that fills its field with no
    // terminating zero is not read past its end.
    return std::string(t.data(), strnlen(t.data(), t.size()));
}

m32_header_bytes header_bytes_of(const m32_texture& t)
{
    const bytes file = m32_file_bytes(t);
    m32_header_bytes h;
    std::copy_n(file.begin(), h.size(), h.begin());
    return h;
}

// Every field gets a value that no other field has, so a field read from a
// neighbour's position shows.
m32_texture distinct_fields()
{
    m32_texture t;
    t.version = -7;
    t.name = "name";
    t.altname = "alt";
    t.animname = "anim";
    t.damagename = "damage";
    for (int i = 0; i < 16; ++i) {
        t.width[i] = 1000u + static_cast<unsigned>(i);
        t.height[i] = 2000u + static_cast<unsigned>(i);
        t.offset[i] = 3000u + static_cast<unsigned>(i);
    }
    // Replaces the 1015 set by the loop with the largest 32-bit value, which a signed or narrower
    // read would change.
    t.width[15] = 0xFFFFFFFFu;
    t.flags = 11;
    t.contents = 12;
    t.value = 13;
    // The fractions here are exact in binary, so the decoded floats can be compared with ==.
    t.scale_x = 0.25f;
    t.scale_y = -1.5f;
    t.mip_scale = 14;
    t.dt_name = "detail";
    t.dt_scale_x = 2.0f;
    t.dt_scale_y = 3.0f;
    t.dt_u = 4.0f;
    t.dt_v = 5.0f;
    t.dt_alpha = 6.0f;
    t.dt_src_blend_mode = 15;
    t.dt_dst_blend_mode = 16;
    t.flags2 = -17;
    t.damage_health = 7.5f;
    // These bytes all have their top bit set: read as signed, the first would be -128 and not 128.
    for (std::size_t i = 0; i < t.extra.size(); ++i)
        t.extra[i] = static_cast<unsigned char>(0x80 + i);
    return t;
}

TEST(M32Header, DecodesEveryFieldFromItsOwnPosition)
{
    const m32_header h = decode_m32_header(header_bytes_of(distinct_fields()));
    EXPECT_EQ(h.version, -7);
    EXPECT_EQ(text_of(h.name), "name");
    EXPECT_EQ(text_of(h.altname), "alt");
    EXPECT_EQ(text_of(h.animname), "anim");
    EXPECT_EQ(text_of(h.damagename), "damage");
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(h.width[i], 1000u + i) << i;
        EXPECT_EQ(h.height[i], 2000u + i) << i;
        EXPECT_EQ(h.offset[i], 3000u + i) << i;
    }
    EXPECT_EQ(h.width[15], 0xFFFFFFFFu);
    EXPECT_EQ(h.flags, 11);
    EXPECT_EQ(h.contents, 12);
    EXPECT_EQ(h.value, 13);
    EXPECT_EQ(h.scale_x, 0.25f);
    EXPECT_EQ(h.scale_y, -1.5f);
    EXPECT_EQ(h.mip_scale, 14);
    EXPECT_EQ(text_of(h.dt_name), "detail");
    EXPECT_EQ(h.dt_scale_x, 2.0f);
    EXPECT_EQ(h.dt_scale_y, 3.0f);
    EXPECT_EQ(h.dt_u, 4.0f);
    EXPECT_EQ(h.dt_v, 5.0f);
    EXPECT_EQ(h.dt_alpha, 6.0f);
    EXPECT_EQ(h.dt_src_blend_mode, 15);
    EXPECT_EQ(h.dt_dst_blend_mode, 16);
    EXPECT_EQ(h.flags2, -17);
    EXPECT_EQ(h.damage_health, 7.5f);
    for (std::size_t i = 0; i < h.extra.size(); ++i)
        EXPECT_EQ(h.extra[i], 0x80 + i) << i;
}

TEST(M32Header, ReadNeedsAllBytesOfTheHeader)
{
    const bytes file = m32_file_bytes(distinct_fields());
    // Nothing at all, a single byte, and one byte short of a whole header.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, M32_HEADER_SIZE - 1}) {
        const scratch_stream in(bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
        m32_header_bytes raw;
        EXPECT_FALSE(read_m32_header(in.get(), raw).has_value()) << size << " bytes";
    }
}

TEST(M32Header, ReadsExactlyTheHeaderAndNothingMore)
{
    bytes file = m32_file_bytes(distinct_fields());
    // No image was added to the texture, so this byte directly follows the header; fgetc finds it
    // only if the read stopped there.
    file.push_back(0xAB);
    const scratch_stream in(file);
    m32_header_bytes raw;
    const auto h = read_m32_header(in.get(), raw);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->damage_health, 7.5f);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), file.begin()));
    EXPECT_EQ(std::fgetc(in.get()), 0xAB);
}

TEST(M32Header, SlotIsPresentWhenItsOffsetIsNotZero)
{
    EXPECT_FALSE(is_present({64, 64, 0}));
    EXPECT_TRUE(is_present({0, 0, 1}));
}

TEST(M32Header, AreaIsExactForAnySize)
{
    // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits; the largest sides give 2^64 - 2^33
    // + 1, which still fits in 64.
    EXPECT_EQ(image_area({65536, 65536, 1}), 4294967296u);
    EXPECT_EQ(image_area({0xFFFFFFFF, 0xFFFFFFFF, 1}), 0xFFFFFFFE00000001u);
    EXPECT_EQ(image_area({0, 5, 1}), 0u);
    EXPECT_EQ(image_area({3, 5, 1}), 15u);
}

TEST(M32Header, SlotTakesItsThreeColumns)
{
    const m32_header h = decode_m32_header(header_bytes_of(distinct_fields()));
    const image_slot s = image_slot_at(h, 9);
    EXPECT_EQ(s.width, 1009u);
    EXPECT_EQ(s.height, 2009u);
    EXPECT_EQ(s.offset, 3009u);
}

} // namespace

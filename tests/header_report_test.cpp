/*
 * Checks the plain-text header listing byte for byte. A test fills an m32_texture, and listing_of
 * turns it into file bytes, decodes the header from them and prints it to a scratch stream whose
 * text is compared. A wrong result can therefore come from the writer, the decoder or the printer.
 * Some tests compare the whole listing, so that order, padding and slot lines all count, while
 * others search for one stretch of it.
 */
#include "m32/header_report.h"
#include "m32_writer.h"
#include "scratch_stream.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Goes through real header bytes instead of filling the decoded struct by hand, so text fields
// arrive at full width, with or without a NUL, and numbers pass through their stored form. Only
// the header is copied out of the file bytes, so a test may set offsets that have no pixels behind
// them.
std::string listing_of(const m32_texture& t)
{
    const bytes file = m32_file_bytes(t);
    m32_header_bytes raw;
    std::copy_n(file.begin(), raw.size(), raw.begin());
    const scratch_stream out;
    print_header_report(decode_m32_header(raw), out.get());
    return stream_text(out.get());
}

// Values start at column 21 after the longest label, "  dt_src_blend_mode: ", and shorter labels
// are padded to match. An empty text still leaves that padding before the newline, so the trailing
// spaces here are part of the expected output and must survive any reformatting.
const std::string zero_fields = "File details:\n"
                                "  version:           0\n"
                                "  name:              \n"
                                "  altname:           \n"
                                "  animname:          \n"
                                "  damagename:        \n"
                                "  flags:             0\n"
                                "  contents:          0\n"
                                "  value:             0\n"
                                "  scale_x:           0.000000\n"
                                "  scale_y:           0.000000\n"
                                "  mip_scale:         0\n"
                                "  dt_name:           \n"
                                "  dt_scale_x:        0.000000\n"
                                "  dt_scale_y:        0.000000\n"
                                "  dt_u:              0.000000\n"
                                "  dt_v:              0.000000\n"
                                "  dt_alpha:          0.000000\n"
                                "  dt_src_blend_mode: 0\n"
                                "  dt_dst_blend_mode: 0\n"
                                "  flags2:            0\n"
                                "  damage_health:     0.000000\n";

TEST(HeaderReport, AllZeroHeaderListsTheFieldsOnly)
{
    // Slot 2 gets a size so that a printer which judged presence by width or height would add
    // three lines and fail the comparison.
    m32_texture t;
    t.width[2] = 64; // no offset: absent, not listed
    t.height[2] = 64;
    EXPECT_EQ(listing_of(t), zero_fields);
}

// The floats here are exact in binary, such as 0.125 and 12.5, so their six printed decimals
// involve no rounding.
TEST(HeaderReport, ListsEveryFieldInOrder)
{
    m32_texture t;
    t.version = 3;
    t.name = "textures/wall";
    t.altname = "alt name";
    t.animname = "anim";
    t.damagename = "wall_damaged";
    t.flags = -1;
    t.contents = 2147483647;
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
    // literal would not give an int constant.
    t.value = -2147483647 - 1;
    t.scale_x = 0.25f;
    t.scale_y = -0.5f;
    t.mip_scale = 4;
    t.dt_name = "detail";
    t.dt_scale_x = 1.0f;
    t.dt_scale_y = 2.5f;
    t.dt_u = 0.125f;
    t.dt_v = 100.0f;
    t.dt_alpha = 0.75f;
    t.dt_src_blend_mode = 5;
    t.dt_dst_blend_mode = 6;
    t.flags2 = 7;
    t.damage_health = 12.5f;
    // The extra bytes have no line in the listing; filling them with a visible letter would show
    // them if they leaked into it.
    t.extra.fill(0x41);
    t.width[0] = 256;
    t.height[0] = 128;
    t.offset[0] = 968;
    // A slot is listed for its non-zero offset alone, so this one appears in spite of its zero
    // height. Its values also tell unsigned printing from signed: 0xFFFFFFFF must read 4294967295
    // and not -1, and the offset 0x80000000 must read 2147483648.
    t.width[3] = 0xFFFFFFFF;
    t.height[3] = 0;
    t.offset[3] = 0x80000000;
    // A two-digit index next to slots 0 and 3 pins the index padding: "[ 3]" and "[12]" take the
    // same width, which keeps the values aligned.
    t.width[12] = 1;
    t.height[12] = 2;
    t.offset[12] = 3;
    EXPECT_EQ(listing_of(t), "File details:\n"
                             "  version:           3\n"
                             "  name:              textures/wall\n"
                             "  altname:           alt name\n"
                             "  animname:          anim\n"
                             "  damagename:        wall_damaged\n"
                             "  flags:             -1\n"
                             "  contents:          2147483647\n"
                             "  value:             -2147483648\n"
                             "  scale_x:           0.250000\n"
                             "  scale_y:           -0.500000\n"
                             "  mip_scale:         4\n"
                             "  dt_name:           detail\n"
                             "  dt_scale_x:        1.000000\n"
                             "  dt_scale_y:        2.500000\n"
                             "  dt_u:              0.125000\n"
                             "  dt_v:              100.000000\n"
                             "  dt_alpha:          0.750000\n"
                             "  dt_src_blend_mode: 5\n"
                             "  dt_dst_blend_mode: 6\n"
                             "  flags2:            7\n"
                             "  damage_health:     12.500000\n"
                             "  width[ 0]:         256\n"
                             "  height[ 0]:        128\n"
                             "  offset[ 0]:        968\n"
                             "  width[ 3]:         4294967295\n"
                             "  height[ 3]:        0\n"
                             "  offset[ 3]:        2147483648\n"
                             "  width[12]:         1\n"
                             "  height[12]:        2\n"
                             "  offset[12]:        3\n");
}

// Each field at the far end of its range at once, so that a field printed
// with another field's format, or cut short, shows: every integer negative,
// the lowest where it matters, every text without a NUL, floats beyond
// what fixed notation rounds away, and the first and last slot.
TEST(HeaderReport, EveryFieldAtItsExtreme)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // C libraries may spell infinities and NaNs differently, for instance "inf" or "infinity", so
    // the expected text for those three fields is made by the same library at run time. The finite
    // values are spelled out below.
    const auto platform_f = [](float v) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
        return std::string(text);
    };
    const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    m32_texture t;
    t.version = lowest;
    t.name = std::string(128, 'a');
    t.altname = std::string(128, 'b');
    t.animname = std::string(128, 'c');
    t.damagename = std::string(128, 'd');
    t.flags = -2;
    t.contents = lowest;
    t.value = -4;
    t.scale_x = -1.5f;
    // Far too small for six decimals, so it prints as 0.000000 although the field is not zero.
    t.scale_y = 1e-30f;
    t.mip_scale = lowest;
    t.dt_name = std::string(128, 'e');
    // The largest float takes 39 digits before the point, 46 characters with its decimals and one
    // more with a minus sign, which a buffer sized for ordinary values would cut.
    t.dt_scale_x = std::numeric_limits<float>::max();
    t.dt_scale_y = -std::numeric_limits<float>::max();
    t.dt_u = infinity;
    t.dt_v = -infinity;
    t.dt_alpha = nan;
    t.dt_src_blend_mode = lowest;
    t.dt_dst_blend_mode = -7;
    t.flags2 = lowest;
    // Negative zero equals zero in a comparison, so only the printed minus sign shows that the
    // sign bit came through the decoding.
    t.damage_health = -0.0f;
    t.extra.fill('x');
    t.width[0] = 0xFFFFFFFF;
    t.height[0] = 0x80000000;
    // An offset that points inside the header still counts as present; the listing reports what is
    // stored and does not judge it.
    t.offset[0] = 1;
    t.width[15] = 0x7FFFFFFF;
    t.height[15] = 0xFFFFFFFE;
    t.offset[15] = 0xFFFFFFFF;
    EXPECT_EQ(listing_of(t), "File details:\n"
                             "  version:           -2147483648\n"
                             "  name:              " + std::string(128, 'a') + "\n"
                             "  altname:           " + std::string(128, 'b') + "\n"
                             "  animname:          " + std::string(128, 'c') + "\n"
                             "  damagename:        " + std::string(128, 'd') + "\n"
                             "  flags:             -2\n"
                             "  contents:          -2147483648\n"
                             "  value:             -4\n"
                             "  scale_x:           -1.500000\n"
                             "  scale_y:           0.000000\n"
                             "  mip_scale:         -2147483648\n"
                             "  dt_name:           " + std::string(128, 'e') + "\n"
                             "  dt_scale_x:        340282346638528859811704183484516925440.000000\n"
                             "  dt_scale_y:        -340282346638528859811704183484516925440.000000\n"
                             "  dt_u:              " + platform_f(infinity) + "\n"
                             "  dt_v:              " + platform_f(-infinity) + "\n"
                             "  dt_alpha:          " + platform_f(nan) + "\n"
                             "  dt_src_blend_mode: -2147483648\n"
                             "  dt_dst_blend_mode: -7\n"
                             "  flags2:            -2147483648\n"
                             "  damage_health:     -0.000000\n"
                             "  width[ 0]:         4294967295\n"
                             "  height[ 0]:        2147483648\n"
                             "  offset[ 0]:        1\n"
                             "  width[15]:         2147483647\n"
                             "  height[15]:        4294967294\n"
                             "  offset[15]:        4294967295\n");
}

// A text that fills its field has no NUL; the listing stops at the field's
// end instead of running into the next field or past the header.
TEST(HeaderReport, TextWithoutTerminatorStopsAtItsField)
{
    m32_texture t;
    t.name = std::string(128, 'n');
    // altname follows name directly in the header, so a read past the 128th letter would append
    // "next" to the name line.
    t.altname = "next";
    t.dt_name = std::string(128, 'd');
    t.extra.fill('x');
    const std::string listing = listing_of(t);
    // The searched text runs on through the newline into the next label, so a longer or shorter
    // name cannot match.
    EXPECT_NE(listing.find("  name:              " + std::string(128, 'n') + "\n  altname:           next\n"),
              std::string::npos);
    EXPECT_NE(listing.find("  dt_name:           " + std::string(128, 'd') + "\n  dt_scale_x:"), std::string::npos);
}

TEST(HeaderReport, TextBytesPassUnchanged)
{
    // The percent signs would be taken for conversions if the name were ever used as a format
    // string, and the accented letter, tab and backslash would change under any escaping or
    // filtering.
    m32_texture t;
    t.name = "caf\xC3\xA9 %s %d\t\\";
    EXPECT_NE(listing_of(t).find("  name:              caf\xC3\xA9 %s %d\t\\\n"), std::string::npos);
}

} // namespace

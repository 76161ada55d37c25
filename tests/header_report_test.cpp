#include "header_report.h"
#include "m32_writer.h"
#include "scratch_stream.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string listing_of(const m32_texture& t)
{
    const bytes file = m32_file_bytes(t);
    m32_header_bytes raw;
    std::copy_n(file.begin(), raw.size(), raw.begin());
    const scratch_stream out;
    print_header_report(decode_m32_header(raw), out.get());
    return stream_text(out.get());
}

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
    m32_texture t;
    t.width[2] = 64; // no offset: absent, not listed
    t.height[2] = 64;
    EXPECT_EQ(listing_of(t), zero_fields);
}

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
    t.extra.fill(0x41);
    t.width[0] = 256;
    t.height[0] = 128;
    t.offset[0] = 968;
    t.width[3] = 0xFFFFFFFF;
    t.height[3] = 0;
    t.offset[3] = 0x80000000;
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

// A text that fills its field has no NUL; the listing stops at the field's
// end instead of running into the next field or past the header.
TEST(HeaderReport, TextWithoutTerminatorStopsAtItsField)
{
    m32_texture t;
    t.name = std::string(128, 'n');
    t.altname = "next";
    t.dt_name = std::string(128, 'd');
    t.extra.fill('x');
    const std::string listing = listing_of(t);
    EXPECT_NE(listing.find("  name:              " + std::string(128, 'n') + "\n  altname:           next\n"),
              std::string::npos);
    EXPECT_NE(listing.find("  dt_name:           " + std::string(128, 'd') + "\n  dt_scale_x:"), std::string::npos);
}

TEST(HeaderReport, TextBytesPassUnchanged)
{
    m32_texture t;
    t.name = "caf\xC3\xA9 %s %d\t\\";
    EXPECT_NE(listing_of(t).find("  name:              caf\xC3\xA9 %s %d\t\\\n"), std::string::npos);
}

} // namespace

#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ImageIndex, AcceptsWholeDecimalNumbersInRange)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {{"0", 0},   {"1", 1},   {"2", 2},   {"3", 3},   {"4", 4},   {"5", 5},    {"6", 6},
                 {"7", 7},   {"8", 8},   {"9", 9},   {"10", 10}, {"11", 11}, {"12", 12},  {"13", 13},
                 {"14", 14}, {"15", 15}, {"03", 3},  {"09", 9},  {"+3", 3},  {"+15", 15}, {"-0", 0},
                 {"+0", 0},  {"-00", 0}, {"000000000000000000000012", 12}};
    for (const auto& c : cases) {
        const auto got = parse_image_index(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.value) << c.text;
    }
}

TEST(ImageIndex, RefusesAnythingElse)
{
    for (const char* text : {"16", "17", "18", "19", "20", "29", "90", "99", "100", "150", "-1", "-9", "-15", "abc",
                             "3x", "9a", "", " 3", "3 ", "1.5", "0x3", "+", "-", "+-3", "++3", "/", ":", "4294967297",
                             "4294967296", "4294967311", "2147483648", "-2147483648", "99999999999999999999999999"}) {
        EXPECT_FALSE(parse_image_index(text).has_value()) << '"' << text << '"';
    }
}

TEST(FileName, NeedsAStemAndTheExtensionInAnyCase)
{
    for (const char* name : {"a.m32", "a.M32", "wall.m32", "Wall.M32", "dir/t.m32", "a.b.m32", "..m32", "C:\\t\\W.m32"})
        EXPECT_TRUE(is_m32_name(name)) << name;
    // Each character of the extension wrong in turn: its neighbours in
    // ASCII, the other case's neighbours, and the bytes that a careless
    // case fold (setting bit 5, or dropping bit 7) would take for it.
    for (const char* name : {"", "m32", ".m32", ".M32", "a.txt", "a.m3", "am32", "a.m32 ", "a.m32.bak",
                             "a-m32", "a/m32", "a,m32", "a.l32", "a.n32", "a.L32", "a.N32", "a.m22", "a.m42",
                             "a.m31", "a.m33", "a\x0em32", "a.m\x13" "2", "a.m3\x12", "a.\xcd" "32"})
        EXPECT_FALSE(is_m32_name(name)) << name;
}

TEST(FileName, OutputReplacesTheExtensionInPlace)
{
    EXPECT_EQ(make_output_name("wall.m32"), "wall.tga");
    EXPECT_EQ(make_output_name("textures/Wall.M32"), "textures/Wall.tga");
    EXPECT_EQ(make_output_name("a.m32"), "a.tga");
    EXPECT_EQ(make_output_name("../x.y/b.M32"), "../x.y/b.tga");
    EXPECT_EQ(make_output_name("C:\\textures\\Wall.M32"), "C:\\textures\\Wall.tga");
}

} // namespace

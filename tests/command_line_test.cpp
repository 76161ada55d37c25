#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ImageIndex, AcceptsWholeDecimalNumbersInRange)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {{"0", 0}, {"15", 15}, {"7", 7}, {"03", 3}, {"+3", 3}, {"-0", 0}, {"000000000000000000000012", 12}};
    for (const auto& c : cases) {
        const auto got = parse_image_index(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.value) << c.text;
    }
}

TEST(ImageIndex, RefusesAnythingElse)
{
    for (const char* text : {"16", "-1", "abc", "3x", "", " 3", "3 ", "1.5", "0x3", "+", "-", "+-3", "4294967297",
                             "4294967296", "2147483648", "-2147483648", "99999999999999999999999999"}) {
        EXPECT_FALSE(parse_image_index(text).has_value()) << '"' << text << '"';
    }
}

TEST(FileName, NeedsAStemAndTheExtensionInAnyCase)
{
    for (const char* name : {"a.m32", "wall.m32", "Wall.M32", "x.M32", "dir/t.m32", "a.b.m32", "C:\\t\\W.m32"})
        EXPECT_TRUE(is_m32_name(name)) << name;
    for (const char* name : {"", "m32", ".m32", ".M32", "a.txt", "a.m3", "am32", "a.m32 ", "a.m32.bak", "a.n32"})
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

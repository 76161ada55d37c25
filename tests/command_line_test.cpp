/*
 * Calls the command line's functions directly, with no process started, and checks which index and
 * file name texts they take, what status and request a list of words gives, and which file names
 * follow from a request. The CommandLine tests go through parse(), which adds the program's name
 * and passes is_test_folder as the folder check, so no folder has to exist on disk. They look at
 * the status first and then at the request, which some hand on to make_output_name or
 * make_replacement_name. Most tests are tables walked by a loop, so a new case is one more row.
 */
#include "cli/command_line.h"
#include "runs/output_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Leading zeros do not make a number octal: "09", which is no octal number at all, gives 9. One
// sign is allowed, and "-0" passes because its value is in the range 0 to 15. The long run of
// zeros before 12 shows that the value decides, not the number of digits.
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
        // ASSERT leaves the test when there is no value, because the next line dereferences got,
        // which is undefined for an empty optional.
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.value) << c.text;
    }
}

TEST(ImageIndex, RefusesAnythingElse)
{
    // Three of the large numbers would land in the range if cut to 32 bits: 4294967296 as 0,
    // 4294967297 as 1 and 4294967311 as 15. "/" and ":" stand just before "0" and just after "9"
    // in ASCII, so they catch a digit check that is off by one at either end.
    for (const char* text : {"16", "17", "18", "19", "20", "29", "90", "99", "100", "150", "-1", "-9", "-15", "abc",
                             "3x", "9a", "", " 3", "3 ", "1.5", "0x3", "+", "-", "+-3", "++3", "/", ":", "4294967297",
                             "4294967296", "4294967311", "2147483648", "-2147483648", "99999999999999999999999999"}) {
        // The quotes make the empty text and the ones with a space visible in a failure message.
        EXPECT_FALSE(parse_image_index(text).has_value()) << '"' << text << '"';
    }
}

TEST(FileName, NeedsAStemAndTheExtensionInAnyCase)
{
    // The stem may be a single dot, as in "..m32", and may hold further dots. In the refused names
    // below, "\x13" "2" and "\xcd" "32" are split literals because a hex escape takes in every hex
    // digit that follows it. Setting bit 5 turns 0x13 into "3" (0x33), and dropping bit 7 turns
    // 0xCD into "M" (0x4D).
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

// Folders for the parser: any name that starts with "dir".
bool is_test_folder(const char* name)
{
    // On a name shorter than three characters substr gives what there is and does not throw, so an
    // empty name is simply no folder. "new/" does not match either, so the case that uses it rests
    // on the trailing slash alone.
    return std::string_view(name).substr(0, 3) == "dir";
}

// The words must outlive the result, whose texts the tests read after args is gone; string
// literals do. Taking args by value leaves the caller's table as it was.
parsed_command_line parse(std::vector<const char*> args)
{
    // The program's name goes first, as in main's argv, and is counted: one word gives a count of
    // 2. Unlike main's argv, the array has no null pointer after the last word, so the count is
    // its only bound.
    args.insert(args.begin(), "Quorvex");
    return parse_command_line(static_cast<int>(args.size()), args.data(), is_test_folder);
}

TEST(CommandLine, NamesEachOutput)
{
    // The value of -o is joined with the texture's stem when it names a folder or ends in a slash;
    // otherwise it is the output name as it stands, even when empty. An index of -1 means that
    // none was given. An image asked for by number adds nothing to the name ("3" still gives
    // Wall.tga), while --all adds "_" and the index, even to the empty stem of "a/.m32".
    const struct {
        std::vector<const char*> args;
        int index; // of the image named, or of the one asked for
        std::string output;
    } cases[] = {
        {{"wall.m32"}, -1, "wall.tga"},
        {{"a.m32"}, -1, "a.tga"},
        {{"a/b.c/Wall.M32", "3"}, 3, "a/b.c/Wall.tga"},
        {{"../x.y/b.M32"}, -1, "../x.y/b.tga"},
        {{"C:\\textures\\Wall.M32"}, -1, "C:\\textures\\Wall.tga"},
        {{"-o", "dir", "a/Wall.M32"}, -1, "dir/Wall.tga"},
        {{"-o", "dir/", "a/Wall.M32"}, -1, "dir/Wall.tga"},
        {{"-o", "new/", "Wall.M32"}, -1, "new/Wall.tga"},
        {{"-o", "x.bin", "a/Wall.M32"}, -1, "x.bin"},
        {{"-o", "", "a/Wall.M32"}, -1, ""},
        {{"--all", "a/Wall.M32"}, 7, "a/Wall_7.tga"},
        {{"--all", "-o", "dir", "a/Wall.M32"}, 12, "dir/Wall_12.tga"},
        {{"--all", "a/.m32"}, 0, "a/_0.tga"},
        {{"--", "-o.m32"}, -1, "-o.tga"},
#ifdef _WIN32
        {{"-o", "new\\", "C:\\t\\Wall.M32"}, -1, "new\\Wall.tga"},
        {{"--all", "C:Wall.M32"}, 1, "C:Wall_1.tga"},
        {{"--all", "-o", "dir", "C:Wall.M32"}, 1, "dir/Wall_1.tga"},
        // A drive alone names its current folder, as "Z:." does.
        {{"-o", "Z:", "a\\Wall.M32"}, -1, "Z:Wall.tga"},
        {{"--all", "-o", "z:", "Wall.M32"}, 3, "z:Wall_3.tga"},
        {{"-o", "Z:x", "Wall.M32"}, -1, "Z:x"},
#endif
    };
    for (const auto& c : cases) {
        const parsed_command_line p = parse(c.args);
        ASSERT_EQ(p.status, command_line_status::convert) << c.output;
        // With --all the index in the row is just the image being named, not something the request
        // holds, so there is nothing to compare.
        if (!p.request.all) {
            EXPECT_EQ(p.request.index, c.index) << c.output;
        }
        // The string copies the text while the temporary that owns it still exists, which is until
        // the end of this statement.
        EXPECT_EQ(std::string(make_output_name(p.request, c.index).get()), c.output);
    }
}

// --create's record: the new texture, what it is made from, and how; the
// --all form names its files after the new texture.
TEST(CommandLine, TakesACreationApart)
{
    // The word after --create is both the texture and the output file, and the one positional word
    // becomes the replacement.
    parsed_command_line p = parse({"--create", "out/Wall.m32", "-y", "--mips", "--srgb", "--keep-coverage", "128",
                                   "--header", "h.json", "--set", "flags=1", "wall.png"});
    ASSERT_EQ(p.status, command_line_status::create);
    EXPECT_STREQ(p.request.texture, "out/Wall.m32");
    EXPECT_STREQ(p.request.output_file, "out/Wall.m32");
    EXPECT_STREQ(p.request.replacement, "wall.png");
    EXPECT_STREQ(p.request.header_file, "h.json");
    EXPECT_TRUE(p.request.overwrite && p.request.mips && p.request.srgb && !p.request.all);
    EXPECT_EQ(p.request.keep_coverage, 128u);
    // Must hold before sets[0] is read.
    ASSERT_EQ(p.request.set_count, 1);
    EXPECT_STREQ(p.request.sets[0], "flags=1");
    p = parse({"--all", "--create", "out/Wall.m32", "edits/"});
    ASSERT_EQ(p.status, command_line_status::create);
    EXPECT_FALSE(p.request.overwrite);
    // The name is built from the folder "edits/", the stem of "out/Wall.m32" and the index 3.
    EXPECT_EQ(std::string(make_replacement_name(p.request, 3).get()), "edits/Wall_3.tga");
    EXPECT_EQ(parse({"--create", "Wall.tga", "wall.png"}).status, command_line_status::wrong_filename);
    // Without --create or a replacement, --header makes this a change to an existing texture:
    // t.m32 is the input and -o names the result.
    p = parse({"--header", "h.json", "-o", "new.m32", "t.m32"});
    ASSERT_EQ(p.status, command_line_status::set);
    EXPECT_STREQ(p.request.header_file, "h.json");
    EXPECT_STREQ(p.request.output_file, "new.m32");
}

TEST(CommandLine, ChecksTheShapeThenTheIndexThenTheName)
{
    // Rows with two mistakes fix the order: "a.txt" with 99 is a wrong index, not a wrong name,
    // but adding --all makes it a syntax error, since --all takes no index. After "--" the second
    // word is read as an index, so "a.m32" followed by "--all" is a wrong index.
    const struct {
        std::vector<const char*> args;
        command_line_status status;
    } cases[] = {
        {{}, command_line_status::syntax_error},
        {{"--help"}, command_line_status::help},
        {{"-h"}, command_line_status::help},
        {{"--version"}, command_line_status::version},
        {{"--", "--help"}, command_line_status::wrong_filename},
        {{"a.m32", "1", "2"}, command_line_status::syntax_error},
        {{"-o", "x", "-o", "y", "a.m32"}, command_line_status::syntax_error},
        {{"a.m32", "--output"}, command_line_status::syntax_error},
        {{"--all", "--all", "a.m32"}, command_line_status::syntax_error},
        {{"--all", "a.txt", "99"}, command_line_status::syntax_error},
        {{"--all", "-o", "file", "a.txt"}, command_line_status::syntax_error},
        {{"-o", "x", "a.txt", "99"}, command_line_status::wrong_index},
        {{"-o", "x", "a.txt"}, command_line_status::wrong_filename},
        {{"--all", "-o", "dir", "a.txt"}, command_line_status::wrong_filename},
        {{"--", "a.m32", "--all"}, command_line_status::wrong_index},
        // After "--" an option's word is a name like any other.
        {{"--", "-o", "x.m32"}, command_line_status::wrong_index},
        {{"--", "--output", "x.m32"}, command_line_status::wrong_index},
        {{"--", "-o"}, command_line_status::wrong_filename},
        {{"-q", "--quiet", "a.m32"}, command_line_status::syntax_error},
        {{"--quiet", "a.m32"}, command_line_status::convert},
        {{"--replace", "x.tga", "-q", "a.m32"}, command_line_status::replace},
        {{"--", "-q", "a.m32"}, command_line_status::wrong_index},
        {{"--resize", "a.m32"}, command_line_status::syntax_error},
        {{"--replace", "x.tga", "--resize", "--resize", "a.m32"}, command_line_status::syntax_error},
        {{"--replace", "x.tga", "--resize", "a.m32", "3"}, command_line_status::replace},
        {{"--resize", "--mips", "--replace", "x.tga", "a.m32"}, command_line_status::replace},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.args).status, c.status) << c.args.size() << " arguments";
}

// The forms getopt_long takes give the same request as the words apart.
TEST(CommandLine, TakesTheFormsOfGetoptLong)
{
    // In a cluster such as "-qfpng", q takes no value, so f starts the next option and the rest,
    // "png", is its value. When nothing is left, as in "-qo", the value is the next word.
    const struct {
        std::vector<const char*> form, apart;
    } cases[] = {
        {{"--format=png", "a.m32"}, {"-f", "png", "a.m32"}},
        {{"-fpng", "a.m32"}, {"-f", "png", "a.m32"}},
        {{"--output=dir", "a.m32"}, {"-o", "dir", "a.m32"}},
        {{"-odir/", "a.m32"}, {"-o", "dir/", "a.m32"}},
        // What follows -o is its value, "=" too, as getopt has it.
        {{"-o=x.tga", "a.m32"}, {"-o", "=x.tga", "a.m32"}},
        {{"--output=", "a.m32"}, {"-o", "", "a.m32"}},
        {{"--replace=e.png", "a.m32", "2"}, {"--replace", "e.png", "a.m32", "2"}},
        {{"-qfpng", "a.m32"}, {"-q", "-f", "png", "a.m32"}},
        {{"-qo", "x.png", "a.m32"}, {"-q", "-o", "x.png", "a.m32"}},
        // "-" alone and negative numbers are no options.
        {{"a.m32", "-0"}, {"a.m32", "0"}},
    };
    for (const auto& c : cases) {
        const parsed_command_line form = parse(c.form), apart = parse(c.apart);
        ASSERT_EQ(form.status, apart.status) << c.form[0];
        const conversion_request &f = form.request, &a = apart.request;
        EXPECT_EQ(std::string(f.texture), a.texture) << c.form[0];
        EXPECT_EQ(f.index, a.index) << c.form[0];
        EXPECT_EQ(f.output_folder, a.output_folder) << c.form[0];
        // A null pointer cannot be made into a std::string, so "-" stands for a missing value.
        // That also keeps it apart from the empty value that "--output=" gives.
        EXPECT_EQ(f.output_file ? std::string(f.output_file) : "-", a.output_file ? std::string(a.output_file) : "-")
            << c.form[0];
        EXPECT_EQ(f.replacement ? std::string(f.replacement) : "-", a.replacement ? std::string(a.replacement) : "-")
            << c.form[0];
        EXPECT_EQ(f.quiet, a.quiet) << c.form[0];
        EXPECT_EQ(f.format, a.format) << c.form[0];
    }
}

TEST(CommandLine, NamesAWordThatIsNoOption)
{
    // A null word marks a plain syntax error, where no word is to blame as unknown. Otherwise the
    // whole word is expected back, "-qx" and not just "x". Shortened names such as "--mip" are not
    // completed to "--mips".
    const struct {
        std::vector<const char*> args;
        const char* word;
    } cases[] = {
        {{"--mip", "t.m32"}, "--mip"},
        {{"t.m32", "--format"}, nullptr},
        {{"-x", "t.m32"}, "-x"},
        {{"-qx", "t.m32"}, "-qx"},
        {{"--all=yes", "t.m32"}, "--all=yes"},
        {{"--Format=png", "t.m32"}, "--Format=png"},
        // The first mistake in the words' order: the first of several
        // such words, or an option given twice before them.
        {{"--x", "-o", "a", "--y", "-o", "b", "t.m32"}, "--x"},
        {{"-o", "a", "-o", "b", "--x", "t.m32"}, nullptr},
    };
    for (const auto& c : cases) {
        const parsed_command_line p = parse(c.args);
        if (!c.word) {
            EXPECT_EQ(p.status, command_line_status::syntax_error);
            continue;
        }
        ASSERT_EQ(p.status, command_line_status::unknown_option) << c.word;
        EXPECT_EQ(std::string(p.unknown_option), c.word);
    }
    // These may still fail as an index; what matters is that they are not taken for options.
    for (const char* positional : {"-", "-5", "-15"})
        EXPECT_NE(parse({"t.m32", positional}).status, command_line_status::unknown_option) << positional;
}

} // namespace

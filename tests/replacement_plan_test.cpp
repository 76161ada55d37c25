// The checks that decide a refusal, called directly: which images a
// replacement changes, and whether a slot's place in the file can take new
// pixels or be written as a TGA file.
#include "m32/image_selection.h"
#include "runs/image_file_writer.h"
#include "runs/replacement_plan.h"
#include "slot_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every case shares one request in which only the index, --all and --mips vary. The names "t.m32"
// and "e.tga" are fixed, and no file is opened in these tests.
conversion_request request_for(int index, bool all, bool mips)
{
    // The values go in by position, so they must follow the order of the fields of
    // conversion_request. Many neighbours are bools, and a field added or moved there could shift
    // them without a compile error.
    return {"t.m32", index, all, {}, "t.m32", "e.tga", mips, false, false, false, false, 0, image_format::tga, false, 0, {}, 0, nullptr, false, false, false};
}

TEST(ReplacementPlan, ChangesTheImagesAsked)
{
    // An 8 x 8 chain with a gap at 2, a level of the wrong height at 5, and
    // a 1 x 1 level that stops halving.
    const std::vector<slot_entry> chain = {{0, {8, 8, 968}},  {1, {4, 4, 1224}}, {3, {2, 2, 1288}},
                                           {4, {1, 1, 1304}}, {5, {1, 1, 1308}}, {6, {3, 1, 1312}}};
    // Each row is one call of plan_replacement on a header holding just the listed slots. Each
    // slot is written as its index, then width, height and byte offset.
    const struct {
        const char* what;
        std::vector<slot_entry> slots;
        // AUTO_INDEX leaves the choice to the plan, which in the chain above settles on image 0,
        // the 8 x 8 one.
        int index;
        bool all, mips;
        // Bit i is set when image i has a file: 0b1011010 has bits 1, 3, 4 and 6 set, and the plan
        // lists those four images. Without --all the rows pass 0 and still expect a step from the
        // file.
        std::uint16_t files;
        status expected;
        // A step pairs an image's index with whether its pixels come from a file (true) or are
        // rebuilt from the level above (false).
        std::vector<replacement_step> steps;
    } cases[] = {
        {"the largest image", chain, AUTO_INDEX, false, false, 0, status::ok, {{0, true}}},
        {"the image named", chain, 3, false, false, 0, status::ok, {{3, true}}},
        {"the chain below it, past an absent slot, while each level halves",
         chain, AUTO_INDEX, false, true, 0, status::ok, {{0, true}, {1, false}, {3, false}, {4, false}, {5, false}}},
        {"a chain from its middle", chain, 3, false, true, 0, status::ok, {{3, true}, {4, false}, {5, false}}},
        {"a level of half the width but another height ends it",
         {{0, {8, 8, 968}}, {1, {4, 3, 1224}}}, AUTO_INDEX, false, true, 0, status::ok, {{0, true}}},
        {"a chain that reaches the last slot",
         {{14, {2, 2, 968}}, {15, {1, 1, 984}}}, 14, false, true, 0, status::ok, {{14, true}, {15, false}}},
        {"an absent image", chain, 2, false, false, 0, status::nothing_to_replace, {}},
        {"an image without pixels", {{0, {0, 4, 968}}}, 0, false, false, 0, status::nothing_to_replace, {}},
        {"--all takes the images with a file, in index order",
         chain, AUTO_INDEX, true, false, 0b1011010, status::ok, {{1, true}, {3, true}, {4, true}, {6, true}}},
        {"--all leaves out an absent slot and one without pixels, files or not",
         {{0, {0, 4, 968}}, {1, {4, 4, 0}}, {2, {1, 1, 968}}}, AUTO_INDEX, true, false, 0b111, status::ok,
         {{2, true}}},
        {"--all without a file", chain, AUTO_INDEX, true, false, 0b100, status::nothing_to_replace, {}},
        {"--all --mips rebuilds the levels below an image with a file",
         chain, AUTO_INDEX, true, true, 0b1, status::ok, {{0, true}, {1, false}, {3, false}, {4, false}, {5, false}}},
        {"--all --mips: a level with a file takes it, those below are rebuilt from it",
         chain, AUTO_INDEX, true, true, 0b1001, status::ok, {{0, true}, {1, false}, {3, true}, {4, false}, {5, false}}},
        {"--all --mips: a file in the middle of a chain starts there",
         chain, AUTO_INDEX, true, true, 0b1000, status::ok, {{3, true}, {4, false}, {5, false}}},
        {"--all --mips: a file after the chain's end starts a chain of its own",
         chain, AUTO_INDEX, true, true, 0b1000001, status::ok,
         {{0, true}, {1, false}, {3, false}, {4, false}, {5, false}, {6, true}}},
        {"--all --mips: two chains, each from its own file",
         {{0, {4, 4, 968}}, {1, {2, 2, 1032}}, {2, {8, 8, 1048}}, {3, {4, 4, 1304}}}, AUTO_INDEX, true, true, 0b101,
         status::ok, {{0, true}, {1, false}, {2, true}, {3, false}}},
        {"--all --mips without a file", chain, AUTO_INDEX, true, true, 0, status::nothing_to_replace, {}},
    };
    for (const auto& c : cases) {
        replacement_plan plan;
        EXPECT_EQ(plan_replacement(request_for(c.index, c.all, c.mips), header_with(c.slots), c.files, plan),
                  c.expected)
            << c.what;
        // Only the first count entries of the plan are compared. The refused rows list no steps,
        // so a refusal must leave count at 0.
        std::vector<replacement_step> steps(plan.steps, plan.steps + plan.count);
        // This has to be an ASSERT: the loop below indexes c.steps by the plan's length and would
        // read past its end if the two differed.
        ASSERT_EQ(steps.size(), c.steps.size()) << c.what;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Steps are compared by position, so their order counts too: a rebuilt level must come
            // after the level it is made from.
            EXPECT_EQ(steps[i].index, c.steps[i].index) << c.what;
            EXPECT_EQ(steps[i].from_file, c.steps[i].from_file) << c.what;
        }
    }
}

// A pixel takes 4 bytes, so a 2 x 2 image at 968 needs a file of 968 + 16 = 984 bytes, and 983 is
// one too few. An image may start at 968, the first byte after the header, but not at 967.
TEST(ReplacementPlan, RefusesASlotThatCannotTakeItsPixels)
{
    const struct {
        image_slot slot;
        // The length is that of the whole file. In the last row the pixels take 65535 * 65535 * 4
        // = 0x3FFF80004 bytes; added to the offset in 32 bits, that would wrap to 0xFFF7FFF4,
        // below the length, and the slot would wrongly pass.
        std::uint64_t length;
        status expected;
    } cases[] = {
        {{2, 2, 968}, 968 + 16, status::ok},
        {{2, 2, 967}, 10000, status::overlaps_header},
        {{2, 2, 4}, 10000, status::overlaps_header},
        {{2, 2, 968}, 968 + 15, status::read_failure},
        // Past 32 bits: the sum must not wrap.
        {{65535, 65535, 0xFFFFFFF0u}, 0xFFFFFFFFu, status::read_failure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_replaced_slot(c.slot, c.length), c.expected) << c.slot.offset << " in " << c.length;
}

TEST(ImageChecks, RefusesWhatATgaFileCannotHoldOrASeekCannotReach)
{
    // Both limits at once: 65535 is the most a TGA's 16-bit size fields hold, and 0x7FFFFFFF is
    // the last offset accepted. Only the start of the image counts here, as its pixels would run
    // far past that offset.
    EXPECT_EQ(check_converted_slot({65535, 65535, 0x7FFFFFFF}, image_format::tga), status::ok);
    // The other side stays at 1 here and in the next check, so each refusal can come from one side
    // only.
    EXPECT_EQ(check_converted_slot({65536, 1, 968}, image_format::tga), status::too_large_for_tga);
    EXPECT_EQ(check_converted_slot({1, 65536, 968}, image_format::tga), status::too_large_for_tga);
    EXPECT_EQ(check_converted_slot({1, 1, 0x80000000u}, image_format::tga), status::seek_failure);
    // The size is the first refusal.
    EXPECT_EQ(check_converted_slot({65536, 1, 0x80000000u}, image_format::tga), status::too_large_for_tga);
    // A PNG's height reaches 2^31 - 1, its width 2^30 - 1.
    EXPECT_EQ(check_converted_slot({0x3FFFFFFF, 0x7FFFFFFF, 968}, image_format::png), status::ok);
    EXPECT_EQ(check_converted_slot({0x40000000u, 1, 968}, image_format::png), status::too_large_for_png);
    EXPECT_EQ(check_converted_slot({1, 0x80000000u, 968}, image_format::png), status::too_large_for_png);
    // The limit on the offset is the same for both formats.
    EXPECT_EQ(check_converted_slot({1, 1, 0x80000000u}, image_format::png), status::seek_failure);
}

} // namespace

/*
 * Runs a table of slot layouts through select_image and compares both the chosen index and its
 * pixel count. Each row names its slots, the requested index or AUTO_INDEX, and the expected
 * choice; one parameterized test handles them all.
 */
#include "m32/image_selection.h"
#include "slot_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

struct selection_case {
    const char* what;
    // Slot number first, then width, height and offset; an offset of 0 makes the slot absent.
    std::vector<slot_entry> slots;
    int requested;
    image_choice expected;
};

// GoogleTest finds this through the argument's namespace and shows the text for a failing row.
void PrintTo(const selection_case& c, std::ostream* os)
{
    *os << c.what;
}

class ImageSelection : public testing::TestWithParam<selection_case> {};

TEST_P(ImageSelection, PicksTheExpectedSlot)
{
    const selection_case& c = GetParam();
    const image_choice got = select_image(header_with(c.slots), c.requested);
    EXPECT_EQ(got.index, c.expected.index);
    EXPECT_EQ(got.pixel_count, c.expected.pixel_count);
}

// Sizes compare as 64-bit products: 65536 x 65536 is 4294967296, which would wrap to 0 in 32 bits
// and lose to slot 0. For 65536 x 65537 the wrapped value, 65536, would still beat 10000, so there
// the pixel count is what tells. An explicit request keeps its index even with 0 pixels.
const selection_case selection_cases[] = {
    {"no slot present", {{4, {64, 64, 0}}}, AUTO_INDEX, {0, 0}},
    {"largest present wins", {{0, {8, 8, 968}}, {1, {64, 32, 1224}}, {2, {32, 32, 9416}}}, AUTO_INDEX, {1, 2048}},
    {"tie keeps lower index", {{2, {16, 4, 968}}, {5, {8, 8, 2000}}}, AUTO_INDEX, {2, 64}},
    {"absent largest is skipped", {{0, {1024, 1024, 0}}, {7, {2, 2, 968}}}, AUTO_INDEX, {7, 4}},
    {"present slots all empty", {{0, {0, 64, 968}}, {1, {64, 0, 968}}}, AUTO_INDEX, {0, 0}},
    {"counts beyond 32 bits compare exactly", {{0, {65535, 65535, 968}}, {1, {65536, 65536, 968}}}, AUTO_INDEX,
     {1, 4294967296u}},
    {"wrapped 32-bit product does not win", {{0, {65536, 65537, 968}}, {1, {100, 100, 968}}}, AUTO_INDEX,
     {0, 4295032832u}},
    {"last slot alone", {{15, {3, 3, 968}}}, AUTO_INDEX, {15, 9}},
    {"last slot largest", {{0, {2, 2, 968}}, {15, {4, 4, 984}}}, AUTO_INDEX, {15, 16}},
    {"tie of first and last keeps the first", {{0, {4, 4, 968}}, {15, {2, 8, 1032}}}, AUTO_INDEX, {0, 16}},
    {"absent last slot is skipped", {{0, {2, 2, 968}}, {15, {64, 64, 0}}}, AUTO_INDEX, {0, 4}},
    {"absent first slot is skipped", {{0, {64, 64, 0}}, {15, {2, 2, 968}}}, AUTO_INDEX, {15, 4}},
    {"explicit index", {{0, {64, 64, 968}}, {3, {4, 4, 20000}}}, 3, {3, 16}},
    {"explicit first slot", {{0, {2, 3, 968}}, {15, {64, 64, 992}}}, 0, {0, 6}},
    {"explicit last slot", {{0, {64, 64, 968}}, {15, {5, 3, 992}}}, 15, {15, 15}},
    {"explicit absent last slot", {{15, {5, 3, 0}}}, 15, {15, 0}},
    {"explicit index with no pixels", {{3, {0, 4, 968}}}, 3, {3, 0}},
    {"explicit absent index has nothing to save", {{3, {4, 4, 0}}}, 3, {3, 0}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageSelection, testing::ValuesIn(selection_cases),
                         [](const testing::TestParamInfo<selection_case>& info) {
                             // Test names allow no spaces, so the index stands in for the
                             // description. A row inserted midway renumbers those after it.
                             return "case" + std::to_string(info.index);
                         });

} // namespace

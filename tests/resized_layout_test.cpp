// The layout of a texture whose changed images take new sizes: where every
// image goes, and the refusals, on headers built from a few slots.
#include "runs/resized_layout.h"
#include "slot_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One image to replace and its new size in pixels. A pixel takes four bytes, so 4 x 8 fills 128.
struct change {
    int index;
    std::uint32_t width, height;
};

// The status of one call with both of its outputs. The member status hides the type of that name,
// so the type is written ::status.
struct laid_out {
    ::status status;
    resized_layout layout;
    layout_refusal refusal;
};

// Turns the changes into the plan and sizes that lay_out_resized takes; length stands for the size
// of the texture file.
laid_out lay_out(const std::vector<slot_entry>& slots, const std::vector<change>& changes, std::uint64_t length)
{
    replacement_plan plan;
    image_slot sizes[IMAGE_SLOT_COUNT] = {};
    for (const change& c : changes) {
        // Entry k of sizes belongs to step k of the plan, not to image k, so count goes up only
        // once both are filled. There is room for IMAGE_SLOT_COUNT changes.
        sizes[plan.count] = {c.width, c.height, 0};
        plan.steps[plan.count++] = {c.index, true};
    }
    laid_out l{};
    l.status = lay_out_resized(header_with(slots), plan, sizes, length, l.layout, l.refusal);
    return l;
}

TEST(ResizedLayout, MovesEveryImageAfterAChangedOne)
{
    // Stored out of index order: 3 first, then 0, then 5, then 1; 2 is
    // absent with a size, 4 is present without pixels, 6 starts exactly
    // where 0 ends, 7 lies in the header.
    const std::vector<slot_entry> slots = {
        {3, {2, 2, 968}},  {0, {4, 4, 984}},   {6, {0, 5, 1048}}, {5, {1, 1, 1048}}, {1, {2, 1, 1100}},
        {2, {9, 9, 0}},    {4, {0, 0, 1060}},  {7, {1, 1, 100}},
    };
    // Before any change, image 0 takes 984 to 1048 and image 1 ends the file at 1108. Growing
    // image 0 from 64 to 128 bytes adds 64 behind it: 1100 becomes 1164 and the length 1172. Gaps
    // between images keep their size, and images 2 and 7 stay put.
    const struct {
        const char* what;
        std::vector<change> changes;
        std::uint64_t length;
        std::vector<slot_entry> expected;
    } cases[] = {
        {"image 0 grows by 64 bytes",
         {{0, 4, 8}},
         1172,
         {{3, {2, 2, 968}}, {0, {4, 8, 984}}, {6, {0, 5, 1112}}, {5, {1, 1, 1112}}, {1, {2, 1, 1164}}, {2, {9, 9, 0}},
          {4, {0, 0, 1124}}, {7, {1, 1, 100}}}},
        {"image 0 shrinks to one pixel",
         {{0, 1, 1}},
         1048,
         {{3, {2, 2, 968}}, {0, {1, 1, 984}}, {6, {0, 5, 988}}, {5, {1, 1, 988}}, {1, {2, 1, 1040}}, {2, {9, 9, 0}},
          {4, {0, 0, 1000}}, {7, {1, 1, 100}}}},
        {"the first stored and the last both grow",
         {{3, 4, 2}, {1, 2, 3}},
         1140,
         {{3, {4, 2, 968}}, {0, {4, 4, 1000}}, {6, {0, 5, 1064}}, {5, {1, 1, 1064}}, {1, {2, 3, 1116}}, {2, {9, 9, 0}},
          {4, {0, 0, 1076}}, {7, {1, 1, 100}}}},
    };
    for (const auto& c : cases) {
        const laid_out l = lay_out(slots, c.changes, 1108);
        // A refused layout has no slots worth comparing, so the test ends here.
        ASSERT_EQ(l.status, status::ok) << c.what;
        EXPECT_TRUE(l.layout.changes) << c.what;
        EXPECT_EQ(l.layout.length, c.length) << c.what;
        for (const auto& [index, slot] : c.expected) {
            const image_slot& got = l.layout.slots[index];
            EXPECT_EQ(got.width, slot.width) << c.what << ", image " << index;
            EXPECT_EQ(got.height, slot.height) << c.what << ", image " << index;
            EXPECT_EQ(got.offset, slot.offset) << c.what << ", image " << index;
        }
    }
    // Its own size, or none asked for: the header's own layout.
    for (const laid_out& l : {lay_out(slots, {{0, 4, 4}}, 1108), lay_out(slots, {}, 1108)}) {
        EXPECT_EQ(l.status, status::ok);
        EXPECT_FALSE(l.layout.changes);
        EXPECT_EQ(l.layout.slots[1].offset, 1100u);
    }
}

TEST(ResizedLayout, RefusesBeforeAnythingIsWritten)
{
    // Image 0 at 968 with 4 x 4 pixels ends at 1032, so an image at 1000 starts inside it. A size
    // of 0x8000 x 0x4000 needs 2^31 bytes, one past the limit. In the moved case, 64 more bytes
    // push 0x7FFFFFF0 past it.
    const struct {
        const char* what;
        std::vector<slot_entry> slots;
        std::vector<change> changes;
        ::status status;
        // The image the refusal names and the one it collides with; both hold the same number when
        // no second image is involved.
        int index, other;
    } cases[] = {
        {"another image in its bytes", {{0, {4, 4, 968}}, {1, {2, 2, 1000}}}, {{0, 8, 8}}, status::images_overlap, 0, 1},
        {"its bytes in another image", {{0, {4, 4, 968}}, {1, {2, 2, 1000}}}, {{1, 1, 1}}, status::images_overlap, 1, 0},
        {"an image of no pixels starting inside it", {{0, {4, 4, 968}}, {1, {0, 3, 1000}}}, {{0, 8, 8}},
         status::images_overlap, 0, 1},
        {"the same bytes as another", {{0, {4, 4, 968}}, {1, {4, 4, 968}}}, {{0, 8, 8}}, status::images_overlap, 0, 1},
        {"in the header", {{0, {4, 4, 900}}}, {{0, 8, 8}}, status::overlaps_header, 0, 0},
        {"past the end", {{0, {4, 4, 968}}}, {{0, 8, 8}}, status::read_failure, 0, 0},
        {"grown past 2^31 - 1", {{0, {4, 4, 968}}}, {{0, 0x8000, 0x4000}}, status::texture_too_large, 0, 0},
        {"an image moved past 2^31 - 1", {{0, {4, 4, 968}}, {1, {1, 1, 0x7FFFFFF0}}}, {{0, 4, 8}},
         status::texture_too_large, 1, 1},
        // Byte counts past 64 bits: 2^31 x 2^31 pixels are 2^64 bytes.
        {"an image of 2^64 bytes over its bytes", {{1, {0x80000000u, 0x80000000u, 968}}, {0, {4, 4, 1000}}},
         {{0, 8, 8}}, status::images_overlap, 0, 1},
        {"an image of 2^64 bytes and more over its bytes", {{1, {0x80000000u, 0x80000001u, 968}}, {0, {4, 4, 1000}}},
         {{0, 8, 8}}, status::images_overlap, 0, 1},
        {"itself of 2^64 bytes", {{0, {0x80000000u, 0x80000000u, 968}}}, {{0, 8, 8}}, status::read_failure, 0, 0},
    };
    for (const auto& c : cases) {
        // Compared as std::string, since == on two char pointers compares addresses. A length of
        // 1000 cuts off image 0, which ends at 1032.
        const std::uint64_t length = c.what == std::string("past the end") ? 1000 : 0x80000000;
        const laid_out l = lay_out(c.slots, c.changes, length);
        EXPECT_EQ(l.status, c.status) << c.what;
        EXPECT_EQ(l.refusal.index, c.index) << c.what;
        EXPECT_EQ(l.refusal.other, c.other) << c.what;
    }
    // Two other images that overlap each other do not stop it.
    const laid_out apart = lay_out({{0, {4, 4, 968}}, {1, {2, 2, 1100}}, {2, {2, 2, 1104}}}, {{0, 8, 8}}, 1200);
    // Image 0 grows from 64 to 256 bytes, so both images behind it move by 192 and overlap as
    // before.
    EXPECT_EQ(apart.status, status::ok);
    EXPECT_EQ(apart.layout.slots[2].offset, 1104u + 192u);
}

} // namespace

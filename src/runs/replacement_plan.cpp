/*
 * Works out which images a replacement writes, as steps in index order, from the header alone. A
 * step with from_file set heads a chain, and the steps after it, up to the next such one, are its
 * rebuilt levels. plan_replacement fills the plan; grow_chains may then insert levels, keeping the
 * sizes array in step with it.
 */
#include "runs/replacement_plan.h"

#include "m32/image_selection.h"

#include <algorithm>

bool halves(const image_slot& previous, const image_slot& next)
{
    // 5x1 is followed by 2x1, and 1x1 by another 1x1.
    return next.width == std::max<std::uint32_t>(1, previous.width / 2) &&
           next.height == std::max<std::uint32_t>(1, previous.height / 2);
}

status check_replaced_slot(const image_slot& slot, std::uint64_t texture_length)
{
    if (slot.offset < M32_HEADER_SIZE)
        return status::overlaps_header;
    // An image that ends exactly at the texture's end passes.
    if (slot.offset + image_bytes(slot) > texture_length)
        return status::read_failure;
    return status::ok;
}

status plan_replacement(const conversion_request& request, const m32_header& header, std::uint16_t files,
                        replacement_plan& plan)
{
    plan.count = 0;
    if (request.all) {
        // With --mips, each image with a file heads a chain: the levels
        // below it without a file of their own are rebuilt, one with a file
        // takes it and the chain goes on from there, and the first present
        // image that is not half the one above ends it.
        image_slot above{};
        bool in_chain = false;
        bool any_file = false;
        for (int index = 0; index < IMAGE_SLOT_COUNT; ++index) {
            const image_slot slot = image_slot_at(header, index);
            if (!is_present(slot))
                continue;
            const bool from_file = has_pixels(slot) && (files >> index & 1);
            // above is compared only while in_chain holds, so its zeroed start is never used. Once
            // a chain breaks, later images stay out until one has a file.
            in_chain = from_file || (request.mips && in_chain && halves(above, slot));
            if (in_chain) {
                plan.steps[plan.count++] = {index, from_file};
                above = slot;
                any_file = any_file || from_file;
            }
        }
        return any_file ? status::ok : status::nothing_to_replace;
    }
    const image_choice choice = select_image(header, request.index);
    if (choice.pixel_count == 0)
        return status::nothing_to_replace;
    plan.steps[plan.count++] = {choice.index, true};
    if (!request.mips)
        return status::ok;
    image_slot previous = image_slot_at(header, choice.index);
    for (int index = choice.index + 1; index < IMAGE_SLOT_COUNT; ++index) {
        const image_slot slot = image_slot_at(header, index);
        if (!is_present(slot))
            continue;
        // Absent slots were skipped, so 8x8, a free slot and 4x4 still make one chain.
        if (!halves(previous, slot))
            break;
        plan.steps[plan.count++] = {index, false};
        previous = slot;
    }
    return status::ok;
}

void grow_chains(const m32_header& header, replacement_plan& plan, image_slot* sizes)
{
    for (int i = 0; i < plan.count; ++i) {
        // Only a chain's last step may grow; one followed by a rebuilt level is not the last.
        if (i + 1 < plan.count && !plan.steps[i + 1].from_file)
            continue;
        // A last level of 4x2 at index 2, with 3 and 4 free, gains 2x1 and then 1x1. Advancing i
        // along with index makes each new level the one halved next.
        for (int index = plan.steps[i].index + 1; index < IMAGE_SLOT_COUNT &&
                                                  (sizes[i].width > 1 || sizes[i].height > 1) &&
                                                  !is_present(image_slot_at(header, index));
             ++index, ++i) {
            // Later chains move up one place in both arrays. Steps have distinct indexes, so the
            // count cannot pass IMAGE_SLOT_COUNT.
            std::copy_backward(plan.steps + i + 1, plan.steps + plan.count, plan.steps + plan.count + 1);
            std::copy_backward(sizes + i + 1, sizes + plan.count, sizes + plan.count + 1);
            ++plan.count;
            plan.steps[i + 1] = {index, false, true};
            sizes[i + 1] = {std::max<std::uint32_t>(1, sizes[i].width / 2), std::max<std::uint32_t>(1, sizes[i].height / 2),
                            0};
        }
    }
}

/*
 * Works in passes that each need the one before: copy the header's table, look for any change,
 * check the changed images, move what exists, then append the grown levels. Old positions are read
 * from the header throughout, while layout takes the new ones. A refusal leaves layout partly
 * filled, so it is usable only when ok is returned.
 */
#include "runs/resized_layout.h"

status lay_out_resized(const m32_header& header, const replacement_plan& plan, const image_slot* sizes,
                       std::uint64_t texture_length, resized_layout& layout, layout_refusal& refusal)
{
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i)
        layout.slots[i] = image_slot_at(header, i);
    layout.length = texture_length;
    layout.changes = false;
    for (int step = 0; step < plan.count; ++step) {
        const image_slot old = layout.slots[plan.steps[step].index];
        // The slots still hold the header's values here, so the old size is compared with the new
        // one. A grown step counts as a change even without a size difference.
        layout.changes = layout.changes || plan.steps[step].grown ||
                         (sizes && (sizes[step].width != old.width || sizes[step].height != old.height));
    }
    // With nothing changed, the checks below are skipped too, so overlapping images are not
    // refused here.
    if (!layout.changes)
        return status::ok;

    // A grown level has no bytes before: it is only placed, after the rest.
    const auto grown = [&plan](int step) { return plan.steps[step].grown; };
    for (int step = 0; step < plan.count; ++step) {
        if (grown(step))
            continue;
        const int index = plan.steps[step].index;
        // Set ahead of the check, so refusal also holds an index after success and means something
        // only on failure.
        refusal = {index, index};
        if (const status s = check_replaced_slot(image_slot_at(header, index), texture_length); s != status::ok)
            return s;
    }
    for (int step = 0; step < plan.count; ++step) {
        if (grown(step))
            continue;
        const int index = plan.steps[step].index;
        const image_slot changed = image_slot_at(header, index);
        const std::uint64_t start = changed.offset, end = start + image_bytes(changed);
        for (int other = 0; other < IMAGE_SLOT_COUNT; ++other) {
            const image_slot slot = image_slot_at(header, other);
            if (other == index || !is_present(slot))
                continue;
            const std::uint64_t other_end = slot.offset + image_bytes(slot);
            // Ranges are half-open: an image that starts exactly at end only touches, and is
            // accepted.
            const bool bytes_meet = has_pixels(slot) && slot.offset < end && start < other_end;
            // Also catches a present image without pixels, which has no bytes to meet but whose
            // offset would have no clear place once these bytes are replaced.
            const bool starts_inside = start < slot.offset && slot.offset < end;
            if (bytes_meet || starts_inside) {
                refusal = {index, other};
                return status::images_overlap;
            }
        }
    }
    // Each present image moves by the growth of the changed images that end
    // at or before it; a changed image also takes its new size.
    std::int64_t total_growth = 0;
    for (int step = 0; step < plan.count; ++step) {
        if (grown(step))
            continue;
        const image_slot old = image_slot_at(header, plan.steps[step].index);
        total_growth += static_cast<std::int64_t>(image_bytes(sizes[step])) - static_cast<std::int64_t>(image_bytes(old));
    }
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i) {
        const image_slot old = image_slot_at(header, i);
        if (!is_present(old))
            continue;
        std::int64_t growth = 0;
        for (int step = 0; step < plan.count; ++step) {
            if (grown(step))
                continue;
            const image_slot changed = image_slot_at(header, plan.steps[step].index);
            // If an image at 1000 goes from 400 bytes to 100, one at 1400 gets a growth of -300
            // and moves to 1100.
            if (changed.offset + image_bytes(changed) <= old.offset)
                growth += static_cast<std::int64_t>(image_bytes(sizes[step])) - static_cast<std::int64_t>(image_bytes(changed));
            if (plan.steps[step].index == i) {
                layout.slots[i].width = sizes[step].width;
                layout.slots[i].height = sizes[step].height;
            }
        }
        const std::int64_t offset = static_cast<std::int64_t>(old.offset) + growth;
        const image_slot& now = layout.slots[i];
        // The sign is tested first, since a negative offset would turn huge in the unsigned sum.
        // Ending exactly at the limit is allowed.
        if (offset < 0 || static_cast<std::uint64_t>(offset) + image_bytes(now) > M32_MAX_POSITION) {
            refusal = {i, i};
            return status::texture_too_large;
        }
        layout.slots[i].offset = static_cast<std::uint32_t>(offset);
    }
    layout.length = static_cast<std::uint64_t>(static_cast<std::int64_t>(texture_length) + total_growth);
    for (int step = 0; step < plan.count; ++step) {
        if (!grown(step))
            continue;
        const int index = plan.steps[step].index;
        // Starts at the length so far: from 4700, levels of 64 and 16 bytes go to 4700 and 4764,
        // leaving 4780.
        const image_slot now = {sizes[step].width, sizes[step].height, static_cast<std::uint32_t>(layout.length)};
        if (layout.length + image_bytes(now) > M32_MAX_POSITION) {
            refusal = {index, index};
            return status::texture_too_large;
        }
        layout.slots[index] = now;
        layout.length += image_bytes(now);
    }
    return status::ok;
}

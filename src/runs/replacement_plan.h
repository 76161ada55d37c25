// What a replacement changes, and the checks that refuse it: plain
// functions of the request and the header, with no I/O.
#pragma once

#include "base/status.h"
#include "m32/m32_header.h"
#include "runs/conversion_request.h"

#include <cstdint>

// One image that changes: replaced from an image file, or rebuilt from the
// image before it in the mip chain; grown, a level put into a free slot by
// a chain that grows down to 1 x 1 (--resize --mips).
struct replacement_step {
    int index;
    bool from_file;
    bool grown = false;
};

struct replacement_plan {
    replacement_step steps[IMAGE_SLOT_COUNT];
    int count = 0;
};

// The images that change, in index order: with --all, those present with
// pixels whose bit is set in files (bit i for image i: its file exists);
// else the image a conversion would take, and with --mips the chain below
// it. nothing_to_replace when none changes.
status plan_replacement(const conversion_request& request, const m32_header& header, std::uint16_t files,
                        replacement_plan& plan);

// Whether next is the level below previous: half its size both ways,
// rounded down, at least 1.
bool halves(const image_slot& previous, const image_slot& next);

// With --resize --mips, at the new sizes (sizes[i] the size of step i): a
// chain whose last level is larger than 1 x 1 grows into the free slots
// that follow it, one level in each, down to 1 x 1. The grown steps go
// into the plan, and their sizes into sizes, after their chain's last.
void grow_chains(const m32_header& header, replacement_plan& plan, image_slot* sizes);

// The slot's place in a texture of texture_length bytes must hold its
// pixels, and only them.
status check_replaced_slot(const image_slot& slot, std::uint64_t texture_length);

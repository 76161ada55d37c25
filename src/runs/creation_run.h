// A new texture from image files: a header of the request's fields (from
// --header and --set, zeros for the rest, version 4 unless given), then the
// images end to end in index order, the first at byte 968; with --mips, the
// chain below image 0 down to 1 x 1 in the slots after it. It is written as
// a file of its own beside the name, which it takes only once whole.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"
#include "platform/replacement_file.h"
#include "runs/conversion_request.h"

#include <cstdio>

// Prints the new texture's listing, then "Writing the image at index %d"
// before each image's file is read and "Building the image at index %d"
// for each mip level; one line per failure on standard error, which leaves
// no file. Returns the exit status.
int run_creation(const conversion_request& request);

// How a creation runs as one texture of many.
struct creation_settings {
    // Where the listing and the progress lines go, if anywhere.
    std::FILE* progress;
    // The signals noted for the whole of a longer run; where null, the
    // creation notes them itself while its new file exists.
    const deferred_interrupts* interrupts;
    // The new texture's folder, and those above it, are made where missing.
    bool make_folder;
    // With --all, a folder without a file for any image gives a texture of
    // the header alone, as a pack's texture without pixels comes back.
    bool header_alone;
};

// The same run's work without a word on standard error: the failure is
// returned, with what it is about.
status create_texture(const conversion_request& request, const creation_settings& settings, heap_array<char>& about);

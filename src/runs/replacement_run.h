// The way back: edited TGA images into the texture, whose new bytes go to
// a new file that replaces the texture (or -o's file) only once it is whole.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"
#include "platform/replacement_file.h"
#include "runs/conversion_request.h"

#include <cstdio>

// Prints the listing, then "Replacing the image at index %d" before each
// image's TGA is opened and "Rebuilding the image at index %d" for each mip
// level rebuilt; one line per failure on standard error. Returns the exit
// status: 0 when everything went in, 1 on any failure, which leaves every
// file as it was.
int run_replacement(const conversion_request& request);

// How a replacement runs as one texture of many.
struct replacement_settings {
    // Where the listing and the progress lines go, if anywhere.
    std::FILE* progress;
    // The signals noted for the whole of a longer run; where null, the
    // replacement notes them itself while its new file exists.
    const deferred_interrupts* interrupts;
    // A texture whose image files all hold its images' pixels is not
    // written, and unchanged is set.
    bool leave_unchanged;
    // The destination's folder, and those above it, are made where
    // missing, once the texture is to be written.
    bool make_folder;
};

// The same run's work without a word on standard error: the failure is
// returned, with what it is about (the file that failed, the sizes).
status replace_texture(const conversion_request& request, const replacement_settings& settings,
                       heap_array<char>& about, bool& unchanged);
